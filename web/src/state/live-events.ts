// The server's change stream: after every committed write it sends the
// new version, the station records that changed and the names of the other
// areas that changed. The decisions are pure functions; keepStream holds
// the one connection.
import type { LiveState, Station } from '../types';

export type Area = 'catalog' | 'settings' | 'customers' | 'bills' | 'workday' | 'expenses' | 'reservations' | 'today' | 'users';

export const allAreas: Area[] = ['catalog', 'settings', 'customers', 'bills', 'workday', 'expenses', 'reservations', 'today', 'users'];

// A point in the server's history: the write count of one server run.
export interface Mark {
  version: number;
  epoch: string | number;
}

export interface Change extends Mark {
  stations?: Station[];
  removed?: number[];
  areas?: Area[];
}

// While the stream delivers, polling is only a safety net.
export const safetyPollSeconds = 60;

export type Step = 'apply' | 'skip' | 'resync';

// A change against the shown state: the next version applies, one already
// in it is skipped, and a gap or another server run (or a state without a
// version) needs a fresh read.
export function nextStep(cur: Partial<Mark> | null | undefined, ev: Mark): Step {
  if (!cur || typeof cur.version !== 'number' || cur.epoch !== ev.epoch) return 'resync';
  if (ev.version <= cur.version) return 'skip';
  return ev.version === cur.version + 1 ? 'apply' : 'resync';
}

// The stream's greeting: the shown state has every write the server had
// when it greeted (changes after the greeting come as events).
export function upToDate(cur: Partial<Mark> | null | undefined, hello: Mark): boolean {
  return !!cur && typeof cur.version === 'number' && cur.epoch === hello.epoch && cur.version >= hello.version;
}

// An answer to a state read that is older than the shown state (an event
// overtook it) is not taken.
export function olderThan(answer: Partial<Mark>, cur: Partial<Mark> | null | undefined): boolean {
  return !!cur && typeof cur.version === 'number' && typeof answer.version === 'number' && answer.epoch === cur.epoch && answer.version < cur.version;
}

// The state with the change's station records in place of the old ones
// (new ones added), the removed ones gone, in the floor's order as the
// server gives it.
export function applyChange(s: LiveState, ev: Change): LiveState {
  const gone = new Set(ev.removed ?? []);
  const fresh = new Map((ev.stations ?? []).map((st) => [st.id, st]));
  const stations = s.stations.filter((st) => !gone.has(st.id) && !fresh.has(st.id));
  stations.push(...fresh.values());
  stations.sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || a.id - b.id);
  return { ...s, stations, version: ev.version };
}

// Seconds between two reads of the live state.
export function pollPeriod(pollSeconds: number, streaming: boolean): number {
  return streaming ? Math.max(safetyPollSeconds, pollSeconds) : pollSeconds;
}

// What keepStream needs of an EventSource.
export interface EventSourceLike {
  readonly readyState: number;
  onerror: ((e: Event) => void) | null;
  addEventListener(type: string, fn: (e: MessageEvent) => void): void;
  close(): void;
}

export interface StreamHandlers {
  hello(m: Mark): void;
  change(c: Change): void;
  // The connection dropped or was refused.
  down(): void;
}

const closed = 2;

// One stream kept open. The browser reconnects a dropped stream by itself;
// a refused one (an HTTP error, an older server) is opened again after a
// pause that doubles up to a minute. restart() drops the connection and
// opens a new one at once.
export function keepStream(open: () => EventSourceLike, h: StreamHandlers): { close(): void; restart(): void } {
  let es: EventSourceLike | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pause = 2000;
  const read = (e: MessageEvent): unknown => {
    try {
      return JSON.parse(e.data as string);
    } catch {
      return null;
    }
  };
  const mark = (x: unknown): x is Mark => !!x && typeof (x as Mark).version === 'number';
  function connect() {
    const mine = open();
    es = mine;
    mine.addEventListener('hello', (e) => {
      const m = read(e);
      if (es !== mine || !mark(m)) return;
      pause = 2000;
      h.hello(m);
    });
    mine.addEventListener('change', (e) => {
      const c = read(e);
      if (es === mine && mark(c)) h.change(c);
    });
    mine.onerror = () => {
      if (es !== mine) return;
      h.down();
      if (mine.readyState !== closed) return;
      mine.close();
      timer = setTimeout(connect, pause);
      pause = Math.min(pause * 2, 60_000);
    };
  }
  function close() {
    clearTimeout(timer);
    es?.close();
    es = null;
  }
  connect();
  return {
    close,
    restart() {
      close();
      h.down();
      connect();
    },
  };
}

// Runs fn one call at a time; calls made while it runs make one more run
// after it, however many they were.
export function coalesce(fn: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  return function run(): Promise<void> {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await fn();
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}
