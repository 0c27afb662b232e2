// Reservations on the floor's cards: the line a booking shows and whether
// it holds its station. The alerts and the day view have modules of their
// own, so the first screen carries only this. Pure functions.
import type { Reservation } from '../types';
import { digits, time } from './format';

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

