// The counter-sale cart: kept in the tab's session storage so that it
// survives page changes and reloads of the same tab. Catalogue lines show
// the product as the catalogue has it now; the stored name and price are
// used only for products that no longer exist.
import type { SaleItem } from '../../checkout/checkout-link';
import type { CustomerLite, Product } from '../../types';

export const cartKey = 'zv_sale_cart_v1';

export interface CartLine {
  key: string; // "p" + product id, or "c" + a running number
  product_id: number | null;
  name: string;
  icon: string;
  kind: string;
  unit_price: number;
  qty: number;
}

export interface Cart {
  lines: CartLine[];
  customer: CustomerLite | null;
}

export const emptyCart = (): Cart => ({ lines: [], customer: null });

const isNum = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

// The stored cart, or an empty one when the value is missing or unreadable.
export function readCart(raw: string | null): Cart {
  if (!raw) return emptyCart();
  try {
    const v = JSON.parse(raw);
    if (!v || !Array.isArray(v.lines)) return emptyCart();
    const lines: CartLine[] = [];
    for (const l of v.lines) {
      if (!l || typeof l.key !== 'string' || !isNum(l.qty) || l.qty <= 0 || !isNum(l.unit_price)) continue;
      if (!/^[pc]\d+$/.test(l.key)) continue;
      lines.push({
        key: l.key,
        product_id: isNum(l.product_id) ? l.product_id : null,
        name: String(l.name ?? ''),
        icon: String(l.icon ?? ''),
        kind: String(l.kind ?? 'goods'),
        unit_price: l.unit_price,
        qty: Math.round(l.qty),
      });
    }
    const c = v.customer;
    return { lines, customer: c && typeof c === 'object' && isNum(c.id) ? c : null };
  } catch {
    return emptyCart();
  }
}

// The number the next custom line takes: after the highest one in the cart.
export function nextCustomNumber(cart: Cart): number {
  let n = 0;
  for (const l of cart.lines) if (l.key.startsWith('c')) n = Math.max(n, Number(l.key.slice(1)));
  return n + 1;
}

// A line as shown and sold: catalogue lines take the product's current
// name, icon, kind and price.
export function liveLine(l: CartLine, products: Product[]): CartLine {
  if (l.product_id === null) return l;
  const p = products.find((x) => x.id === l.product_id);
  if (!p) return l;
  return { ...l, name: p.name, icon: p.icon || l.icon, kind: p.kind, unit_price: p.price };
}

export function cartTotals(lines: CartLine[]): { total: number; count: number } {
  let total = 0;
  let count = 0;
  for (const l of lines) {
    total += l.qty * l.unit_price;
    count += l.qty;
  }
  return { total, count };
}

export function saleItems(lines: CartLine[]): SaleItem[] {
  return lines.map((l) =>
    l.product_id !== null ? { product_id: l.product_id, qty: l.qty } : { name: l.name, unit_price: l.unit_price, qty: l.qty },
  );
}

export type StockCheck = 'ok' | 'short' | 'ran_out';

// Whether a tracked good can go to quantity `want`: "short" refuses (no
// negative stock), "ran_out" allows with a notice (the first unit beyond
// the stock).
export function stockCheck(p: Product | undefined, want: number, allowNegative: boolean): StockCheck {
  if (!p || p.kind !== 'goods' || !p.track_stock || want <= p.stock) return 'ok';
  if (!allowNegative) return 'short';
  return want === p.stock + 1 ? 'ran_out' : 'ok';
}

export function addProduct(cart: Cart, p: Product): Cart {
  const key = `p${p.id}`;
  const has = cart.lines.some((l) => l.key === key);
  const lines = has
    ? cart.lines.map((l) => (l.key === key ? { ...l, qty: l.qty + 1 } : l))
    : [...cart.lines, { key, product_id: p.id, name: p.name, icon: p.icon || '', kind: p.kind, unit_price: p.price, qty: 1 }];
  return { ...cart, lines };
}

export function addCustom(cart: Cart, name: string, price: number): Cart {
  const line: CartLine = { key: `c${nextCustomNumber(cart)}`, product_id: null, name, icon: '✨', kind: 'service', unit_price: price, qty: 1 };
  return { ...cart, lines: [...cart.lines, line] };
}

export function setQty(cart: Cart, key: string, qty: number): Cart {
  const lines = qty <= 0 ? cart.lines.filter((l) => l.key !== key) : cart.lines.map((l) => (l.key === key ? { ...l, qty } : l));
  return { ...cart, lines };
}
