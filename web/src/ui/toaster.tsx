// Notifications stacked in a corner; each leaves after its lifetime. Only
// the newest few are shown, so a burst never buries the screen.
const shown = 3;
import { useApp } from '../state/app-state';

export function Toaster() {
  const app = useApp();
  const notes = app.notifications.value.slice(-shown);
  return (
    <div class="toaster" role="status" aria-live="polite">
      {notes.map((n) => (
        <div key={n.id} class={`toast toast-${n.type}`} role={n.type === 'error' ? 'alert' : undefined}>
          <span>{n.message}</span>
          <button class="toast-close" aria-label="بستن" onClick={() => app.dismiss(n.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
