// What every dialog and drawer shares: the focus trap, Escape for the
// innermost one only, and no typed input thrown away unasked. While a
// field typed into is still in the dialog and not empty, closing (Escape,
// ×, Back) asks first and a click on the backdrop does nothing; a click counts as on the backdrop
// only when it also began there (a text selection dragged out of a field
// does not close).
//
// A dialog may name a further reason to ask (`pending`: the text to ask
// with, or null), such as a payment whose outcome is still unknown.
//
//   const box = useRef<HTMLDivElement>(null);
//   const shell = useDialogShell(box, onClose);
//   <div class="backdrop" {...shell.backdrop}>
//     <div class="dialog" ref={box}> … <button onClick={shell.close}>×</button>
import { useEffect, useRef } from 'preact/hooks';
import { useApp } from '../state/app-state';
import { useFocusTrap } from './focus-trap';

export const discardText = 'آنچه وارد کردهاید ذخیره نشده است. بسته شود؟';

export function useDialogShell(ref: { current: HTMLElement | null }, onClose: () => void, initial?: string, pending?: () => string | null) {
  const app = useApp();
  // Fields typed into; input counts while such a field is still in the
  // dialog and not empty (a saved form that went away no longer counts).
  const typedIn = useRef(new Set<HTMLInputElement | HTMLTextAreaElement>());
  const typed = {
    get current(): boolean {
      const box = ref.current;
      for (const el of typedIn.current) if (box && box.contains(el) && el.value.trim() !== '') return true;
      return false;
    },
  };
  const asking = useRef(false);
  const downOnBackdrop = useRef(false);
  const cb = useRef(onClose);
  cb.current = onClose;
  const why = useRef(pending);
  why.current = pending;

  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    const onInput = (e: Event) => {
      const el = e.target;
      if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) typedIn.current.add(el);
    };
    box.addEventListener('input', onInput);
    return () => box.removeEventListener('input', onInput);
  }, []);

  // What closing must ask first, or null.
  const question = () => why.current?.() ?? (typed.current ? discardText : null);

  async function closeWith(done: () => void) {
    const text = question();
    if (text === null) return done();
    if (asking.current) return;
    asking.current = true;
    const yes = await app.confirm({ title: 'بستن', text, confirmLabel: 'بله، بسته شود', danger: true });
    asking.current = false;
    if (yes) done();
  }
  const close = () => closeWith(() => cb.current());

  useFocusTrap(ref, () => void close(), initial);

  return {
    close: () => void close(),
    // Closes another way (the whole drawer rather than its open panel),
    // asking first as close does.
    closeWith: (done: () => void) => void closeWith(done),
    // Marks the input as saved (or sent), so closing no longer asks.
    saved: () => {
      typedIn.current.clear();
    },
    backdrop: {
      onMouseDown: (e: MouseEvent) => {
        downOnBackdrop.current = e.target === e.currentTarget;
      },
      onClick: (e: MouseEvent) => {
        const both = downOnBackdrop.current && e.target === e.currentTarget;
        downOnBackdrop.current = false;
        if (both && question() === null) cb.current();
      },
    },
  };
}
