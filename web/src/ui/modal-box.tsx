// A titled dialog box on the shared dialog shell; clicking outside closes it
// unless `sticky` or something was typed in it. Its style sheet also carries
// the tables, figures and pills of the list screens.
import './modal-box.css';
import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useDialogShell } from './dialog-shell';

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
  const shell = useDialogShell(box, onClose, initial);
  return (
    <div class="backdrop" onMouseDown={shell.backdrop.onMouseDown} onClick={(e) => !sticky && shell.backdrop.onClick(e)}>
      <div class={`dialog modal-box${wide ? ' modal-wide' : ''}`} role="dialog" aria-modal="true" aria-labelledby={id.current} ref={box}>
        <header class="modal-head">
          <h2 id={id.current}>{title}</h2>
          <button type="button" class="icon-btn" aria-label="بستن" onClick={shell.close}>
            ×
          </button>
        </header>
        <div class="modal-body">{children}</div>
        {footer && <div class="dialog-actions modal-foot">{footer}</div>}
      </div>
    </div>
  );
}
