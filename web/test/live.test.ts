import { describe, expect, it } from 'vitest';
import { dueAlert, liveFigures, phoneLike, planIndex, typedStart } from '../src/lib/live';

const at = 1_700_000_000_000;
const quote = { at, running: true, played_seconds: 600, game_exact: 20000, rate_per_hour: 120000, buffet_amount: 30000, service_amount: 5000, total: 0 };

describe('liveFigures', () => {
  it.each([
    // name, session, now, [played, game, estimate, remaining, status]
    ['active, at the quote', { status: 'active', quote }, at, [600, 20000, 55000, null, 'active']],
    ['active, 90 s later', { status: 'active', quote }, at + 90_000, [690, 23000, 58000, null, 'active']],
    ['clock behind the quote', { status: 'active', quote }, at - 5000, [600, 20000, 55000, null, 'active']],
    ['paused: nothing runs', { status: 'paused', quote: { ...quote, running: false } }, at + 90_000, [600, 20000, 55000, null, 'paused']],
    ['active but quote not running', { status: 'active', quote: { ...quote, running: false } }, at + 90_000, [600, 20000, 55000, null, 'active']],
    ['countdown far', { status: 'active', quote, planned_minutes: 30 }, at, [600, 20000, 55000, 1200, 'active']],
    ['countdown near (5 min left)', { status: 'active', quote, planned_minutes: 15 }, at, [600, 20000, 55000, 300, 'near']],
    ['countdown near, clock behind the quote', { status: 'active', quote, planned_minutes: 15 }, at - 1000, [600, 20000, 55000, 300, 'near']],
    ['countdown up', { status: 'active', quote, planned_minutes: 10 }, at, [600, 20000, 55000, 0, 'up']],
    ['overtime', { status: 'active', quote, planned_minutes: 10 }, at + 60_000, [660, 22000, 57000, -60, 'up']],
    ['paused never near', { status: 'paused', quote: { ...quote, running: false }, planned_minutes: 12 }, at, [600, 20000, 55000, 120, 'paused']],
    ['paused but up', { status: 'paused', quote: { ...quote, running: false }, planned_minutes: 10 }, at, [600, 20000, 55000, 0, 'up']],
    ['no countdown stored as null', { status: 'active', quote, planned_minutes: null }, at, [600, 20000, 55000, null, 'active']],
  ] as const)('%s', (_name, s, now, [played, game, estimate, remaining, status]) => {
    const l = liveFigures(s as never, now);
    expect(l.played).toBeCloseTo(played, 6);
    expect(l.game).toBeCloseTo(game, 6);
    expect(l.estimate).toBeCloseTo(estimate, 6);
    expect(l.remaining === null ? null : Math.round(l.remaining)).toBe(remaining);
    expect(l.status).toBe(status);
  });

  // The server quoted a free game at 30 s played, 120000 per hour, 2 free minutes.
  it.each([
    // name, ms after the quote, free minutes, game
    ['inside the free minutes', 60_000, 2, 0],
    ['one second before their end', 89_000, 2, 0],
    ['at their end: charged from the start', 90_000, 2, 4000],
    ['past them', 150_000, 2, 6000],
    ['free minutes unknown: 0 until the next quote', 150_000, undefined, 0],
  ] as const)('a free game, %s', (_name, after, free, game) => {
    const s = { status: 'active', quote: { at, running: true, played_seconds: 30, free: true, game_exact: 0, rate_per_hour: 120000, buffet_amount: 5000, total: 5000 } };
    const l = liveFigures(s as never, at + after, 5, free);
    expect(l.game).toBeCloseTo(game, 6);
    expect(l.estimate).toBeCloseTo(game + 5000, 6);
  });

  it('progress stops at 1 and near depends on the alert minutes', () => {
    const s = { status: 'active', quote, planned_minutes: 12 };
    expect(liveFigures(s, at).progress).toBeCloseTo(600 / 720, 6);
    expect(liveFigures(s, at + 3600_000).progress).toBe(1);
    expect(liveFigures(s, at, 0).status).toBe('active');
    expect(liveFigures(s, at, 2).status).toBe('near');
  });
});

describe('dueAlert', () => {
  it('warns once near the end, alarms once at the end, and again after the countdown changes', () => {
    const fired = new Set<string>();
    const seq = [
      [60, 900, null],
      [60, 300, 'near:5'],
      [60, 250, null],
      [60, 1, null],
      [60, 0, 'up'],
      [60, -30, null],
      [90, 1500, 'near:25'], // extended to 90 with 30 alert minutes: armed again
    ] as const;
    const got = seq.map(([pm, rem]) => {
      const a = dueAlert(fired, 7, pm, rem, pm === 90 ? 30 : 5);
      return a ? (a.kind === 'near' ? `near:${a.minutes}` : 'up') : null;
    });
    expect(got).toEqual(seq.map((x) => x[2]));
    expect(dueAlert(fired, 7, 90, -1, 5)).toEqual({ kind: 'up' });
  });

  it('gives only the alarm when the alert minutes are 0, and the alarm marks the warning as given', () => {
    const fired = new Set<string>();
    expect(dueAlert(fired, 1, 30, 60, 0)).toBeNull();
    expect(dueAlert(fired, 1, 30, 0, 0)).toEqual({ kind: 'up' });
    // Extended past the end, near the new end: the old session's keys do not block.
    const f2 = new Set<string>();
    expect(dueAlert(f2, 2, 30, -10, 5)).toEqual({ kind: 'up' });
    expect(dueAlert(f2, 2, 30, 200, 5)).toBeNull();
  });
});

describe('typedStart', () => {
  const local = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
  it.each([
    ['earlier today', local(2025, 3, 10, 14, 0), '13:20', local(2025, 3, 10, 13, 20)],
    ['23:50 just after midnight is yesterday', local(2025, 3, 10, 0, 5), '23:50', local(2025, 3, 9, 23, 50)],
    ['up to 30 s ahead stays today', local(2025, 3, 10, 14, 0, 40), '14:01', local(2025, 3, 10, 14, 1)],
    ['more than 30 s ahead is yesterday', local(2025, 3, 10, 14, 0, 10), '14:01', local(2025, 3, 9, 14, 1)],
    ['single-digit hour', local(2025, 3, 10, 14, 0), '9:05', local(2025, 3, 10, 9, 5)],
  ])('%s', (_n, now, text, want) => {
    expect(typedStart(text, now)).toBe(want);
  });
  it.each(['', '24:00', '12:60', '12', 'ab:cd'])('%j is unreadable', (t) => {
    expect(typedStart(t, at)).toBeNull();
  });
});

describe('phoneLike and planIndex', () => {
  it.each([
    ['09121234567', true],
    ['+989121234567', true],
    ['1234', true],
    ['123', false],
    ['1234567890123456', false],
    ['0912 123', false],
    ['علی', false],
  ])('%s → %s', (t, want) => expect(phoneLike(t)).toBe(want));
  it.each([
    [0, 3, 0],
    [2, 3, 2],
    [5, 2, 1],
    [-1, 2, 0],
    ['x', 2, 0],
  ])('index %j of %d plans → %d', (i, n, want) => expect(planIndex(i, n)).toBe(want));
});
