import { describe, expect, it } from 'vitest';
import {
  bulkNames,
  checkPayment,
  checkUser,
  draftOf,
  dropped,
  fileSize,
  hm,
  loginBlocker,
  moved,
  normalize,
  pinDigits,
  restorableName,
  sampleBill,
  toggleDay,
  type UserRow,
} from '../src/screens/settings/logic';

const fa = (s: string) => s.replace(/\d/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[Number(d)]);

describe('drafts', () => {
  it('lays saved keys over the defaults and copies them', () => {
    const saved = { billing: { free_minutes: 5, extra: 1 } };
    const d = draftOf(saved, ['billing', 'print']);
    expect(d.billing.free_minutes).toBe(5);
    expect(d.billing.amount_step).toBe(1000);
    expect(d.billing.extra).toBe(1);
    expect(d.print).toEqual({ auto_print: false, paper: '80mm' });
    d.billing.free_minutes = 9;
    expect(saved.billing.free_minutes).toBe(5);
  });

  it.each([
    [50, 30],
    [1, 2],
    [7.6, 8],
    ['x', 2],
  ])('poll interval %s is stored as %s', (given, want) => {
    expect(normalize({ general: { poll_seconds: given } }).general.poll_seconds).toBe(want);
  });

  it.each([
    [0, 1],
    [400, 365],
    [12.4, 12],
  ])('backups kept %s is stored as %s', (given, want) => {
    expect(normalize({ backup: { keep: given } }).backup.keep).toBe(want);
  });

  it('moves the default payment method to the first enabled one', () => {
    const methods = [
      { id: 'cash', name: 'نقدی', type: 'cash', enabled: false },
      { id: 'pos1', name: 'کارت', type: 'card', enabled: true },
    ];
    expect(normalize({ payment: { default_method: 'cash', methods } }).payment.default_method).toBe('pos1');
    expect(normalize({ payment: { default_method: 'gone', methods: [] } }).payment.default_method).toBe('cash');
  });
});

describe('checks before saving', () => {
  it.each([
    [[{ id: 'cash', name: 'نقدی', type: 'cash', enabled: false }], 'حداقل یک روش پرداخت باید فعال باشد'],
    [
      [
        { id: 'cash', name: 'نقدی', type: 'cash', enabled: true },
        { id: 'm1', name: '  ', type: 'card', enabled: false },
      ],
      'نام همه روشهای پرداخت را وارد کنید',
    ],
    [[{ id: 'cash', name: 'نقدی', type: 'cash', enabled: true }], null],
  ])('payment %#', (methods, want) => {
    expect(checkPayment({ payment: { methods } })).toBe(want);
  });

  it.each([
    [{ name: ' ', pin: '1234' }, false, 'نام کاربر را وارد کنید'],
    [{ name: 'علی', pin: '123' }, false, 'رمز باید ۴ تا ۸ رقم باشد'],
    [{ name: 'علی', pin: '' }, true, 'برای کاربر جدید یک رمز عددی تعیین کنید'],
    [{ name: 'علی', pin: '' }, false, null],
    [{ name: 'علی', pin: '12345678' }, true, null],
  ])('user %o new=%s', (u, isNew, want) => {
    expect(checkUser(u, isNew)).toBe(want);
  });

  it.each([
    ['۱۲۳۴', '1234'],
    ['١٢a3-4', '1234'],
    ['1234567890', '12345678'],
  ])('PIN typed as %s keeps %s', (typed, want) => {
    expect(pinDigits(typed)).toBe(want);
  });

  const u = (id: number, name: string, role: string, has_pin: boolean, active = true): UserRow => ({ id, name, role, has_pin, active });
  it('names what keeps login from being required', () => {
    expect(loginBlocker([u(1, 'مدیر', 'admin', false)])?.message).toBe('برای فعال کردن ورود، ابتدا حداقل یک «مدیر» فعال با رمز بسازید');
    expect(loginBlocker([u(1, 'مدیر', 'admin', true), u(2, 'سارا', 'operator', false), u(3, 'رضا', 'operator', false), u(4, 'قدیمی', 'operator', false, false)])).toEqual({
      message: 'ابتدا برای این کاربران رمز تعیین کنید یا غیرفعالشان کنید: سارا، رضا',
      lifetime: 6000,
    });
    expect(loginBlocker([u(1, 'مدیر', 'admin', true)])).toBeNull();
  });
});

