// Notifications stacked in a corner; each leaves after its lifetime. Only
// the newest few are shown, so a burst never buries the screen. On a phone
// they sit in a lane at the bottom of the screen that the pages, dialogs
// and drawers leave free (--toast-lane), so they cover no control and
// catch no tap meant for one.
const shown = 3;
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useApp } from '../state/app-state';

export function Toaster() {
  const app = useApp();
  const notes = app.notifications.value.slice(-shown);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const root = document.documentElement.style;
    const lane = () => root.setProperty('--toast-lane', `${el.offsetHeight}px`);
    lane();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(lane) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  return (
    <div class="toaster" role="status" aria-live="polite" ref={box}>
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
