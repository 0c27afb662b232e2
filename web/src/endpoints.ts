// Typed endpoint functions for the writes that move money or stock. Each
// takes the idempotency key of the intended write (see lib/submit.ts) and
// answers with the record and whether the server had already done it.
import { sendOnce, type Sent } from './api';
import type { Bill, Customer, Item, Session } from './types';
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
