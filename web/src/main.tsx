import { render } from 'preact';
import { Shell } from './shell/shell';
import { AppContext, createAppState } from './state/app-state';
import './style.css';

const app = createAppState();
app.start();
void app.reloadAll();

render(
  <AppContext.Provider value={app}>
    <Shell />
  </AppContext.Provider>,
  document.getElementById('app')!,
);
