// Writes that must happen once even when the network loses their answer.
// Every intended write (one payment, one sale, one expense) gets a fresh
// idempotency key; the request and every retry of it carry that key, so the
// server does the work at most once and answers a repeat with the reply it
// stored. A request that got no answer is sent again with the same key a
// few times before the operator is asked; the operator is then offered the
// same request again, never a fresh one.
import { ApiError, type Sent } from '../api';

export const recordedBefore = 'پرداخت ثبت شده بود';
export const unsureMessage = 'پاسخ سرور نرسید و معلوم نیست ثبت شده یا نه. «بررسی دوباره» همان درخواست را میفرستد و چیزی دوبار ثبت نمیشود.';

// A random key: 128 bits in hex.
export function newKey(): string {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

// The waits before each resend of a request that got no answer.
export const retryWaits = [1000, 2000, 4000];

export const lostAnswer = (e: unknown): boolean => e instanceof ApiError && e.status === 0;

const sleepMs = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// send() until it gets an answer: resent after each wait while it gets
// none; an error answer is final at once.
export async function untilAnswered<T>(send: () => Promise<T>, waits: readonly number[] = retryWaits, sleep = sleepMs): Promise<T> {
  for (let i = 0; ; i++) {
    try {
      return await send();
    } catch (e) {
      if (!lostAnswer(e) || i >= waits.length) throw e;
      await sleep(waits[i]);
    }
  }
}

// One intended write and its key. The key lives until the write's outcome
// is known: a success, or an error answer (the server stored nothing, so
// the next try may be a different request). After a lost answer it stays,
// and only the same request may go again (resend).
export class OnceWriter {
  private key: string | null = null;
  private pending: ((key: string) => Promise<Sent<unknown>>) | null = null;

  constructor(
    private readonly waits: readonly number[] = retryWaits,
    private readonly sleep = sleepMs,
  ) {}

  // True while an earlier write's outcome is unknown.
  get unsure(): boolean {
    return this.pending !== null;
  }

  // Sends a new write; refused while an earlier one is unsure.
  async send<T>(send: (key: string) => Promise<Sent<T>>): Promise<Sent<T>> {
    if (this.pending) throw new ApiError(0, unsureMessage);
    this.key = newKey();
    return this.go(send as (key: string) => Promise<Sent<unknown>>) as Promise<Sent<T>>;
  }

  // Sends the unsure write again under its own key.
  async resend<T>(): Promise<Sent<T>> {
    if (!this.pending || !this.key) throw new Error('nothing to resend');
    return this.go(this.pending) as Promise<Sent<T>>;
  }

  private async go(send: (key: string) => Promise<Sent<unknown>>): Promise<Sent<unknown>> {
    const key = this.key!;
    this.pending = send;
    try {
      const out = await untilAnswered(() => send(key), this.waits, this.sleep);
      this.pending = null;
      this.key = null;
      return out;
    } catch (e) {
      if (!lostAnswer(e)) {
        this.pending = null;
        this.key = null;
      }
      throw e;
    }
  }
}
