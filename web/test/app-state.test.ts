// The shared state's loading rules against a real HTTP server on loopback;
// the browser's clock and visibility come from the test.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBase } from '../src/api';
import { createAppState, type Env } from '../src/state/app-state';
import { FakeSource } from './fake-source';

type Answer = [number, unknown] | (() => Promise<[number, unknown]>);
let answers: Record<string, Answer> = {};
let server: Server;

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const a = answers[(req.url ?? '').split('?')[0]];
    const [status, body] = typeof a === 'function' ? await a() : (a ?? [404, { error: 'مسیر API یافت نشد' }]);
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(body));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  setApiBase(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
});

afterAll(() => {
  setApiBase('');
  server.close();
});

beforeEach(() => {
  answers = {};
});

const browserNow = 1_742_551_200_000;
const env: Env = { now: () => browserNow, hidden: () => false, applyDisplay: () => {} };

function boot(over: Record<string, unknown> = {}) {
  return {
    settings: { general: {}, payment: { methods: [{ id: 'cash', enabled: true }, { id: 'pos2', enabled: false }, { id: 'c2c', enabled: true }] } },
    stations: [{ id: 1, name: 'PS5 ۱' }],
    tariffs: [],
    products: [],
    categories: [],
    auth: { required: false, user: null, users: [] },
    system: {},
    server_time: browserNow + 300_000,
    ...over,
  };
}

describe('loading', () => {
  it('takes the clock offset, the derived values and the live state', async () => {
    answers['/api/bootstrap'] = [200, boot()];
    answers['/api/state'] = [200, { server_time: browserNow - 2000, stations: [{ id: 1, name: 'PS5 ۱', session: { id: 9 } }], today: {}, alerts: {} }];
    const app = createAppState(env);
    await app.loadBoot();
    expect(app.clockOffset.value).toBe(300_000);
    expect(app.now.value).toBe(browserNow + 300_000);
    expect(app.needLogin.value).toBe(false);
    expect(app.admin.value).toBe(true);
    expect(app.methods.value.map((m) => m.id)).toEqual(['cash', 'c2c']);
    expect(app.stations.value[0].session).toBeUndefined();
    await app.loadState();
    expect(app.clockOffset.value).toBe(-2000);
    expect(app.stations.value[0].session).toEqual({ id: 9 });
  });

  it('counts a missing server time as no offset', async () => {
    answers['/api/bootstrap'] = [200, boot({ server_time: undefined })];
    const app = createAppState(env);
    await app.loadBoot();
    expect(app.clockOffset.value).toBe(0);
  });

  it.each([
    ['required without a user', { required: true, user: null, users: [] }, true, false],
    ['required with an operator', { required: true, user: { id: 2, name: 'سارا', role: 'operator' }, users: [] }, false, false],
    ['required with an administrator', { required: true, user: { id: 1, name: 'مدیر', role: 'admin' }, users: [] }, false, true],
    ['not required', { required: false, user: null, users: [] }, false, true],
  ])('login %s', async (_name, auth, needLogin, admin) => {
    answers['/api/bootstrap'] = [200, boot({ auth })];
    const app = createAppState(env);
    await app.loadBoot();
    expect(app.needLogin.value).toBe(needLogin);
    expect(app.admin.value).toBe(admin);
  });

  it('a 401 asks for login; another failure becomes the boot error; state failures are silent', async () => {
    const app = createAppState(env);
    const stop = app.start();
    try {
      answers['/api/bootstrap'] = [401, { error: 'لطفاً وارد حساب کاربری شوید' }];
      await app.loadBoot();
      expect(app.needLogin.value).toBe(true);
      expect(app.bootError.value).toBeNull();

      app.needLogin.value = false;
      answers['/api/bootstrap'] = [500, { error: 'خطای سرور: disk' }];
      await app.loadBoot();
      expect(app.bootError.value).toBe('خطای سرور: disk');

      answers['/api/bootstrap'] = [200, boot()];
      answers['/api/state'] = [200, { stations: [], today: { sales: 5 }, alerts: {} }];
      await app.reloadAll();
      expect(app.bootError.value).toBeNull();
      answers['/api/state'] = [500, { error: 'x' }];
      await app.loadState();
      expect(app.state.value?.today.sales).toBe(5);
      answers['/api/state'] = [401, { error: 'لطفاً وارد حساب کاربری شوید' }];
      await app.loadState();
      expect(app.needLogin.value).toBe(true);
    } finally {
      stop();
    }
  });

  it('drops an older answer that arrives after a newer one', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let calls = 0;
    answers['/api/state'] = async () => {
      calls++;
      if (calls === 1) {
        await held;
        return [200, { stations: [], today: { sales: 1 }, alerts: {} }];
      }
      return [200, { stations: [], today: { sales: 2 }, alerts: {} }];
    };
    const app = createAppState(env);
    const first = app.loadState();
    await new Promise((r) => setTimeout(r, 50));
    await app.loadState();
    release();
    await first;
    expect(app.state.value?.today.sales).toBe(2);
  });
});

