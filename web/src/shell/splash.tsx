// What shows before the bootstrap arrives: the mark and a spinner, or the
// failure with a retry.
import { Logo } from '../ui/logo';
import { useApp } from '../state/app-state';
import './splash.css';

export function Splash() {
  const app = useApp();
  const err = app.bootError.value;
  return (
    <main class="splash" aria-busy={!err}>
      <Logo size="lg" />
      <h1 class="splash-name">زاروو</h1>
      {err ? (
        <div class="splash-error" role="alert">
          <p>{err}</p>
          <button class="btn btn-primary" onClick={() => void app.reloadAll()}>
            تلاش دوباره
          </button>
        </div>
      ) : (
        <div class="spinner" role="progressbar" aria-label="در حال بارگذاری" />
      )}
    </main>
  );
}
