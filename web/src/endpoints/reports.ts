// The period report and its CSV export.
import { get, queryString } from '../api';
import type { Summary } from '../types';

export interface Day {
  date: string;
  sales?: number;
  game?: number;
  buffet?: number;
  service?: number;
  received?: number;
  expenses?: number;
  sessions?: number;
}

export interface StationAgg {
  station_id: number;
  name: string;
  kind: string;
  sessions: number;
  seconds: number;
  revenue: number;
}

export interface ProdAgg {
  product_id: number;
  name: string;
  icon: string;
  kind: string;
  qty: number;
  revenue: number;
  profit: number;
}

export interface CustAgg {
  id: number;
  name: string;
  phone: string;
  visits: number;
  spent: number;
}

export interface PlanAgg {
  label: string;
  seconds: number;
  amount: number;
}

export interface Report {
  summary: Summary;
  daily: Day[];
  stations: StationAgg[];
  products: ProdAgg[];
  hourly: number[][];
  customers: CustAgg[];
  plans: PlanAgg[];
  // Per local day of the bookings' start (date "YYYY-MM-DD"): every booking,
  // and those that arrived, did not come, or were cancelled.
  reservations?: { date: string; booked: number; arrived: number; no_show: number; cancelled: number }[];
  from: number;
  to: number;
}

export const reportsApi = {
  report: (from: number, to: number): Promise<Report> => get('/api/reports', { from, to }),
  // A download link: the browser fetches the file itself.
  exportUrl: (kind: string, from: number, to: number): string => `/api/reports/export${queryString({ kind, from, to })}`,
};
