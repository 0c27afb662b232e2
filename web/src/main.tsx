import { render } from 'preact';
import './style.css';

// Start page until the operator screens arrive: shows that the client and
// the server are talking.
function App() {
  return (
    <main class="boot">
      <h1>زاروو</h1>
      <p>سامانه مدیریت گیمنت</p>
    </main>
  );
}

render(<App />, document.getElementById('app')!);
