// Figures, filters and order of the inventory list.
import type { Product } from '../../types';

export interface Prod extends Product {
  cost: number;
  sold: number;
}

export interface Cat {
  id: number;
  name: string;
  icon?: string;
  color?: string;
  sort?: number;
}

export const tracked = (p: Product) => p.kind === 'goods' && p.track_stock;

export function stockFigures(list: Prod[], low: number) {
  let stock = 0;
  let value = 0;
  let profit = 0;
  let lowCount = 0;
  for (const p of list) {
    profit += (p.sold || 0) * (p.price - (p.cost || 0));
    if (!tracked(p)) continue;
    const s = Math.max(0, p.stock);
    stock += s;
    value += s * (p.cost || 0);
    if (p.active !== false && p.stock <= low) lowCount++;
  }
  return { active: list.filter((p) => p.active !== false).length, all: list.length, stock, value, profit, low: lowCount };
}

export type TypeFilter = 'all' | 'goods' | 'service' | 'low' | 'inactive';

const codeOrder = new Intl.Collator('en', { numeric: true });

export function filterProducts(list: Prod[], o: { text: string; type: TypeFilter; cat: string; low: number; cats: Cat[] }): Prod[] {
  const t = o.text.trim().toLowerCase();
  const out = list.filter((p) => {
    if (t && !p.name.toLowerCase().includes(t) && !(p.code ?? '').toLowerCase().includes(t)) return false;
    if (o.type === 'goods' && p.kind !== 'goods') return false;
    if (o.type === 'service' && p.kind !== 'service') return false;
    if (o.type === 'low' && !(p.active !== false && tracked(p) && p.stock <= o.low)) return false;
    if (o.type === 'inactive' && p.active !== false) return false;
    if (o.cat === 'none') return !o.cats.some((c) => c.id === p.category_id);
    if (o.cat !== 'all' && String(p.category_id) !== o.cat) return false;
    return true;
  });
  return out.sort(
    (a, b) =>
      Number(a.active === false) - Number(b.active === false) || (a.sort ?? 0) - (b.sort ?? 0) || codeOrder.compare(a.code ?? '', b.code ?? ''),
  );
}

// New products start after the highest numeric code, or at 100.
export function nextCode(list: Product[]): string {
  let max = -1;
  for (const p of list) if (/^\d+$/.test((p.code ?? '').trim())) max = Math.max(max, Number(p.code));
  return String(max < 0 ? 100 : max + 1);
}

export interface ProductBody {
  code: string;
  name: string;
  icon: string;
  category_id: number;
  kind: string;
  price: number;
  cost: number;
  sort: number;
  track_stock: boolean;
  active: boolean;
  stock: number;
}

// The members of an edited product's form that differ from the product as
// the form opened with it; stock never (it moves only through purchases
// and corrections). The server keeps every member not sent as it stands.
export function changedFields(p: Prod, body: ProductBody): Partial<ProductBody> {
  const was: Omit<ProductBody, 'stock'> = {
    code: (p.code ?? '').trim(),
    name: p.name.trim(),
    icon: p.icon ?? '',
    category_id: p.category_id || 0,
    kind: p.kind,
    price: p.price,
    cost: p.cost || 0,
    sort: p.sort ?? 0,
    track_stock: p.kind === 'goods' && p.track_stock,
    active: p.active !== false,
  };
  const out: Partial<ProductBody> = {};
  for (const k of Object.keys(was) as (keyof typeof was)[]) {
    if (body[k] !== was[k]) (out as Record<string, unknown>)[k] = body[k];
  }
  return out;
}
