import type { EventSourceLike } from '../src/state/live-events';

// A stand-in for the browser's EventSource: the test sends the server's
// events and failures.
export class FakeSource implements EventSourceLike {
  static all: FakeSource[] = [];
  readyState = 0;
  onerror: ((e: Event) => void) | null = null;
  closed = false;
  private fns = new Map<string, ((e: MessageEvent) => void)[]>();
  constructor() {
    FakeSource.all.push(this);
  }
  addEventListener(type: string, fn: (e: MessageEvent) => void) {
    this.fns.set(type, [...(this.fns.get(type) ?? []), fn]);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  send(type: string, data: unknown) {
    this.readyState = 1;
    for (const fn of this.fns.get(type) ?? []) fn({ data: typeof data === 'string' ? data : JSON.stringify(data) } as MessageEvent);
  }
  // The browser retries a dropped stream itself (state 0) but gives up on
  // a refused one (state 2).
  fail(refused: boolean) {
    this.readyState = refused ? 2 : 0;
    this.onerror?.(new Event('error'));
  }
}
