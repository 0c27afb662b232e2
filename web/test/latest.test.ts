import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { latestRequest } from '../src/lib/latest';

// A fetch whose answers the test releases in any order.
function controlled() {
  const calls: { arg: string; resolve: (v: string) => void; reject: (e: Error) => void }[] = [];
  const fetch = (arg: string) =>
    new Promise<string>((resolve, reject) => {
      calls.push({ arg, resolve, reject });
    });
  return { calls, fetch };
}

describe('latestRequest', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends one request after typing pauses', async () => {
    const { calls, fetch } = controlled();
    const s = latestRequest(fetch, () => {}, undefined, 250);
    for (const t of ['0', '09', '091', '0912']) {
      s.later(t);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(calls.map((c) => c.arg)).toEqual(['0912']);
  });

  it('drops answers and errors that arrive after a newer request', async () => {
    const { calls, fetch } = controlled();
    const got: string[] = [];
    const errs: string[] = [];
    const s = latestRequest(fetch, (r) => got.push(r), (e) => errs.push((e as Error).message));
    const a = s.now('a');
    const b = s.now('b');
    const c = s.now('c');
    calls[2].resolve('C');
    calls[0].resolve('A');
    calls[1].reject(new Error('B failed'));
    await Promise.all([a, b, c]);
    expect(got).toEqual(['C']);
    expect(errs).toEqual([]);
    const d = s.now('d');
    calls[3].reject(new Error('D failed'));
    await d;
    expect(errs).toEqual(['D failed']);
  });

  it('now() replaces a pending debounced request and cancel() silences everything', async () => {
    const { calls, fetch } = controlled();
    const got: string[] = [];
    const s = latestRequest(fetch, (r) => got.push(r));
    s.later('typed');
    const p = s.now('sort');
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => c.arg)).toEqual(['sort']);
    s.cancel();
    calls[0].resolve('S');
    await p;
    expect(got).toEqual([]);
  });
});
