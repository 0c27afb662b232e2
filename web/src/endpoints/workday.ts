// The open workday, closed days, closing, and expenses.
import { del, get, post, sendOnce, type Sent } from '../api';
import type { Summary, Workday } from '../types';

export interface WorkdayNow {
  workday: Workday;
  summary: Summary;
  active_sessions: number;
}

export interface WorkdayDetail {
  workday: Workday;
  summary: Summary;
}

export interface CloseBody {
  workday_id: number;
  counted_cash: number;
  next_opening_cash: number;
  note: string;
}

export interface Expense {
  id: number;
  title: string;
  category: string;
  amount: number;
  method_id: string;
  method_name: string;
  note: string;
  created_at: number;
  workday_id: number;
  user: string;
}

export interface ExpenseBody {
  title: string;
  category: string;
  amount: number;
  method_id: string;
  note: string;
}

export const workdayApi = {
  current: (): Promise<WorkdayNow> => get('/api/workday'),
  list: (limit: number, offset: number): Promise<{ items: Workday[] }> => get('/api/workdays', { limit, offset }),
  detail: (id: number): Promise<WorkdayDetail> => get(`/api/workdays/${id}`),
  close: (body: CloseBody): Promise<{ closed: Workday; next: Workday; summary: Summary }> => post('/api/workday/close', body),
  expenses: (from: number, to: number): Promise<{ items: Expense[]; total: number }> => get('/api/expenses', { from, to }),
  addExpense: (body: ExpenseBody, key: string): Promise<Sent<unknown>> => sendOnce('POST', '/api/expenses', body, key),
  removeExpense: (id: number): Promise<unknown> => del(`/api/expenses/${id}`),
};
