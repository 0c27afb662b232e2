// Keeps keyboard focus inside a dialog while it is open, closes it on
// Escape, and gives focus back to where it was when the dialog closes.
// Escape goes to the innermost element that handles it: a field inside the
// dialog (the customer picker's list) that takes the key calls
// preventDefault, and the dialog then leaves it alone.
import { useEffect } from 'preact/hooks';

const focusable =
  'a[href],button:not([disabled]),input:not([disabled]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';

// Open traps, innermost last: only the innermost one handles keys, so a
// dialog opened over a drawer keeps Tab and Escape to itself.
const open: HTMLElement[] = [];

export function useFocusTrap(ref: { current: HTMLElement | null }, onEscape: () => void, initial?: string): void {
  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    const before = document.activeElement as HTMLElement | null;
    const first = (initial && box.querySelector<HTMLElement>(initial)) || box.querySelector<HTMLElement>(focusable);
    (first ?? box).focus();
    open.push(box);
    // Tab is kept in before anything else sees it.
    const onTab = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== box || e.key !== 'Tab') return;
      const items = Array.from(box.querySelectorAll<HTMLElement>(focusable));
      if (!items.length) {
        e.preventDefault();
        return;
      }
      const a = items[0];
      const z = items[items.length - 1];
      const active = document.activeElement;
      if (e.shiftKey && (active === a || !box.contains(active))) {
        e.preventDefault();
        z.focus();
      } else if (!e.shiftKey && (active === z || !box.contains(active))) {
        e.preventDefault();
        a.focus();
      }
    };
    // Escape after the elements inside had their turn.
    const onEsc = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== box || e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      onEscape();
    };
    document.addEventListener('keydown', onTab, true);
    document.addEventListener('keydown', onEsc);
    return () => {
      open.splice(open.indexOf(box), 1);
      document.removeEventListener('keydown', onTab, true);
      document.removeEventListener('keydown', onEsc);
      if (before && document.contains(before)) before.focus();
    };
    // The trap is set up once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
