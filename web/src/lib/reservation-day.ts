// The reservations page's day: its bounds, typed times on it and the rows
// of the day view. Pure functions of their inputs.
import type { Reservation } from '../types';
import { fromJalali, type JDate } from './jalali';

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
