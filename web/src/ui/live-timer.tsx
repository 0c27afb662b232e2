// Running play time of a quote on the corrected clock: only this text
// changes every second.
import { useComputed, useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { clock } from '../lib/format';
import { useApp } from '../state/app-state';
import type { Quote } from '../types';

// Seconds played at instant now: the quote's figure at its own instant, plus
// the time since then while it runs.
export function playedAt(q: Quote, now: number): number {
  const extra = q.running ? Math.max(0, (now - q.at) / 1000) : 0;
  return Math.floor(q.played_seconds + extra);
}

export function LiveTimer({ quote }: { quote: Quote }) {
  const app = useApp();
  const q = useSignal(quote);
  useEffect(() => {
    q.value = quote;
  }, [quote]);
  const text = useComputed(() => clock(playedAt(q.value, app.now.value)));
  return <span class="timer">{text}</span>;
}
