// The running sessions: reading and quoting one, starting it, its changes,
// its items and its checkout.
import { del, get, post, put, sendOnce, type Sent } from '../api';
import type { Bill, Item, Quote, Session } from '../types';
import type { PayIn } from './bills';

// A catalogue line or a free-text line, as a sale or a session takes it.
export type SaleItem = { product_id: number; qty: number } | { name: string; unit_price: number; qty: number };

export interface StartBody {
  station_id: number;
  plan_id?: string;
  customer_id?: number | null;
  planned_minutes?: number | null;
  note?: string;
  started_at?: number;
  // A new customer made with the session.
  phone?: string;
  name?: string;
  // Start all the same though it runs into a reservation; the waiting-list
  // entry this start seats.
  confirm?: boolean;
  waitlist_id?: number;
}

export interface SettleBody {
  end_at: number;
  manual_discount: number;
  note: string;
  payments: PayIn[];
  credit: number;
}

type SessionReply = Promise<{ session: Session }>;

const url = (id: number, tail = '') => `/api/sessions/${id}${tail}`;

export const sessionsApi = {
  get: (id: number): SessionReply => get(url(id)),
  quote: (id: number, endAt: number, manualDiscount: number): Promise<{ quote: Quote }> => get(url(id, '/quote'), { end_at: endAt, manual_discount: manualDiscount }),
  start: (body: StartBody, key: string): Promise<Sent<{ session: Session }>> => sendOnce('POST', '/api/sessions', body, key),
  pause: (id: number): SessionReply => post(url(id, '/pause')),
  resume: (id: number): SessionReply => post(url(id, '/resume')),
  plan: (id: number, planId: string): SessionReply => post(url(id, '/plan'), { plan_id: planId }),
  transfer: (id: number, stationId: number): SessionReply => post(url(id, '/transfer'), { station_id: stationId }),
  startTime: (id: number, startedAt: number): SessionReply => post(url(id, '/start-time'), { started_at: startedAt }),
  countdown: (id: number, minutes: number | null): SessionReply => post(url(id, '/countdown'), { planned_minutes: minutes }),
  customer: (id: number, customerId: number | null): SessionReply => post(url(id, '/customer'), { customer_id: customerId }),
  note: (id: number, note: string): SessionReply => post(url(id, '/note'), { note }),
  cancel: (id: number, reason: string): SessionReply => post(url(id, '/cancel'), { reason }),
  // Items under an idempotency key (buffet taps), or once (a custom item).
  addItems: (id: number, items: SaleItem[], key: string): Promise<Sent<{ items?: Item[] }>> => sendOnce('POST', url(id, '/items'), { items }, key),
  addItem: (id: number, item: SaleItem): Promise<unknown> => post(url(id, '/items'), { items: [item] }),
  setItemQty: (id: number, itemId: number, qty: number): Promise<unknown> => put(url(id, `/items/${itemId}`), { qty }),
  removeItem: (id: number, itemId: number): Promise<unknown> => del(url(id, `/items/${itemId}`)),
  checkout: (id: number, body: SettleBody, key: string): Promise<Sent<{ bill: Bill }>> => sendOnce('POST', url(id, '/checkout'), body, key),
};
