// The text of the closing confirmation.
import { digits, money } from '../../lib/format';
import { n } from '../../lib/summary';
import type { Summary } from '../../types';

export function closeConfirmText(s: Summary, counted: number | null, busy: number): string {
  const parts = [`فروش این روز کاری: ${money(s.sales_total)}`, `دریافتی: ${money(s.received_total)}`];
  const expected = n(s.expected_cash);
  parts.push(`موجودی مورد انتظار: ${money(expected)}`);
  parts.push(`شمارش شده: ${counted === null ? '—' : money(counted)}`);
  if (counted !== null) {
    const d = counted - expected;
    parts.push(d === 0 ? 'صندوق تراز است ✓' : `${d > 0 ? 'اضافه صندوق' : 'کسری صندوق'}: ${money(Math.abs(d))}`);
  }
  if (busy > 0) parts.push(`⚠ ${digits(busy)} میز هنوز فعال است؛ این بازیها ادامه پیدا میکنند و در روز کاری بعدی حساب میشوند.`);
  return parts.join(' — ');
}
