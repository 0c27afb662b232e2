import { render } from 'preact';
import { Shell } from './shell/shell';
import { AppContext, createAppState } from './state/app-state';
import './style.css';

const app = createAppState();
app.start();
void app.reloadAll();

// The page's own splash made the first paint; the client takes over from it.
const root = document.getElementById('app')!;
root.textContent = '';
render(
  <AppContext.Provider value={app}>
    <Shell />
  </AppContext.Provider>,
  root,
);