describe('on a slow link', () => {
  it('applies an older answer when no later one has been applied yet', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let calls = 0;
    answers['/api/state'] = async () => {
      calls++;
      if (calls === 1) return [200, { stations: [], today: { sales: 1 }, alerts: {} }];
      await held;
      return [200, { stations: [], today: { sales: 2 }, alerts: {} }];
    };
    const app = createAppState(env);
    // The first answer arrives while a second request is still out.
    const second = (async () => {
      await new Promise((r) => setTimeout(r, 10));
      return app.loadState();
    })();
    await app.loadState();
    expect(app.state.value?.today.sales).toBe(1);
    expect(app.stateAt.value).toBe(browserNow);
    release();
    await second;
    expect(app.state.value?.today.sales).toBe(2);
  });

  it('calls the floor stale after two poll periods without an answer', async () => {
    answers['/api/bootstrap'] = [200, boot({ server_time: undefined })];
    answers['/api/state'] = [200, { stations: [], today: {}, alerts: {} }];
    let clock = browserNow;
    const app = createAppState({ ...env, now: () => clock });
    await app.reloadAll();
    expect(app.stale.value).toBe(false);
    for (const [after, stale] of [
      [8000, false],
      [8001, true],
    ] as const) {
      clock = browserNow + after;
      app.now.value = clock;
      expect(app.stale.value, `after ${after} ms`).toBe(stale);
    }
  });
});

describe('dialogs and notifications', () => {
  it('resolves the confirmation and runs actions with their messages', async () => {
    const app = createAppState(env);
    const answer = app.confirm({ text: 'حذف شود؟', danger: true });
    expect(app.confirmRequest.value?.text).toBe('حذف شود؟');
    app.confirmRequest.value!.resolve(true);
    expect(await answer).toBe(true);
    expect(app.confirmRequest.value).toBeNull();

    expect(await app.run(async () => 7, 'انجام شد')).toBe(7);
    expect(await app.run(async () => Promise.reject(new Error('میز مشغول است')))).toBeUndefined();
    expect(app.notifications.value.map((n) => [n.type, n.message, n.lifetime])).toEqual([
      ['success', 'انجام شد', 3200],
      ['error', 'میز مشغول است', 4500],
    ]);
  });
});

