// Reservations and the waiting list, and what a refused session start says
// about the reservation it would run into.
import { ApiError, del, get, post, put } from '../api';
import type { Reservation, Session, WaitEntry } from '../types';

export interface ReservationBody {
  station_id: number;
  station_kind: string;
  start_at: number;
  minutes: number;
  customer_id?: number;
  name: string;
  phone: string;
  party: number;
  note: string;
}

export interface WaitBody {
  name: string;
  phone: string;
  party: number;
  station_kind: string;
  note: string;
}

// One function each, so the floor carries only the ones it calls.
export const listReservations = (from: number, to: number): Promise<{ items: Reservation[] }> => get('/api/reservations', { from, to });
export const createReservation = (body: ReservationBody): Promise<{ reservation: Reservation }> => post('/api/reservations', body);
export const updateReservation = (id: number, body: Partial<ReservationBody>): Promise<{ reservation: Reservation }> => put(`/api/reservations/${id}`, body);
export const cancelReservation = (id: number): Promise<{ reservation: Reservation }> => post(`/api/reservations/${id}/cancel`);
export const arriveReservation = (id: number): Promise<{ reservation: Reservation; session: Session }> => post(`/api/reservations/${id}/arrive`);
export const listWaiting = (): Promise<{ items: WaitEntry[] }> => get('/api/waitlist');
export const addWaiting = (body: WaitBody): Promise<{ entry: WaitEntry }> => post('/api/waitlist', body);
export const removeWaiting = (id: number): Promise<unknown> => del(`/api/waitlist/${id}`);

// The reservation a refused session start would run into, if that was the
// refusal.
export function startClash(e: unknown): Reservation | null {
  if (!(e instanceof ApiError) || e.status !== 409) return null;
  const r = (e.body as { reservation?: Reservation } | null)?.reservation;
  return r && typeof r.id === 'number' ? r : null;
}
