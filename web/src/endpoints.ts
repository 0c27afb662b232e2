// Typed endpoint functions for the writes that move money or stock. Each
// takes the idempotency key of the intended write (see lib/submit.ts) and
// answers with the record and whether the server had already done it.
import { ApiError, del, get, post, put, sendOnce, type Sent } from './api';
import type { Bill, Customer, Item, Reservation, Session, WaitEntry } from './types';
import type { SaleItem } from './checkout/checkout-link';

export interface PayIn {
  method_id: string;
  amount: number;
}

export interface SettleBody {
  end_at: number;
  manual_discount: number;
  note: string;
  payments: PayIn[];
  credit: number;
}

export interface SaleBody {
  items: SaleItem[];
  customer_id: number | null;
  manual_discount: number;
  note: string;
  payments: PayIn[];
  credit: number;
}

export const checkoutEndpoints = {
  settleSession: (id: number, body: SettleBody, key: string): Promise<Sent<{ bill: Bill }>> => sendOnce('POST', `/api/sessions/${id}/checkout`, body, key),
  sell: (body: SaleBody, key: string): Promise<Sent<{ bill: Bill }>> => sendOnce('POST', '/api/sales', body, key),
  payBill: (id: number, body: { payments: PayIn[]; credit: number }, key: string): Promise<Sent<{ bill: Bill }>> => sendOnce('POST', `/api/bills/${id}/pay`, body, key),
};

export interface MoneyBody {
  amount: number;
  method_id: string;
  note: string;
  bonus?: number;
}

export const customerMoney = {
  charge: (id: number, body: MoneyBody, key: string): Promise<Sent<{ customer: Customer }>> => sendOnce('POST', `/api/customers/${id}/wallet`, body, key),
  withdraw: (id: number, body: MoneyBody, key: string): Promise<Sent<{ customer: Customer }>> => sendOnce('POST', `/api/customers/${id}/wallet-withdraw`, body, key),
  settle: (id: number, body: MoneyBody, key: string): Promise<Sent<{ customer: Customer }>> => sendOnce('POST', `/api/customers/${id}/settle`, body, key),
};

export interface ExpenseBody {
  title: string;
  category: string;
  amount: number;
  method_id: string;
  note: string;
}

export interface PurchaseBody {
  qty: number;
  unit_cost: number;
  as_expense: boolean;
  method_id: string;
  note: string;
}

export interface StartBody {
  station_id: number;
  plan_id?: string;
  customer_id?: number | null;
  planned_minutes?: number | null;
  note?: string;
  [k: string]: unknown;
}

export const writes = {
  expense: (body: ExpenseBody, key: string): Promise<Sent<unknown>> => sendOnce('POST', '/api/expenses', body, key),
  purchase: (productId: number, body: PurchaseBody, key: string): Promise<Sent<unknown>> => sendOnce('POST', `/api/products/${productId}/purchase`, body, key),
  startSession: (body: StartBody, key: string): Promise<Sent<{ session: Session }>> => sendOnce('POST', '/api/sessions', body, key),
  addItems: (sessionId: number, items: SaleItem[], key: string): Promise<Sent<{ items?: Item[] }>> => sendOnce('POST', `/api/sessions/${sessionId}/items`, { items }, key),
};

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
