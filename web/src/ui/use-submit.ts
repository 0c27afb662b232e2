// The one way a screen sends a money write (a payment, a sale, a wallet or
// debt movement, an expense, a purchase, a session start, items): busy
// while it is out, every retry under the same idempotency key, and the
// operator told what happened: the success, "پرداخت ثبت شده بود" when the
// server had already done it, the error, or that the outcome is unknown
// (then `unsure` is set and only `resend` may go, never a second write).
//
//   const pay = useSubmit();
//   const r = await pay.run((key) => sales.create(body, key), 'فاکتور ثبت شد');
//   if (r) ...;           // null after an error (already shown)
//   <button disabled={pay.busy || pay.unsure} ...>
//   {pay.unsure && <button onClick={() => pay.resend()}>بررسی دوباره</button>}
import { useRef, useState } from 'preact/hooks';
import type { Sent } from '../api';
import { lostAnswer, OnceWriter, recordedBefore, unsureMessage } from '../lib/submit';
import { useApp } from '../state/app-state';

export interface Submit {
  busy: boolean;
  unsure: boolean;
  run<T>(send: (key: string) => Promise<Sent<T>>, success?: string, replayed?: string): Promise<T | null>;
  resend<T>(): Promise<T | null>;
}

export function useSubmit(): Submit {
  const app = useApp();
  const writer = useRef<OnceWriter>(new OnceWriter());
  const busyRef = useRef(false);
  const said = useRef<{ success?: string; replayed?: string }>({});
  const [busy, setBusy] = useState(false);
  const [unsure, setUnsure] = useState(false);

  async function go<T>(op: () => Promise<Sent<T>>): Promise<T | null> {
    if (busyRef.current) return null;
    busyRef.current = true;
    setBusy(true);
    try {
      const r = await op();
      if (r.replayed) app.notify(said.current.replayed ?? recordedBefore, 'info', 5000);
      else if (said.current.success) app.notify(said.current.success, 'success');
      return r.value;
    } catch (e) {
      if (lostAnswer(e)) app.notify(unsureMessage, 'warn', 8000);
      else app.notify((e as Error).message, 'error', 5000);
      return null;
    } finally {
      busyRef.current = false;
      setBusy(false);
      setUnsure(writer.current.unsure);
    }
  }

  return {
    busy,
    unsure,
    run(send, success, replayed) {
      said.current = { success, replayed };
      return go(() => writer.current.send(send));
    },
    resend() {
      return go(() => writer.current.resend());
    },
  };
}
