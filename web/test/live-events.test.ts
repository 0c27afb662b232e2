// The change stream's decisions (which change applies, when to read the
// state afresh, how often to poll) and the connection keeper against a
// stand-in EventSource.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyChange, coalesce, keepStream, nextStep, olderThan, pollPeriod, upToDate, type Mark } from '../src/state/live-events';
import { FakeSource } from './fake-source';
import type { LiveState, Station } from '../src/types';

const at = (version: number, epoch: string | number = 'a'): Mark => ({ version, epoch });

describe('versions', () => {
  it.each([
    ['the next version applies', at(4), at(5), 'apply'],
    ['a version already shown is skipped', at(4), at(4), 'skip'],
    ['an older version is skipped', at(4), at(2), 'skip'],
    ['a gap reads afresh', at(4), at(6), 'resync'],
    ['another server run reads afresh', at(4, 'a'), at(5, 'b'), 'resync'],
    ['another run with a lower version reads afresh', at(40, 'a'), at(1, 'b'), 'resync'],
    ['no state yet reads afresh', null, at(1), 'resync'],
    ['a state without a version reads afresh', { epoch: 'a' }, at(1), 'resync'],
    ['numbers as epochs compare too', at(0, 7), at(1, 7), 'apply'],
  ] as const)('%s', (_name, cur, ev, step) => {
    expect(nextStep(cur, ev)).toBe(step);
  });

  it.each([
    ['the same version of the same run', at(4), at(4), true],
    ['a version behind', at(3), at(4), false],
    ['a version ahead (a read or a change overtook the greeting)', at(5), at(4), true],
    ['a state without a version', { epoch: 'a' }, at(0), false],
    ['another run', at(4, 'a'), at(4, 'b'), false],
    ['no state', null, at(0), false],
  ] as const)('a greeting against %s is up to date: %s', (_name, cur, hello, want) => {
    expect(upToDate(cur, hello)).toBe(want);
  });

  it.each([
    ['an older answer of the same run', at(3), at(5), true],
    ['the same version', at(5), at(5), false],
    ['a newer answer', at(6), at(5), false],
    ['an answer of another run', at(1, 'b'), at(5, 'a'), false],
    ['an answer without a version', {}, at(5), false],
    ['no shown state', at(1), null, false],
  ] as const)('a state read with %s is dropped: %s', (_name, answer, cur, want) => {
    expect(olderThan(answer, cur)).toBe(want);
  });
});

describe('applying a change', () => {
  const st = (id: number, sort: number, name = `میز ${id}`): Station => ({ id, name, kind: 'pc', tariff_id: 1, color: '', sort, active: true, note: '' });
  const state = (stations: Station[]): LiveState => ({
    stations,
    today: { sales: 10, open_bills: 1, open_due: 0, rate_per_minute: 5 },
    alerts: { low_stock: 2 },
    version: 4,
    epoch: 'a',
    server_time: 99,
  });
  const base = state([st(1, 1), st(2, 2), st(3, 3)]);

  it.each([
    ['replaces a record by id', { stations: [st(2, 2, 'تغییر')] }, ['1:میز 1', '2:تغییر', '3:میز 3']],
    ['removes the removed ones', { removed: [1, 3] }, ['2:میز 2']],
    ['adds a new station in the floor order', { stations: [st(9, 2)] }, ['1:میز 1', '2:میز 2', '9:میز 9', '3:میز 3']],
    ['a record moved to the front and a removal', { stations: [st(3, 0, 'اول')], removed: [2] }, ['3:اول', '1:میز 1']],
    ['removing an unknown id changes nothing', { removed: [77] }, ['1:میز 1', '2:میز 2', '3:میز 3']],
    ['an empty change changes nothing', {}, ['1:میز 1', '2:میز 2', '3:میز 3']],
  ])('%s', (_name, change, names) => {
    const out = applyChange(base, { version: 5, epoch: 'a', ...change });
    expect(out.stations.map((s) => `${s.id}:${s.name}`)).toEqual(names);
    expect(out.version).toBe(5);
    expect(out.epoch).toBe('a');
    expect(out.today).toBe(base.today);
    expect(out.alerts).toBe(base.alerts);
    expect(base.stations.map((s) => s.name)).toEqual(['میز 1', 'میز 2', 'میز 3']);
  });
});

