import { describe, expect, it } from 'vitest';
import { playedAt } from '../src/ui/live-timer';

describe('running play time', () => {
  const at = 1_742_551_200_000;
  it.each([
    ['running, 2.5 s after the quote', { running: true, played_seconds: 300 }, at + 2500, 302],
    ['running, browser behind the quote', { running: true, played_seconds: 300 }, at - 60_000, 300],
    ['paused does not count on', { running: false, played_seconds: 300 }, at + 60_000, 300],
    ['fractions cut', { running: true, played_seconds: 59.9 }, at, 59],
  ])('%s', (_name, q, now, want) => {
    expect(playedAt({ at, rate_per_hour: 0, total: 0, ...q }, now)).toBe(want);
  });
});
