// The shared client state: one instance per page, provided through context.
// Everything shown comes from the server's bootstrap and live state; the
// state re-reads both after changes, follows the server's change stream
// while the tab is visible and polls the live state (rarely while the
// stream delivers).
import { batch, computed, effect, signal } from '@preact/signals';
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import * as api from '../api';
import { configureFormat } from '../lib/format';
import { setSoundEnabled } from '../lib/sound';
import type { Boot, LiveState, PaymentMethod } from '../types';
import { shellApi } from '../endpoints/shell';
import { allAreas, applyChange, coalesce, keepStream, nextStep, olderThan, pollPeriod, upToDate, type Area, type Change, type EventSourceLike, type Mark } from './live-events';

export type NoteType = 'success' | 'error' | 'warn' | 'info';

export interface Note {
  id: number;
  message: string;
  type: NoteType;
  lifetime: number; // ms
}

export interface ConfirmOptions {
  title?: string;
  text: string;
  confirmLabel?: string;
  danger?: boolean;
}

export interface ConfirmRequest extends ConfirmOptions {
  resolve: (yes: boolean) => void;
}

// Browser hooks the state needs, replaceable in tests.
export interface Env {
  now: () => number;
  hidden: () => boolean;
  applyDisplay: (g: Boot['settings']['general']) => void;
  // Opens the change stream; absent: the state only polls.
  events?: (url: string) => EventSourceLike;
}

const browserEnv: Env = {
  now: () => Date.now(),
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  applyDisplay: (g) => {
    const root = document.documentElement;
    root.dataset.theme = g?.theme || 'zarvo';
    document.body.classList.toggle('no-anim', g?.animations === false);
    document.body.classList.toggle('fa-digits', g?.persian_digits !== false);
  },
  events: typeof EventSource === 'undefined' ? undefined : (url) => new EventSource(url),
};

export function pollInterval(pollSeconds: unknown): number {
  const n = typeof pollSeconds === 'number' && Number.isFinite(pollSeconds) ? pollSeconds : 4;
  return Math.max(2, n);
}