describe('polling', () => {
  it.each([
    [4, false, 4],
    [4, true, 60],
    [2, true, 60],
    [90, true, 90],
    [90, false, 90],
  ])('every %i s, streaming %s: %i s', (seconds, streaming, want) => {
    expect(pollPeriod(seconds, streaming)).toBe(want);
  });
});

describe('keeping the stream', () => {
  beforeEach(() => {
    FakeSource.all = [];
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  function keep() {
    const got: string[] = [];
    const k = keepStream(() => new FakeSource(), {
      hello: (m) => got.push(`hello ${m.version}`),
      change: (c) => got.push(`change ${c.version}`),
      down: () => got.push('down'),
    });
    return { k, got };
  }

  it('passes greetings and changes on and skips what it cannot read', () => {
    const { got } = keep();
    const es = FakeSource.all[0];
    es.send('hello', { version: 3, epoch: 'a' });
    es.send('change', { version: 4, epoch: 'a', stations: [] });
    es.send('change', 'not json');
    es.send('change', { epoch: 'a' });
    expect(got).toEqual(['hello 3', 'change 4']);
  });

  it('leaves a dropped stream to the browser and opens a refused one again after a growing pause', () => {
    const { k, got } = keep();
    FakeSource.all[0].fail(false);
    expect(got).toEqual(['down']);
    vi.advanceTimersByTime(60_000);
    expect(FakeSource.all).toHaveLength(1);

    const opened: number[] = [];
    FakeSource.all[0].fail(true);
    for (let t = 0; t < 20_000; t += 100) {
      const n = FakeSource.all.length;
      vi.advanceTimersByTime(100);
      if (FakeSource.all.length > n) {
        opened.push(t + 100);
        FakeSource.all.at(-1)!.fail(true);
      }
    }
    // 2 s, then 4 s, then 8 s later.
    expect(opened).toEqual([2000, 6000, 14000]);
    // A greeting resets the pause.
    FakeSource.all.at(-1)!.fail(false);
    FakeSource.all.at(-1)!.send('hello', { version: 1, epoch: 'b' });
    FakeSource.all.at(-1)!.fail(true);
    const n = FakeSource.all.length;
    vi.advanceTimersByTime(2000);
    expect(FakeSource.all.length).toBe(n + 1);
    k.close();
    expect(FakeSource.all.every((s) => s.closed)).toBe(true);
  });

  it('ignores a closed connection and stops retrying once closed', () => {
    const { k, got } = keep();
    const first = FakeSource.all[0];
    k.restart();
    expect(first.closed).toBe(true);
    expect(FakeSource.all).toHaveLength(2);
    first.send('change', { version: 9, epoch: 'a' });
    first.fail(true);
    expect(got).toEqual(['down']);
    FakeSource.all[1].fail(true);
    k.close();
    vi.advanceTimersByTime(120_000);
    expect(FakeSource.all).toHaveLength(2);
  });
});

describe('coalesce', () => {
  it('runs once more after any number of calls made during a run', async () => {
    const releases: (() => void)[] = [];
    let runs = 0;
    const run = coalesce(async () => {
      runs++;
      await new Promise<void>((r) => releases.push(r));
    });
    const first = run();
    run();
    run();
    run();
    expect(runs).toBe(1);
    releases.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(2);
    releases.shift()!();
    await first;
    expect(runs).toBe(2);
    const again = run();
    expect(runs).toBe(3);
    releases.shift()!();
    await again;
  });
});
