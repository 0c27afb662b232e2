import { describe, expect, it } from 'vitest';
import { dueReservationAlert } from '../src/lib/reservation-alerts';
import { dayBounds, dayRows, timeOnDay } from '../src/lib/reservation-day';
import { cardLine } from '../src/lib/reservations';
import type { Reservation } from '../src/types';

// The tests run with TZ=Asia/Tehran (package.json).
const at = (y: number, m: number, d: number, h = 0, mi = 0) => new Date(y, m - 1, d, h, mi).getTime();
const min = 60_000;

function res(over: Partial<Reservation>): Reservation {
  return { id: 1, station_id: 1, station_kind: '', start_at: at(2025, 3, 22, 21), minutes: 60, customer: null, name: 'علی', phone: '', party: 2, note: '', status: 'booked', session_id: 0, created_at: 0, user: '', ...over };
}

describe('reservations on the floor', () => {
  it.each([
    [{ name: 'علی' }, 'رزرو ۲۱:۰۰ — علی'],
    [{ name: '', phone: '09121234567' }, 'رزرو ۲۱:۰۰ — ۰۹۱۲۱۲۳۴۵۶۷'],
    [{ name: '', phone: '', start_at: at(2025, 3, 22, 9, 5) }, 'رزرو ۰۹:۰۵'],
  ])('card line of %o', (over, text) => {
    expect(cardLine(res(over))).toBe(text);
  });

  // [minutes before the start (negative: after), status, alert or null]
  it.each([
    [11, 'booked', null],
    [10, 'booked', 'soon:10'],
    [1, 'booked', 'soon:1'],
    [0, 'booked', null],
    [-14, 'booked', null],
    [-15, 'booked', 'no_show'],
    [5, 'no_show', 'no_show'],
    [5, 'arrived', null],
    [5, 'cancelled', null],
  ] as const)('%i minutes before, %s: %s', (before, status, want) => {
    const r = res({ status });
    const fired = new Set<string>();
    const a = dueReservationAlert(fired, r, r.start_at - before * min, 15);
    const text = a === null ? null : a.kind === 'soon' ? `soon:${a.minutes}` : a.kind;
    expect(text).toBe(want);
    // Given once only.
    expect(dueReservationAlert(fired, r, r.start_at - before * min, 15)).toBeNull();
  });
});

describe('the day view', () => {
  it('bounds a Jalali day by local midnights', () => {
    expect(dayBounds({ jy: 1404, jm: 1, jd: 2 })).toEqual({ from: at(2025, 3, 22), to: at(2025, 3, 23) });
    expect(dayBounds({ jy: 1403, jm: 12, jd: 30 })).toEqual({ from: at(2025, 3, 20), to: at(2025, 3, 21) });
  });

  it.each([
    ['21:30', at(2025, 3, 22, 21, 30)],
    ['۰۹:۰۵', at(2025, 3, 22, 9, 5)],
    ['9', at(2025, 3, 22, 9, 0)],
    ['24:00', null],
    ['9:7', null],
    ['', null],
  ])('"%s" on the day', (text, want) => {
    expect(timeOnDay(text, at(2025, 3, 22))).toBe(want);
  });

  it('rows stations, then kinds, without cancelled bookings', () => {
    const items = [
      res({ id: 3, station_id: 2, start_at: at(2025, 3, 22, 22) }),
      res({ id: 1, station_id: 2, start_at: at(2025, 3, 22, 20) }),
      res({ id: 2, station_id: 0, station_kind: 'ps5' }),
      res({ id: 4, station_id: 1, status: 'cancelled' }),
    ];
    const rows = dayRows([{ id: 1, kind: 'ps5' }, { id: 2, kind: 'pc' }], items);
    expect(rows.map((r) => [r.key, r.items.map((i) => i.id)])).toEqual([
      ['s1', []],
      ['s2', [1, 3]],
      ['kps5', [2]],
    ]);
  });
});
