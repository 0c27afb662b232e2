// The catalogue an administrator edits: products with their stock,
// categories, stations and tariffs. Replies are read again through the
// bootstrap, so these answer with what the server sent, unread.
import { del, get, post, put, sendOnce, type Sent } from '../api';

export interface StockMove {
  id: number;
  qty: number;
  unit_cost: number;
  reason: string;
  ref_id: number;
  note: string;
  created_at: number;
  user: string;
}

export interface PurchaseBody {
  qty: number;
  unit_cost: number;
  as_expense: boolean;
  method_id: string;
  note: string;
}

export interface CategoryBody {
  name: string;
  icon: string;
  color: string;
  sort: number;
}

export interface StationBody {
  name: string;
  kind: string;
  tariff_id: number;
  note: string;
  active: boolean;
  color: string;
  sort?: number;
}

type Body = Record<string, unknown>;
type Done = Promise<unknown>;

// POST to create (no id), PUT to change.
const save = (path: string, id: number | null | undefined, body: unknown): Done => (id ? put(`${path}/${id}`, body) : post(path, body));

export const catalogApi = {
  saveProduct: (id: number | null, body: Body): Done => save('/api/products', id, body),
  removeProduct: (id: number): Done => del(`/api/products/${id}`),
  adjustStock: (id: number, stock: number, note: string): Done => post(`/api/products/${id}/adjust`, { stock, note }),
  purchase: (id: number, body: PurchaseBody, key: string): Promise<Sent<unknown>> => sendOnce('POST', `/api/products/${id}/purchase`, body, key),
  moves: (id: number): Promise<{ items: StockMove[] }> => get(`/api/products/${id}/moves`),
  saveCategory: (id: number | null, body: CategoryBody): Done => save('/api/categories', id, body),
  removeCategory: (id: number): Done => del(`/api/categories/${id}`),
  saveStation: (id: number | null, body: StationBody): Done => save('/api/stations', id, body),
  reorderStations: (ids: number[]): Done => post('/api/stations/reorder', { ids }),
  removeStation: (id: number): Done => del(`/api/stations/${id}`),
  saveTariff: (id: number | null, body: Body): Done => save('/api/tariffs', id, body),
  removeTariff: (id: number): Done => del(`/api/tariffs/${id}`),
};
