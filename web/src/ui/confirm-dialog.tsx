// The confirmation dialog: resolves the pending request with yes or no.
import { useRef } from 'preact/hooks';
import { useApp, type ConfirmRequest } from '../state/app-state';
import { useFocusTrap } from './focus-trap';

function Dialog({ req }: { req: ConfirmRequest }) {
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, () => req.resolve(false), '.dialog-confirm');
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && req.resolve(false)}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" aria-describedby="confirm-text" ref={box}>
        <h2 id="confirm-title">{req.title || 'تأیید'}</h2>
        <p id="confirm-text">{req.text}</p>
        <div class="dialog-actions">
          <button class={`btn dialog-confirm ${req.danger ? 'btn-danger' : 'btn-primary'}`} onClick={() => req.resolve(true)}>
            {req.confirmLabel || 'بله، انجام بده'}
          </button>
          <button class="btn btn-ghost" onClick={() => req.resolve(false)}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}

export function ConfirmDialog() {
  const app = useApp();
  const req = app.confirmRequest.value;
  return req ? <Dialog req={req} /> : null;
}
