import { describe, expect, it } from 'vitest';
import {
  canSubmitSplit,
  cashPart,
  changeOf,
  creditFill,
  discountBase,
  isStale,
  leftOf,
  leftState,
  manualDiscount,
  paymentsOf,
  restFor,
  submitRefusal,
  walletFill,
} from '../src/checkout/checkout-calc';

const quote = { game_amount: 100_000, buffet_amount: 50_000, service_amount: 0, customer_discount: 10_000, total: 140_000 };

describe('manual discount', () => {
  it.each([
    // name, mode, kind, value, quote, expected
    ['10 % of game 100 000 + buffet 50 000 − customer 10 000', 'session', 'percent', 10, quote, 14_000],
    ['percent above 100 is clamped', 'direct', 'percent', 150, quote, 140_000],
    ['negative percent is 0', 'direct', 'percent', -5, quote, 0],
    ['amount within the base', 'session', 'amount', 20_000, quote, 20_000],
    ['amount larger than the base is cut to it', 'session', 'amount', 500_000, quote, 140_000],
    ['negative amount is 0', 'session', 'amount', -1, quote, 0],
    ['no cap while the base is 0', 'direct', 'amount', 5000, { total: 0 }, 5000],
    ['bill mode never discounts', 'bill', 'amount', 5000, quote, 0],
    ['customer discount above the goods: base 0', 'direct', 'percent', 50, { buffet_amount: 1000, customer_discount: 3000 }, 0],
  ] as const)('%s', (_n, mode, kind, value, q, want) => {
    expect(manualDiscount(mode, kind, value, discountBase(q))).toBe(want);
  });
});

describe('stale quote', () => {
  it.each([
    ['no quote yet', null, { discount: 0, customerId: 0 }, true],
    ['same discount and customer', { discount: 500, customerId: 3 }, { discount: 500, customerId: 3 }, false],
    ['discount changed', { discount: 500, customerId: 3 }, { discount: 600, customerId: 3 }, true],
    ['customer cleared', { discount: 0, customerId: 3 }, { discount: 0, customerId: 0 }, true],
  ] as const)('%s', (_n, quoted, now, want) => {
    expect(isStale(quoted, now)).toBe(want);
  });
});

describe('left, change and fills', () => {
  it('quick layout: 200 000 handed in for 185 000 due gives change 15 000', () => {
    expect(changeOf(200_000, cashPart('quick', {}, ['cash'], 185_000))).toBe(15_000);
  });
  it('split layout: only cash methods count as handed over; short shows negative', () => {
    const amounts = { cash: 50_000, pos1: 30_000, wallet: 20_000 };
    expect(cashPart('split', amounts, ['cash'], 100_000)).toBe(50_000);
    expect(changeOf(40_000, 50_000)).toBe(-10_000);
  });
  it.each([
    // due, amounts, credit, left, state
    [100_000, { cash: 60_000, wallet: 40_000 }, 0, 0, 'done'],
    [100_000, { cash: 60_000 }, 10_000, 30_000, 'short'],
    [100_000, { cash: 90_000, pos1: 20_000 }, 0, -10_000, 'over'],
  ] as const)('due %d with %o and credit %d leaves %d', (due, amounts, credit, left, state) => {
    const l = leftOf(due, Object.values(amounts).reduce((a, b) => a + b, 0), credit);
    expect(l).toBe(left);
    expect(leftState(l)).toBe(state);
  });
  it('the rest button fills what the others and the credit leave, never below 0', () => {
    expect(restFor(100_000, { cash: 30_000, pos1: 10_000 }, 'pos1', 20_000)).toBe(50_000);
    expect(restFor(100_000, { cash: 130_000 }, 'pos1', 0)).toBe(0);
  });
  it('the wallet fill stops at the balance; credit fills what is not entered', () => {
    expect(walletFill(100_000, { cash: 20_000 }, 0, 30_000)).toBe(30_000);
    expect(walletFill(100_000, { cash: 90_000 }, 0, 30_000)).toBe(10_000);
    expect(creditFill(100_000, 70_000)).toBe(30_000);
    expect(creditFill(100_000, 120_000)).toBe(0);
  });
  it('only positive entries become payments', () => {
    expect(paymentsOf({ cash: 1000, pos1: 0, wallet: 500 })).toEqual([
      { method_id: 'cash', amount: 1000 },
      { method_id: 'wallet', amount: 500 },
    ]);
  });
});

describe('split submit button', () => {
  it.each([
    // name, stale, left, entered, credit, allowUnpaid, enabled
    ['complete', false, 0, 100, 0, false, true],
    ['stale quote', true, 0, 100, 0, true, false],
    ['over the bill', false, -1, 101, 0, true, false],
    ['remainder with unpaid allowed', false, 50, 50, 0, true, true],
    ['remainder without unpaid', false, 50, 50, 0, false, false],
    ['nothing entered, unpaid allowed', false, 100, 0, 0, true, true],
    ['nothing entered, unpaid not allowed', false, 100, 0, 0, false, false],
    ['all on credit', false, 0, 0, 100, false, true],
  ] as const)('%s', (_n, stale, left, entered, credit, unpaid, want) => {
    expect(canSubmitSplit(stale, left, entered, credit, unpaid)).toBe(want);
  });
});

describe('checks before a submit', () => {
  const base = { payments: [], credit: 0, hasCustomer: true, walletBalance: 50_000, due: 100_000, allowUnpaid: true };
  it.each([
    ['credit without a customer opens the picker', { credit: 10_000, hasCustomer: false }, 'need-customer', 'برای ثبت نسیه ابتدا مشتری را انتخاب کنید'],
    ['wallet without a customer', { hasCustomer: false, payments: [{ method_id: 'wallet', amount: 10 }] }, 'error', 'موجودی کیف پول مشتری کافی نیست'],
    ['wallet above the balance', { payments: [{ method_id: 'wallet', amount: 60_000 }] }, 'error', 'موجودی کیف پول مشتری کافی نیست'],
    ['overpayment', { payments: [{ method_id: 'cash', amount: 90_000 }], credit: 20_000 }, 'error', 'مبلغ پرداختی بیشتر از مبلغ فاکتور است'],
    ['underpayment without unpaid', { allowUnpaid: false, payments: [{ method_id: 'cash', amount: 90_000 }] }, 'error', 'مبلغ پرداختی کمتر از مبلغ فاکتور است'],
    ['underpayment with unpaid allowed', { payments: [{ method_id: 'cash', amount: 90_000 }] }, null, null],
    ['cash, wallet and credit cover it', { payments: [{ method_id: 'cash', amount: 40_000 }, { method_id: 'wallet', amount: 50_000 }], credit: 10_000 }, null, null],
    ['nothing due, nothing paid', { due: 0, allowUnpaid: false }, null, null],
  ] as const)('%s', (_n, over, kind, message) => {
    const r = submitRefusal({ ...base, ...over } as never);
    expect(r?.kind ?? null).toBe(kind);
    expect(r?.message ?? null).toBe(message);
  });
});
