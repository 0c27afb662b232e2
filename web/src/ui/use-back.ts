// The browser's Back closes an open dialog instead of leaving the page: an
// entry is pushed while the dialog is open and popping it (Back, or any
// navigation to another page) calls onBack. A dialog that refuses to close
// then (a request is out) gets its entry again; a dialog closed otherwise
// takes its entry back off.
import { useEffect, useRef } from 'preact/hooks';

export function useBackCloses(onBack: () => void): void {
  const cb = useRef(onBack);
  cb.current = onBack;
  useEffect(() => {
    const mark = Math.random();
    let open = true;
    const push = () => history.pushState({ dialog: mark }, '');
    push();
    const onPop = () => {
      cb.current();
      setTimeout(() => {
        if (open && (history.state as { dialog?: number } | null)?.dialog !== mark) push();
      }, 0);
    };
    window.addEventListener('popstate', onPop);
    return () => {
      open = false;
      window.removeEventListener('popstate', onPop);
      if ((history.state as { dialog?: number } | null)?.dialog === mark) history.back();
    };
  }, []);
}
