import { describe, expect, it } from 'vitest';
import { customRange, customYears, dateRange, fromJalali, monthLength, toJalali } from '../src/lib/jalali';

// The tests run with TZ=Asia/Tehran (package.json).
const day = (y: number, m: number, d: number, h = 0, mi = 0, s = 0, ms = 0) => new Date(y, m - 1, d, h, mi, s, ms).getTime();

describe('Jalali dates', () => {
  it.each([
    [2025, 3, 21, 1404, 1, 1],
    [2025, 3, 20, 1403, 12, 30],
    [2024, 3, 20, 1403, 1, 1],
    [2016, 3, 20, 1395, 1, 1],
    [2017, 3, 20, 1395, 12, 30],
    [1979, 2, 11, 1357, 11, 22],
    [2000, 1, 1, 1378, 10, 11],
  ])('%i-%i-%i is %i/%i/%i both ways', (gy, gm, gd, jy, jm, jd) => {
    expect(toJalali(new Date(gy, gm - 1, gd, 13))).toEqual({ jy, jm, jd });
    expect(fromJalali(jy, jm, jd).getTime()).toBe(day(gy, gm, gd));
  });

  it.each([
    [1404, 1, 31],
    [1404, 6, 31],
    [1404, 7, 30],
    [1404, 11, 30],
    [1404, 12, 29],
    [1403, 12, 30],
  ])('month %i/%i has %i days', (jy, jm, n) => {
    expect(monthLength(jy, jm)).toBe(n);
  });
});

describe('date ranges', () => {
  // Wednesday 1404/1/6 in the afternoon.
  const today = new Date(2025, 2, 26, 15, 30);
  const end = day(2025, 3, 26, 23, 59, 59, 999);
  it.each([
    ['today', day(2025, 3, 26), end],
    ['yesterday', day(2025, 3, 25), day(2025, 3, 25, 23, 59, 59, 999)],
    ['week', day(2025, 3, 22), end],
    ['d7', day(2025, 3, 20), end],
    ['d30', day(2025, 2, 25), end],
    ['month', day(2025, 3, 21), end],
    ['last_month', day(2025, 2, 19), day(2025, 3, 20, 23, 59, 59, 999)],
    ['year', day(2025, 3, 21), end],
  ] as const)('%s', (kind, from, to) => {
    expect(dateRange(kind, today)).toEqual({ from, to });
  });

  it('a week asked on Saturday starts that day', () => {
    expect(dateRange('week', new Date(2025, 2, 22, 9)).from).toBe(day(2025, 3, 22));
  });

  it('last month inside a year runs over the whole previous month', () => {
    // 1404/3/10 → Ordibehesht 1404: 2025-04-21 … 2025-05-21.
    expect(dateRange('last_month', new Date(2025, 4, 31, 12))).toEqual({
      from: day(2025, 4, 21),
      to: day(2025, 5, 21, 23, 59, 59, 999),
    });
  });

  it('custom ranges run from the start of one day to the end of another', () => {
    expect(customRange({ jy: 1404, jm: 1, jd: 1 }, { jy: 1404, jm: 1, jd: 13 })).toEqual({
      from: day(2025, 3, 21),
      to: day(2025, 4, 2, 23, 59, 59, 999),
    });
    expect(customYears(today)).toEqual([1405, 1404, 1403, 1402, 1401, 1400, 1399, 1398]);
  });
});
