// Buffet taps on a running session: every tap counts at once on screen and
// the taps are sent together once they pause, one request per pause with
// its own idempotency key, so a slow link neither drops a tap nor adds one
// twice. A batch whose answer was lost is sent again under the same key
// before any newer taps.
import { useEffect, useRef, useState } from 'preact/hooks';
import { sessionsApi } from '../../endpoints/sessions';
import { lostAnswer, newKey, untilAnswered } from '../../lib/submit';
import { useApp } from '../../state/app-state';

// How long the taps must pause before they are sent.
export const tapPauseMs = 400;

export type Counts = Record<number, number>;

export function addCount(c: Counts, id: number, n: number): Counts {
  const out = { ...c, [id]: (c[id] ?? 0) + n };
  if (out[id] <= 0) delete out[id];
  return out;
}

// A batch out: its taps and the session's quantities when it was sent.
export interface Batch {
  items: Counts;
  key: string;
  base: Counts;
}

// The taps still to show beside the session's items: a batch the server
// already shows (its change can come before the answer to the request)
// no longer counts as waiting.
export function shownPending(pending: Counts, out: Pick<Batch, 'items' | 'base'> | null, server: Counts): Counts {
  if (!out) return pending;
  let shown = pending;
  for (const [id, qty] of Object.entries(out.items)) {
    const k = Number(id);
    if ((server[k] ?? 0) >= (out.base[k] ?? 0) + qty) shown = addCount(shown, k, -qty);
  }
  return shown;
}

// server: the quantities per product the session shows now.
export function usePendingItems(sessionId: number, server: Counts) {
  const app = useApp();
  // Taps not yet confirmed by the server (sent or not), per product.
  const [pending, setPending] = useState<Counts>({});
  const waiting = useRef<Counts>({}); // not sent yet
  const batch = useRef<Batch | null>(null); // out, or lost
  const serverNow = useRef(server);
  serverNow.current = server;
  const sending = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  async function flush(): Promise<void> {
    if (sending.current) return;
    if (!batch.current) {
      if (Object.keys(waiting.current).length === 0) return;
      batch.current = { items: waiting.current, key: newKey(), base: serverNow.current };
      waiting.current = {};
    }
    const b = batch.current;
    const items = Object.entries(b.items).map(([id, qty]) => ({ product_id: Number(id), qty }));
    sending.current = true;
    let settled = true;
    try {
      await untilAnswered(() => sessionsApi.addItems(sessionId, items, b.key));
      await app.loadState();
      const products = app.boot.value?.products ?? [];
      const names = items.map((i) => `«${products.find((p) => p.id === i.product_id)?.name ?? `#${i.product_id}`}»`);
      app.notify(`${names.join('، ')} افزوده شد`, 'success');
    } catch (e) {
      if (lostAnswer(e)) {
        // Kept with its key: sent again with the next taps or the retry.
        settled = false;
        app.notify('افزودن سفارش هنوز تأیید نشده؛ دوباره فرستاده میشود.', 'warn', 5000);
      } else app.notify((e as Error).message, 'error', 5000);
    } finally {
      sending.current = false;
    }
    if (settled) {
      batch.current = null;
      setPending((p) => {
        let out = p;
        for (const [id, qty] of Object.entries(b.items)) out = addCount(out, Number(id), -qty);
        return out;
      });
      if (Object.keys(waiting.current).length) void flush();
    } else {
      schedule(3000);
    }
  }

  function schedule(ms = tapPauseMs) {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void flush();
    }, ms);
  }

  function tap(productId: number) {
    waiting.current = addCount(waiting.current, productId, 1);
    setPending((p) => addCount(p, productId, 1));
    schedule();
  }

  // Taps still waiting go out when the drawer closes.
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      void flush();
    },
    [],
  );

  return { pending: shownPending(pending, batch.current, server), tap, flush };
}
