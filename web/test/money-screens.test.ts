import { describe, expect, it } from 'vitest';
import { byCategory, expenseTitle, type ExpenseRow } from '../src/screens/expenses/categories';
import { diffKind, incomeMix, methodRows } from '../src/lib/summary';
import { workdayReportHtml } from '../src/lib/workday-report';
import { closeConfirmText } from '../src/screens/workday/close-text';

describe('method rows', () => {
  it('leaves out the wallet and derives missing totals', () => {
    const rows = methodRows([
      { id: 'wallet', name: 'کیف پول', type: 'wallet', bill: 5 },
      { id: 'cash', name: 'نقدی', type: 'cash', bill: 100, wallet_charge: 20, debt_settle: 5, wallet_withdraw: 10, expenses: 30 },
      { id: 'card', name: 'کارت', type: 'card', bill: 50, total_in: 60, net: 7 },
    ]);
    expect(rows.map((r) => r.id)).toEqual(['cash', 'card']);
    expect(rows[0]).toMatchObject({ totalIn: 125, net: 85 });
    expect(rows[1]).toMatchObject({ totalIn: 60, net: 7 });
  });
});

describe('cash difference and confirmation', () => {
  it.each([
    [10, 'over'],
    [-1, 'short'],
    [0, 'even'],
  ] as const)('%d is %s', (d, k) => {
    expect(diffKind(d)).toBe(k);
  });

  it('joins sales, receipts, cash and busy stations', () => {
    const t = closeConfirmText({ sales_total: 1000, received_total: 900, expected_cash: 50_000 }, 40_000, 2);
    expect(t.split(' — ')).toEqual([
      'فروش این روز کاری: ۱,۰۰۰ تومان',
      'دریافتی: ۹۰۰ تومان',
      'موجودی مورد انتظار: ۵۰,۰۰۰ تومان',
      'شمارش شده: ۴۰,۰۰۰ تومان',
      'کسری صندوق: ۱۰,۰۰۰ تومان',
      '⚠ ۲ میز هنوز فعال است؛ این بازیها ادامه پیدا میکنند و در روز کاری بعدی حساب میشوند.',
    ]);
    expect(closeConfirmText({}, null, 0)).toBe('فروش این روز کاری: ۰ تومان — دریافتی: ۰ تومان — موجودی مورد انتظار: ۰ تومان — شمارش شده: —');
  });
});

describe('income mix', () => {
  it('keeps only positive parts', () => {
    expect(incomeMix({ game_exact: 10, buffet_amount: 0, service_amount: 3, rounding: -2 }).map((p) => p.value)).toEqual([10, 3]);
  });
});

describe('expenses', () => {
  it('sends the category as the title when the title is blank', () => {
    expect(expenseTitle('  ', 'قبوض')).toBe('قبوض');
    expect(expenseTitle(' برق ', 'قبوض')).toBe('برق');
  });

  it('totals by category, largest first', () => {
    const e = (category: string, amount: number) => ({ category, amount }) as ExpenseRow;
    expect(byCategory([e('قبوض', 5), e('اجاره', 10), e('قبوض', 7), e('', 1)])).toEqual([
      { name: 'قبوض', total: 12 },
      { name: 'اجاره', total: 10 },
      { name: 'سایر', total: 1 },
    ]);
  });
});

describe('workday report', () => {
  const base = { shopName: 'کافه <b>', summary: { sales_total: 1000, expected_cash: 500 }, paper: '80mm' as const, printedAt: Date.now() };

  it('escapes outside text and shows the stored difference of a closed day', () => {
    const html = workdayReportHtml({
      ...base,
      workday: { opened_at: 1, closed_at: 2, counted_cash: 400, diff: -100, note: 'یادداشت <script>' },
    });
    expect(html).toContain('کافه &lt;b&gt;');
    expect(html).toContain('یادداشت &lt;script&gt;');
    expect(html).not.toContain('<script>');
    expect(html).toMatch(/کسری صندوق<\/td><td class="num">۱۰۰ تومان/);
  });

  it('leaves the cash out of the range report and adds the caller tables', () => {
    const html = workdayReportHtml({ ...base, paper: 'A4', withCash: false, title: 'گزارش مالی', extra: [{ title: 'روزانه', head: ['تاریخ'], rows: [['x']] }] });
    expect(html).not.toContain('صندوق نقدی');
    expect(html).toContain('<h3>روزانه</h3>');
    expect(html).toContain('گزارش مالی');
  });
});