describe('sample calculator', () => {
  const rules = { free_minutes: 2, time_step: 0, time_mode: 'up', min_minutes: 0, min_amount: 0, amount_step: 1000, amount_mode: 'up', round_target: 'game' };
  it.each([
    ['under the free minutes', rules, 1, 80000, 1333, 0],
    ['exact with amount rounding', rules, 70, 80000, 93333, 94000],
    ['time step up', { ...rules, time_step: 15 }, 70, 80000, 93333, 100000],
    ['time step down', { ...rules, time_step: 15, time_mode: 'down' }, 70, 80000, 93333, 80000],
    ['time step nearest', { ...rules, time_step: 15, time_mode: 'nearest', amount_step: 0 }, 70, 60000, 70000, 75000],
    ['minimum time', { ...rules, min_minutes: 30, amount_step: 0 }, 10, 60000, 10000, 30000],
    ['minimum amount', { ...rules, min_amount: 50000, amount_step: 0 }, 25, 60000, 25000, 50000],
    ['amount step down', { ...rules, amount_step: 5000, amount_mode: 'down' }, 47, 80000, 62667, 60000],
  ])('%s', (_, b, minutes, price, exact, final) => {
    const r = sampleBill(b, minutes, price);
    expect([r.exact, r.final]).toEqual([exact, final]);
  });

  it('marks rounding on the whole bill', () => {
    expect(sampleBill({ ...rules, round_target: 'total' }, 70, 80000).steps.map((s) => s.key)).toEqual(['amount_total']);
  });
});

describe('stations and windows', () => {
  it('names stations made together', () => {
    expect(bulkNames(' PS5 ', 3, 5, fa)).toEqual(['PS5 ۳', 'PS5 ۴', 'PS5 ۵', 'PS5 ۶', 'PS5 ۷']);
  });

  it.each([
    [[1, 2, 3], 0, 1, [2, 1, 3]],
    [[1, 2, 3], 2, 1, [1, 2, 3]],
    [[1, 2, 3], 0, -1, [1, 2, 3]],
  ] as const)('moves %o at %i by %i', (ids, i, by, want) => {
    expect(moved([...ids], i, by)).toEqual(want);
  });

  it.each([
    ['22:00', 1320],
    ['4:30', 270],
    ['24:00', 1440],
    ['25:00', null],
    ['12:60', null],
    ['1200', null],
  ])('time of day %s is %s minutes', (text, want) => {
    expect(hm(text)).toBe(want);
  });

  it('drops a dragged station at its new place', () => {
    expect(dropped([1, 2, 3, 4], 0, 2)).toEqual([2, 3, 1, 4]);
    expect(dropped([1, 2, 3, 4], 3, 0)).toEqual([4, 1, 2, 3]);
  });

  it('stores all seven days as every day', () => {
    let days: number[] = [];
    days = toggleDay(days, 5);
    expect(days).toEqual([5]);
    for (const d of [6, 0, 1, 2, 3]) days = toggleDay(days, d);
    expect(days).toEqual([6, 0, 1, 2, 3, 5]);
    expect(toggleDay(days, 4)).toEqual([]);
    expect(toggleDay(days, 5)).toEqual([6, 0, 1, 2, 3]);
    expect(toggleDay([3], 'all')).toEqual([]);
  });
});

describe('backups', () => {
  it.each([
    [500, 'B', '۵۰۰ B'],
    [2048, 'KB', '۲ KB'],
    [3 * 1048576 + 200000, 'MB', '۳.۲ MB'],
  ])('%i bytes in %s', (n, _, want) => {
    expect(fileSize(n, fa)).toBe(want);
  });

  it.each([
    ['zarvo.db', true],
    ['Old.SQLITE3', true],
    ['x.sqlite', true],
    ['backup.txt', false],
    ['db', false],
  ])('%s can be restored: %s', (name, ok) => {
    expect(restorableName(name)).toBe(ok);
  });
});
