// Customers: search and lookup, the record, its wallet and debt, the debts list.
import { del, get, post, put, sendOnce, type Sent } from '../api';
import type { Bill, Customer, LedgerEntry } from '../types';

export interface CustomerBody {
  phone: string;
  name: string;
  discount_percent: number;
  note: string;
}

export interface MoneyBody {
  amount: number;
  method_id: string;
  note: string;
  bonus?: number;
}

export interface CustomerDetail {
  customer: Customer;
  bills: Bill[];
  ledger: LedgerEntry[];
}

export interface Debts {
  total: number;
  count: number;
  items: Customer[];
}

type CustomerReply = Promise<{ customer: Customer }>;
type MoneyReply = Promise<Sent<{ customer: Customer }>>;

export const customersApi = {
  search: (params: { q: string; sort?: string; limit: number }): Promise<{ items: Customer[] }> => get('/api/customers', params),
  lookup: (phone: string): Promise<{ customer: Customer | null }> => get('/api/customers/lookup', { phone }),
  detail: (id: number): Promise<CustomerDetail> => get(`/api/customers/${id}`),
  create: (body: Partial<CustomerBody>): CustomerReply => post('/api/customers', body),
  update: (id: number, body: Partial<CustomerBody>): CustomerReply => put(`/api/customers/${id}`, body),
  remove: (id: number): Promise<unknown> => del(`/api/customers/${id}`),
  charge: (id: number, body: MoneyBody, key: string): MoneyReply => sendOnce('POST', `/api/customers/${id}/wallet`, body, key),
  withdraw: (id: number, body: MoneyBody, key: string): MoneyReply => sendOnce('POST', `/api/customers/${id}/wallet-withdraw`, body, key),
  settle: (id: number, body: MoneyBody, key: string): MoneyReply => sendOnce('POST', `/api/customers/${id}/settle`, body, key),
  debts: (): Promise<Debts> => get('/api/debts'),
};