export function createAppState(env: Env = browserEnv) {
  const boot = signal<Boot | null>(null);
  const bootError = signal<string | null>(null);
  const state = signal<LiveState | null>(null);
  const clockOffset = signal(0);
  const needLogin = signal(false);
  // The last request got no answer at all (cleared by the next answer).
  const offline = signal(false);
  // When (browser clock) the shown live state was last replaced by an answer.
  const stateAt = signal(0);
  const notifications = signal<Note[]>([]);
  const confirmRequest = signal<ConfirmRequest | null>(null);
  // The corrected clock, advanced once per second; only what reads it
  // re-renders.
  const now = signal(env.now());

  const settings = computed(() => boot.value?.settings ?? {});
  const general = computed(() => settings.value.general ?? {});
  const methods = computed<PaymentMethod[]>(() =>
    (settings.value.payment?.methods ?? []).filter((m) => m.enabled === true),
  );
  const user = computed(() => boot.value?.auth?.user ?? null);
  const admin = computed(() => !boot.value?.auth?.required || user.value?.role === 'admin');
  const stations = computed(() => state.value?.stations ?? boot.value?.stations ?? []);
  const shopName = computed(() => general.value.shop_name || 'زاروو');
  const pollSeconds = computed(() => pollInterval(general.value.poll_seconds));
  const visible = signal(!env.hidden());
  // The change stream greeted and has not dropped since.
  const streaming = signal(false);
  // Seconds between two polls: a safety net while the stream delivers and
  // requests are answered.
  const pollEvery = computed(() => pollPeriod(pollSeconds.value, streaming.value && !offline.value));
  // The first live state has come. Until then the stations are the
  // bootstrap's, which carry no sessions: nothing may call one free.
  const stateKnown = computed(() => state.value !== null);
  // The shown live state is older than two poll periods.
  const stale = computed(() => stateAt.value > 0 && now.value - clockOffset.value - stateAt.value > 2 * pollEvery.value * 1000);
  // The page follows the server: logged in, visible and with a first state.
  const following = computed(() => !!boot.value && !!state.value && !needLogin.value && visible.value);

  function takeOffset(serverTime: unknown) {
    clockOffset.value = typeof serverTime === 'number' ? serverTime - env.now() : 0;
    now.value = env.now() + clockOffset.value;
  }

  function applyDisplay(b: Boot) {
    const g = b.settings?.general ?? {};
    configureFormat({ currency: g.currency || 'تومان', persianDigits: g.persian_digits !== false });
    setSoundEnabled(g.sound !== false);
    env.applyDisplay(g);
  }

  // Later calls win: an answer to an older request is dropped.
  let bootSeq = 0;
  // Live state: an answer is dropped only when an answer to a later request
  // was already applied, never merely because a later request was sent (on
  // a slow link every answer would be dropped).
  let stateSeq = 0;
  let stateApplied = 0;
  let polling = false;
  // The latest state read, awaited by the stream's greeting.
  let stateRead: Promise<void> = Promise.resolve();

  async function loadBoot(): Promise<void> {
    const seq = ++bootSeq;
    try {
      const b = await shellApi.bootstrap();
      if (seq !== bootSeq) return;
      applyDisplay(b);
      batch(() => {
        takeOffset(b.server_time);
        boot.value = b;
        bootError.value = null;
        needLogin.value = !!b.auth?.required && !b.auth?.user;
      });
    } catch (e) {
      if (seq !== bootSeq) return;
      const err = e as api.ApiError;
      if (err.status === 401) needLogin.value = true;
      else bootError.value = err.message;
    }
  }

  function loadState(): Promise<void> {
    stateRead = readState();
    return stateRead;
  }

  async function readState(): Promise<void> {
    const seq = ++stateSeq;
    try {
      const s = await shellApi.state();
      if (seq < stateApplied || olderThan(s, state.peek())) return;
      stateApplied = seq;
      batch(() => {
        takeOffset(s.server_time);
        state.value = s;
        stateAt.value = env.now();
      });
    } catch {
      // Silent: the previous state stays; a 401 already asked for login.
    }
  }

  // The timer's read: one at a time, so a slow answer is never overtaken by
  // a queue of newer requests sharing the same link.
  async function pollState(): Promise<void> {
    if (polling) return;
    polling = true;
    try {
      await loadState();
    } finally {
      polling = false;
    }
    watchStream();
  }

  // The change stream. Station records apply directly; a gap, another
  // server run or a greeting that does not match the shown state reads
  // bootstrap and state once (changes meanwhile wait and apply after it).
  let stream: ReturnType<typeof keepStream> | null = null;
  let seen: Mark | null = null;
  let resyncing: Promise<void> | null = null;
  let held: Change[] = [];
  const screens = new Set<(areas: ReadonlySet<Area>) => void>();
  const tellScreens = (areas: ReadonlySet<Area>) => screens.forEach((fn) => fn(areas));
  const bootAgain = coalesce(loadBoot);
  const stateAgain = coalesce(loadState);
  // One fresh read at a time; what asks for one meanwhile shares it.
  function resync(): Promise<void> {
    resyncing ??= (async () => {
      try {
        await reloadAll();
      } finally {
        resyncing = null;
      }
      const later = held;
      held = [];
      for (const c of later) takeChange(c, true);
      tellScreens(new Set(allAreas));
    })();
    return resyncing;
  }

  function takeChange(c: Change, replay = false): void {
    const step = nextStep(state.peek(), c);
    // Still not in line after a fresh read (it failed, or writes went on):
    // the next change or poll tries again, not a loop of reads.
    if (replay && step === 'resync') return;
    if (resyncing || step === 'resync') {
      held.push(c);
      if (!resyncing) void resync();
      return;
    }
    if (step === 'apply') {
      batch(() => {
        state.value = applyChange(state.peek()!, c);
        stateAt.value = env.now();
      });
    }
    if (replay) return;
    const areas = new Set(c.areas ?? []);
    if (areas.has('catalog') || areas.has('settings') || areas.has('users')) void bootAgain();
    if (areas.has('today')) void stateAgain();
    if (areas.size) tellScreens(areas);
  }

  const streamHandlers = {
    async hello(m: Mark) {
      seen = m;
      // The greeting is an answer of the server.
      batch(() => {
        streaming.value = true;
        offline.value = false;
      });
      await (resyncing ?? stateRead);
      if (upToDate(state.peek(), m)) stateAt.value = env.now();
      else void resync();
    },
    change(c: Change) {
      seen = c;
      takeChange(c);
    },
    // A stream that drops asks once whether the server is there, so that
    // the banner does not wait for the next poll.
    down() {
      if (streaming.peek()) void pollState();
      streaming.value = false;
    },
  };

  // A poll that finds writes the stream never brought: the connection is
  // dead without having said so; a fresh one is opened unless the changes
  // arrive within a few seconds.
  function watchStream(): void {
    const cur = state.peek();
    const behind = () => !!stream && !!seen && !!cur && cur.epoch === seen.epoch && (cur.version ?? 0) > seen.version;
    if (behind()) setTimeout(() => behind() && stream?.restart(), 3000);
  }

  // The open screens' subscriptions to the areas that changed elsewhere.
  function onAreas(fn: (areas: ReadonlySet<Area>) => void): () => void {
    screens.add(fn);
    return () => screens.delete(fn);
  }

  async function reloadAll(): Promise<void> {
    await loadBoot();
    if (!needLogin.value) await loadState();
  }

  let noteSeq = 0;
  function notify(message: string, type: NoteType = 'info', lifetime = 3200): void {
    const id = ++noteSeq;
    notifications.value = [...notifications.value, { id, message, type, lifetime }];
    setTimeout(() => dismiss(id), lifetime);
  }
  function dismiss(id: number): void {
    notifications.value = notifications.value.filter((n) => n.id !== id);
  }

  function confirm(opts: ConfirmOptions): Promise<boolean> {
    confirmRequest.value?.resolve(false);
    return new Promise((resolve) => {
      confirmRequest.value = {
        ...opts,
        resolve: (yes) => {
          confirmRequest.value = null;
          resolve(yes);
        },
      };
    });
  }

  // Runs an operation; its success message or its error as a notification.
  async function run<T>(op: () => Promise<T>, success?: string): Promise<T | undefined> {
    try {
      const out = await op();
      if (success) notify(success, 'success');
      return out;
    } catch (e) {
      notify((e as Error).message, 'error', 4500);
      return undefined;
    }
  }

  // Starts the ticking clock, the polling timer and the API listener; the
  // returned function stops them.
  function start(): () => void {
    api.setApiListener({
      unauthorized: () => {
        needLogin.value = true;
      },
      reachable: (ok) => {
        offline.value = !ok;
      },
    });
    const tick = setInterval(() => {
      // The tick's own work (every text that follows the clock is set here)
      // as a user-timing entry "tick"; only the latest is kept.
      const t0 = performance.now();
      now.value = env.now() + clockOffset.value;
      performance.clearMeasures('tick');
      performance.measure('tick', { start: t0 });
    }, 1000);
    const stopStream = effect(() => {
      const open = env.events;
      if (!following.value || !open) return;
      stream = keepStream(() => open(shellApi.eventsUrl()), streamHandlers);
      return () => {
        stream?.close();
        stream = null;
        seen = null;
        streaming.value = false;
      };
    });
    const stopPolling = effect(() => {
      if (!boot.value || needLogin.value) return;
      const every = pollEvery.value * 1000;
      const id = setInterval(() => {
        if (!env.hidden()) void pollState();
      }, every);
      return () => clearInterval(id);
    });
    const onVisible = () => {
      visible.value = !env.hidden();
      if (visible.value && boot.value && !needLogin.value) void loadState();
    };
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(tick);
      stopStream();
      stopPolling();
      if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisible);
      api.setApiListener({});
    };
  }

  return {
    boot,
    bootError,
    state,
    clockOffset,
    needLogin,
    offline,
    stateAt,
    stateKnown,
    stale,
    notifications,
    confirmRequest,
    now,
    settings,
    general,
    methods,
    user,
    admin,
    stations,
    shopName,
    pollSeconds,
    pollEvery,
    streaming,
    onAreas,
    loadBoot,
    loadState,
    reloadAll,
    notify,
    dismiss,
    confirm,
    run,
    start,
  };
}

export type AppState = ReturnType<typeof createAppState>;

export const AppContext = createContext<AppState | null>(null);

export function useApp(): AppState {
  const s = useContext(AppContext);
  if (!s) throw new Error('AppContext missing');
  return s;
}
