import { describe, expect, it } from 'vitest';
import { receiptHtml } from '../src/checkout/receipt';
import { number } from '../src/lib/format';

const at = Date.UTC(2025, 0, 1, 12, 0);
const session = {
  id: 12,
  number: 12,
  type: 'session',
  station_name: 'PS5 <1>',
  customer: { id: 3, name: 'رضا <script>', phone: '0912' },
  started_at: at - 3_600_000,
  ended_at: at,
  created_at: at,
  played_seconds: 3600,
  billed_minutes: 60,
  game_amount: 100_000,
  buffet_amount: 20_000,
  service_amount: 0,
  discount: 5000,
  round_adjust: 0,
  total: 115_000,
  paid: 100_000,
  credit: 0,
  due: 15_000,
  status: 'open',
  note: 'یادداشت & "نقل"',
  user: 'مدیر',
  lines: [
    { station_name: 'PS5 ۱', plan_label: '۲ دسته', seconds: 1800, special_seconds: 600, amount: 50_000 },
    { station_name: 'PS5 ۲', plan_label: '۲ دسته', seconds: 1800, special_seconds: 0, amount: 50_000 },
  ],
  items: [{ name: 'کیک <b>', qty: 2, unit_price: 10_000, total: 20_000 }],
  payments: [{ id: 1, method_id: 'cash', method_name: 'نقدی', amount: 100_000 }],
};
const settings = { general: { shop_name: 'گیم <i>', phone: '021', receipt_footer: '' } };

describe('receipt', () => {
  const html = receiptHtml(session, settings, '80mm', at);

  it('escapes every text from outside', () => {
    for (const raw of ['<script>', '<1>', '<b>', '<i>']) expect(html).not.toContain(raw);
    expect(html).toContain('رضا &lt;script&gt;');
    expect(html).toContain('یادداشت &amp; &quot;نقل&quot;');
  });

  it('shows the session rows, the lines with their stations, and only the non-zero totals', () => {
    for (const want of ['ایستگاه', 'شروع / پایان', 'مدت بازی', 'زمان محاسبهشده', 'صندوقدار', 'شامل ساعات ویژه', 'PS5 ۲', 'بوفه و خدمات', 'مانده پرداختنشده', 'توضیحات', 'ممنون از حضورتان', 'زاروو'])
      expect(html).toContain(want);
    expect(html).not.toContain('خدمات ویژه');
    expect(html).not.toContain('گرد کردن');
    expect(html).not.toContain('باطل شده');
  });

  it('marks a void bill and names a direct sale', () => {
    const d = receiptHtml({ ...session, type: 'direct', status: 'void', lines: [], customer: null, due: 0 }, {}, '80mm', at);
    expect(d).toContain('باطل شده');
    expect(d).toContain('فروش مستقیم بوفه');
    expect(d).toContain('گیمنت');
    expect(d).not.toContain('ایستگاه');
    expect(d).not.toContain('مشتری');
  });

  it('lists the money a void bill handed back, by method, escaped', () => {
    const refunds = [
      { id: 7, method_id: 'cash', method_name: 'نقدی <x>', amount: -40_000, created_at: at + 86_400_000, user: 'مدیر' },
      { id: 8, method_id: 'card', method_name: '', amount: -60_000, created_at: at + 86_400_000, user: 'مدیر' },
    ];
    const h = receiptHtml({ ...session, status: 'void', refunds }, settings, '80mm', at);
    const part = h.slice(h.indexOf('بازگشت وجه'));
    expect(h).toContain('<h2>بازگشت وجه</h2>');
    for (const want of ['نقدی &lt;x&gt;', 'card', number(-40_000), number(-60_000)]) expect(part).toContain(want);
    expect(html).not.toContain('بازگشت وجه');
  });

  it.each([
    // paper, shop name, table text, grand total (px)
    ['A4', 26, 12, 21],
    ['80mm', 18, 12, 21],
    ['58mm', 18, 10.5, 17],
  ] as const)('%s font sizes', (paper, shop, text, total) => {
    const h = receiptHtml(session, settings, paper, at);
    expect(h).toContain(`.rc h1{font-size:${shop}px`);
    expect(h).toContain(`.rc table{width:100%;border-collapse:collapse;font-size:${text}px}`);
    expect(h).toMatch(new RegExp(`\\.rc \\.rc-total\\{[^}]*font-size:${total}px`));
  });
});
