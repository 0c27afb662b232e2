// A titled dialog box with a focus trap; clicking outside closes it unless
// `sticky`. Its style sheet also carries the tables, figures and pills of
// the list screens.
import './modal-box.css';
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusTrap } from './focus-trap';

let seq = 0;

interface Props {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  sticky?: boolean;
  initial?: string;
}

export function ModalBox({ title, onClose, children, footer, wide, sticky, initial }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const id = useRef(`mb-${++seq}`);
  useFocusTrap(box, onClose, initial);
  return (
    <div class="backdrop" onClick={(e) => !sticky && e.target === e.currentTarget && onClose()}>
      <div class={`dialog modal-box${wide ? ' modal-wide' : ''}`} role="dialog" aria-modal="true" aria-labelledby={id.current} ref={box}>
        <header class="modal-head">
          <h2 id={id.current}>{title}</h2>
          <button type="button" class="icon-btn" aria-label="بستن" onClick={onClose}>
            ×
          </button>
        </header>
        <div class="modal-body">{children}</div>
        {footer && <div class="dialog-actions modal-foot">{footer}</div>}
      </div>
    </div>
  );
}
