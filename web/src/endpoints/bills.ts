// Bills: the list, one bill, paying and voiding it, and counter sales.
import { get, post, sendOnce, type Sent } from '../api';
import type { Bill, Quote } from '../types';
import type { SaleItem } from './sessions';

export interface PayIn {
  method_id: string;
  amount: number;
}

export interface SaleBody {
  items: SaleItem[];
  customer_id: number | null;
  manual_discount: number;
  note: string;
  payments: PayIn[];
  credit: number;
}

export interface BillQuery {
  from: number;
  to: number;
  status: string;
  q: string;
  limit: number;
  offset: number;
}

export interface BillPage {
  items: Bill[];
  total_count: number;
  sum_total: number;
}

type BillReply = Promise<{ bill: Bill }>;

export const billsApi = {
  list: (q: BillQuery): Promise<BillPage> => get('/api/bills', { ...q }),
  get: (id: number): BillReply => get(`/api/bills/${id}`),
  void: (id: number, reason: string): BillReply => post(`/api/bills/${id}/void`, { reason }),
  pay: (id: number, body: { payments: PayIn[]; credit: number }, key: string): Promise<Sent<{ bill: Bill }>> => sendOnce('POST', `/api/bills/${id}/pay`, body, key),
  quoteSale: (body: { items: SaleItem[]; customer_id: number | null; manual_discount: number }): Promise<{ quote: Quote }> => post('/api/sales/quote', body),
  sell: (body: SaleBody, key: string): Promise<Sent<{ bill: Bill }>> => sendOnce('POST', '/api/sales', body, key),
};
