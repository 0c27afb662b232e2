// The alerts a booking gives on the floor. Pure functions of their inputs.
import type { Reservation } from '../types';

// The minutes before a booking's start when the floor sounds its alert.
export const reservationAlertMinutes = 10;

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

