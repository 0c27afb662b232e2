// A wide dialog for money details, closed by Escape, the backdrop or its
// buttons.
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusTrap } from './focus-trap';

let seq = 0;

export function MoneyDialog({ title, onClose, children, actions }: { title: string; onClose: () => void; children: ComponentChildren; actions: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  const id = useRef(`money-dlg-${++seq}`);
  useFocusTrap(box, onClose, '.dialog-actions .btn');
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog dialog-money" role="dialog" aria-modal="true" aria-labelledby={id.current} ref={box}>
        <h2 id={id.current}>{title}</h2>
        {children}
        <div class="dialog-actions">{actions}</div>
      </div>
    </div>
  );
}
