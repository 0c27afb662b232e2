import { describe, expect, it } from 'vitest';
import { addCustom, addProduct, cartTotals, liveLine, readCart, saleItems, setQty, stockCheck } from '../src/screens/sale/cart';
import type { Product } from '../src/types';

const cola: Product = { id: 3, name: 'نوشابه', category_id: 1, kind: 'goods', price: 25000, stock: 2, track_stock: true, icon: '🥤' };

describe('sale cart', () => {
  it('reads unreadable stored values as an empty cart', () => {
    for (const raw of [null, '', '{', '[]', '{"lines":5}', 'null']) expect(readCart(raw)).toEqual({ lines: [], customer: null });
  });

  it('continues custom numbering after the highest restored line', () => {
    let c = readCart(JSON.stringify({ lines: [{ key: 'c7', product_id: null, name: 'x', icon: '✨', kind: 'service', unit_price: 10, qty: 1 }], customer: null }));
    c = addCustom(c, 'شارژ هدست', 15000);
    expect(c.lines.map((l) => l.key)).toEqual(['c7', 'c8']);
    expect(saleItems(c.lines)[1]).toEqual({ name: 'شارژ هدست', unit_price: 15000, qty: 1 });
  });

  it('merges taps of one product into one line and removes a line at quantity 0', () => {
    let c = addProduct(addProduct({ lines: [], customer: null }, cola), cola);
    expect(c.lines).toHaveLength(1);
    expect(saleItems(c.lines)).toEqual([{ product_id: 3, qty: 2 }]);
    c = setQty(c, 'p3', 0);
    expect(c.lines).toEqual([]);
  });

  it('shows and sells a catalogue line at the current price, a vanished product at the stored one', () => {
    const c = addProduct({ lines: [], customer: null }, cola);
    const now = [{ ...cola, price: 30000, name: 'کوکا' }];
    expect(liveLine(c.lines[0], now)).toMatchObject({ name: 'کوکا', unit_price: 30000 });
    expect(liveLine(c.lines[0], [])).toMatchObject({ name: 'نوشابه', unit_price: 25000 });
    expect(cartTotals([{ ...c.lines[0], qty: 3 }])).toEqual({ total: 75000, count: 3 });
  });

  it.each([
    // product, wanted quantity, negative stock allowed, result
    [cola, 2, false, 'ok'],
    [cola, 3, false, 'short'],
    [cola, 3, true, 'ran_out'],
    [cola, 4, true, 'ok'],
    [{ ...cola, track_stock: false }, 9, false, 'ok'],
    [{ ...cola, kind: 'service' }, 9, false, 'ok'],
  ] as const)('stock check %#', (p, want, allow, out) => {
    expect(stockCheck(p as Product, want, allow)).toBe(out);
  });
});
