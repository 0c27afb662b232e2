// Typing into a search box: the request waits until typing has paused for
// `wait` ms (so at most one request per pause), and an answer that arrives
// after a newer request was started is dropped.
//
//   const s = latestRequest((q: string) => customersApi.search({ q, limit: 8 }), (r) => setItems(r.items));
//   s.later(text);   // debounced
//   s.now(text);     // at once (a changed filter, a refresh)
//   s.cancel();      // on leaving the screen
export interface LatestRequest<A> {
  later(arg: A): void;
  now(arg: A): Promise<void>;
  cancel(): void;
}

export function latestRequest<A, R>(
  fetch: (arg: A) => Promise<R>,
  onResult: (r: R, arg: A) => void,
  onError?: (e: unknown, arg: A) => void,
  wait = 300,
): LatestRequest<A> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let seq = 0;
  async function run(arg: A): Promise<void> {
    const my = ++seq;
    try {
      const r = await fetch(arg);
      if (my === seq) onResult(r, arg);
    } catch (e) {
      if (my === seq) onError?.(e, arg);
    }
  }
  return {
    later(arg) {
      clearTimeout(timer);
      timer = setTimeout(() => void run(arg), wait);
    },
    now(arg) {
      clearTimeout(timer);
      return run(arg);
    },
    cancel() {
      clearTimeout(timer);
      seq++;
    },
  };
}
