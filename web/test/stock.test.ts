import { describe, expect, it } from 'vitest';
import { changedFields, filterProducts, nextCode, stockFigures, type Prod, type ProductBody } from '../src/screens/inventory/stock';

const p = (id: number, o: Partial<Prod>): Prod => ({ id, name: `p${id}`, code: String(id), category_id: 0, kind: 'goods', price: 100, cost: 60, stock: 10, track_stock: true, active: true, sort: 0, sold: 0, ...o });

describe('inventory figures and filters', () => {
  const list = [
    p(1, { stock: 3, sold: 2 }),
    p(2, { stock: -4, cost: 50 }),
    p(3, { kind: 'service', track_stock: false, stock: 0, price: 30, cost: 0, sold: 5 }),
    p(4, { active: false, stock: 1, code: '12' }),
    p(5, { track_stock: false, stock: 99, code: '9', category_id: 7 }),
  ];

  it('sums stock and value over tracked goods, never below zero, and counts active low ones', () => {
    expect(stockFigures(list, 5)).toEqual({ active: 4, all: 5, stock: 4, value: 4 * 60, profit: 2 * 40 + 5 * 30, low: 2 });
  });

  it.each([
    ['all', 'all', '', [1, 2, 3, 5, 4]],
    ['low', 'all', '', [1, 2]],
    ['inactive', 'all', '', [4]],
    ['service', 'all', '', [3]],
    ['all', '7', '', [5]],
    ['all', 'none', '', [1, 2, 3, 4]],
    ['all', 'all', 'P2', [2]],
  ] as const)('type %s, category %s, text %s', (type, cat, text, ids) => {
    const out = filterProducts(list, { text, type, cat, low: 5, cats: [{ id: 7, name: 'x' }] });
    expect(out.map((x) => x.id)).toEqual(ids);
  });

  it('orders codes numerically and starts new codes after the highest number', () => {
    const out = filterProducts([p(1, { code: '100' }), p(2, { code: '9' }), p(3, { code: '20' })], { text: '', type: 'all', cat: 'all', low: 5, cats: [] });
    expect(out.map((x) => x.code)).toEqual(['9', '20', '100']);
    expect(nextCode([])).toBe('100');
    expect(nextCode([p(1, { code: '104' }), p(2, { code: 'A7' })])).toBe('105');
  });
});

describe('the product editor sends only what changed', () => {
  const prod = p(7, { code: '107', name: 'نوشابه', icon: '🥤', cost: 12000, sort: 3 });
  const form: ProductBody = { code: '107', name: 'نوشابه', icon: '🥤', category_id: 0, kind: 'goods', price: 100, cost: 12000, sort: 3, track_stock: true, active: true, stock: 99 };
  it.each([
    ['nothing changed (stock is never sent)', {}, {}],
    ['the price', { price: 150 }, { price: 150 }],
    ['the name and the order', { name: 'دوغ', sort: 4 }, { name: 'دوغ', sort: 4 }],
    ['deactivated', { active: false }, { active: false }],
    ['the cost typed by the operator', { cost: 13000 }, { cost: 13000 }],
  ] as [string, Partial<ProductBody>, Partial<ProductBody>][])('%s', (_name, edit, want) => {
    expect(changedFields(prod, { ...form, ...edit })).toEqual(want);
  });
});
