// Reservations as the floor and the reservations page show them: the card
// line, the alerts a booking gives, the day's bounds and the rows of the day
// view. Pure functions of their inputs.
import type { Reservation } from '../types';
import { digits, time } from './format';
import { fromJalali, type JDate } from './jalali';

// The minutes before a booking's start when the floor sounds its alert.
export const reservationAlertMinutes = 10;

// A booking this close (or already started) holds its free station: the
// floor counts it apart and offers it to nobody from the waiting list.
export const holdMinutes = 60;
export function holds(r: Pick<Reservation, 'start_at'> | null | undefined, now: number): boolean {
  return !!r && r.start_at - now < holdMinutes * 60_000;
}

// "رزرو ۲۱:۰۰ — علی"
export function cardLine(r: Pick<Reservation, 'start_at' | 'name' | 'phone'>): string {
  const who = r.name || digits(r.phone);
  return who ? `رزرو ${time(r.start_at)} — ${who}` : `رزرو ${time(r.start_at)}`;
}

export type ReservationAlert = { kind: 'soon'; minutes: number } | { kind: 'no_show' };

// The alert a booked reservation is due at `now`, once per kind: `fired`
// keeps what was given. 'soon' from reservationAlertMinutes before its start
// until the start; 'no_show' once noShowMinutes after it.
export function dueReservationAlert(fired: Set<string>, r: Pick<Reservation, 'id' | 'start_at' | 'status'>, now: number, noShowMinutes: number): ReservationAlert | null {
  if (r.status !== 'booked' && r.status !== 'no_show') return null;
  const left = r.start_at - now;
  if (left <= -noShowMinutes * 60_000 || r.status === 'no_show') {
    const key = `${r.id}:no_show`;
    if (fired.has(key)) return null;
    fired.add(key);
    return { kind: 'no_show' };
  }
  if (left <= reservationAlertMinutes * 60_000 && left > 0) {
    const key = `${r.id}:soon`;
    if (fired.has(key)) return null;
    fired.add(key);
    return { kind: 'soon', minutes: Math.max(1, Math.ceil(left / 60_000)) };
  }
  return null;
}

// Local midnight of the Jalali day and of the next one.
export function dayBounds(d: JDate): { from: number; to: number } {
  const start = fromJalali(d.jy, d.jm, d.jd);
  const next = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1);
  return { from: start.getTime(), to: next.getTime() };
}

// The instant of "HH:MM" (Latin or Persian digits) on the local day that
// starts at dayStart; null when the text is no time of day.
export function timeOnDay(text: string, dayStart: number): number | null {
  const t = text.trim().replace(/[۰-۹]/g, (c) => String(c.charCodeAt(0) - 0x6f0));
  const m = /^(\d{1,2})[:.](\d{2})$/.exec(t) ?? /^(\d{1,2})$/.exec(t);
  if (!m) return null;
  const h = Number(m[1]);
  const mi = m[2] === undefined ? 0 : Number(m[2]);
  if (h > 23 || mi > 59) return null;
  const d = new Date(dayStart);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), h, mi).getTime();
}

// The day view's rows: each station with its bookings of the day, then one
// row per kind for the "any station" bookings; cancelled ones left out.
export interface DayRow {
  key: string;
  stationId: number;
  kind: string;
  items: Reservation[];
}
export function dayRows(stations: { id: number; kind: string }[], items: Reservation[]): DayRow[] {
  const live = items.filter((r) => r.status !== 'cancelled').sort((a, b) => a.start_at - b.start_at || a.id - b.id);
  const rows: DayRow[] = stations.map((s) => ({ key: `s${s.id}`, stationId: s.id, kind: s.kind, items: live.filter((r) => r.station_id === s.id) }));
  const kinds = [...new Set(live.filter((r) => r.station_id <= 0).map((r) => r.station_kind))];
  for (const k of kinds) rows.push({ key: `k${k}`, stationId: 0, kind: k, items: live.filter((r) => r.station_id <= 0 && r.station_kind === k) });
  return rows;
}