describe('the change stream', () => {
  const settle = () => new Promise((r) => setTimeout(r, 150));
  // What should come has come (however loaded the machine), and nothing
  // more comes after it.
  async function arrived(check: () => void) {
    await vi.waitFor(check, { timeout: 5000, interval: 20 });
    await settle();
    check();
  }
  const station = (id: number, name: string) => ({ id, name, kind: 'pc', tariff_id: 1, color: '', sort: id, active: true, note: '' });
  let reads: Record<string, number>;
  let liveState: Record<string, unknown>;
  let hold: Promise<void> | null;

  beforeEach(() => {
    FakeSource.all = [];
    reads = { boot: 0, state: 0 };
    hold = null;
    liveState = { version: 5, epoch: 'a', stations: [station(1, 'یک'), station(2, 'دو')], today: { sales: 1 }, alerts: {} };
    answers['/api/bootstrap'] = async () => {
      reads.boot++;
      return [200, boot({ server_time: undefined })];
    };
    answers['/api/state'] = async () => {
      reads.state++;
      const body = liveState;
      if (hold) await hold;
      return [200, body];
    };
  });

  async function following(over: Partial<Env> = {}) {
    const app = createAppState({ ...env, events: () => new FakeSource(), ...over });
    await app.reloadAll();
    const stop = app.start();
    expect(FakeSource.all).toHaveLength(1);
    reads = { boot: 0, state: 0 };
    return { app, stop, es: () => FakeSource.all.at(-1)! };
  }
  const names = (app: ReturnType<typeof createAppState>) => app.stations.value.map((s) => s.name).join(',');

  it('applies the next version, skips a seen one, and reads afresh once on a gap with the changes meanwhile applied after it', async () => {
    const { app, stop, es } = await following();
    try {
      es().send('hello', { version: 5, epoch: 'a' });
      await settle();
      expect(reads).toEqual({ boot: 0, state: 0 });
      expect(app.streaming.value).toBe(true);

      es().send('change', { version: 6, epoch: 'a', stations: [station(2, 'دو*')], removed: [1] });
      expect(names(app)).toBe('دو*');
      expect(app.state.value?.version).toBe(6);
      es().send('change', { version: 6, epoch: 'a', stations: [station(2, 'تکرار')] });
      expect(names(app)).toBe('دو*');

      // Version 7 was lost: one read of bootstrap and state; 9 and 10 arrive
      // while the read is out.
      let release!: () => void;
      hold = new Promise((r) => (release = r));
      liveState = { ...liveState, version: 9, stations: [station(2, 'نه'), station(3, 'سه')] };
      es().send('change', { version: 8, epoch: 'a', stations: [station(2, 'هشت')] });
      await settle();
      es().send('change', { version: 9, epoch: 'a', stations: [station(2, 'نه')] });
      es().send('change', { version: 10, epoch: 'a', stations: [station(3, 'ده')] });
      expect(names(app)).toBe('دو*');
      release();
      await arrived(() => {
        expect(reads).toEqual({ boot: 1, state: 1 });
        expect(names(app)).toBe('نه,ده');
      });
      expect(app.state.value?.version).toBe(10);
    } finally {
      stop();
    }
  });

  it('reads once when the fresh read fails, and not again until the next change', async () => {
    const { app, stop, es } = await following();
    try {
      es().send('hello', { version: 5, epoch: 'a' });
      answers['/api/state'] = async () => {
        reads.state++;
        return [500, { error: 'خطای سرور: disk' }];
      };
      es().send('change', { version: 7, epoch: 'a', stations: [station(1, 'هفت')] });
      await arrived(() => expect(reads).toEqual({ boot: 1, state: 1 }));
      expect(app.state.value?.version).toBe(5);
      es().send('change', { version: 8, epoch: 'a' });
      await arrived(() => expect(reads).toEqual({ boot: 2, state: 2 }));
    } finally {
      stop();
    }
  });

  it.each([
    ['a greeting of the same run and version reads nothing', { version: 5, epoch: 'a' }, { boot: 0, state: 0 }],
    ['a greeting after missed writes reads once', { version: 7, epoch: 'a' }, { boot: 1, state: 1 }],
    ['a greeting of a restarted server reads once', { version: 5, epoch: 'b' }, { boot: 1, state: 1 }],
  ])('%s', async (_name, hello, want) => {
    const { app, stop, es } = await following();
    try {
      // The server's state is what the greeting says.
      liveState = { ...liveState, ...hello };
      es().send('hello', hello);
      await arrived(() => {
        expect(reads).toEqual(want);
        expect(app.state.value).toMatchObject(hello);
      });
    } finally {
      stop();
    }
  });

  it('tells the open screens the changed areas; today re-reads the state, the catalogue the bootstrap', async () => {
    const { app, stop, es } = await following();
    const told: string[] = [];
    const off = app.onAreas((areas) => told.push([...areas].join('+')));
    try {
      es().send('hello', { version: 5, epoch: 'a' });
      liveState = { ...liveState, version: 8 };
      es().send('change', { version: 6, epoch: 'a', areas: ['bills', 'customers'] });
      es().send('change', { version: 7, epoch: 'a', areas: ['today'] });
      await arrived(() => expect(reads).toEqual({ boot: 0, state: 1 }));
      es().send('change', { version: 8, epoch: 'a', areas: ['catalog'] });
      es().send('change', { version: 9, epoch: 'a', stations: [] });
      await arrived(() => expect(reads).toEqual({ boot: 1, state: 1 }));
      expect(told).toEqual(['bills+customers', 'today', 'catalog']);
      off();
      es().send('change', { version: 10, epoch: 'a', areas: ['bills'] });
      expect(told).toHaveLength(3);
    } finally {
      stop();
    }
  });

  it('polls every minute while the stream delivers and at the set period when it drops; hidden closes it', async () => {
    let hidden = false;
    // The page's visibility events, without a browser.
    const doc = globalThis as { document?: EventTarget };
    doc.document = new EventTarget();
    const { app, stop, es } = await following({ hidden: () => hidden });
    try {
      expect(app.pollEvery.value).toBe(4);
      es().send('hello', { version: 5, epoch: 'a' });
      expect(app.pollEvery.value).toBe(60);
      app.offline.value = true;
      expect(app.pollEvery.value).toBe(4);
      app.offline.value = false;
      // A drop asks the server at once.
      es().fail(false);
      expect(app.streaming.value).toBe(false);
      await arrived(() => expect(reads.state).toBe(1));
      expect(app.pollEvery.value).toBe(4);
      // Two poll periods without an answer: stale.
      app.now.value = browserNow + 8001;
      expect(app.stale.value).toBe(true);

      hidden = true;
      doc.document!.dispatchEvent(new Event('visibilitychange'));
      expect(es().closed).toBe(true);
      hidden = false;
      doc.document!.dispatchEvent(new Event('visibilitychange'));
      expect(FakeSource.all).toHaveLength(2);
      expect(es().closed).toBe(false);
      app.needLogin.value = true;
      expect(es().closed).toBe(true);
    } finally {
      stop();
      delete doc.document;
    }
  });
});
