// Printing a bill's receipt on the configured paper. Every text that comes
// from outside (names, notes, settings) is escaped before it becomes markup.
import { clock, currencyLabel, dateTime, digits, duration, number, time } from '../lib/format';
import { escapeHtml as e, paperOf, print, type Paper } from '../lib/print';
import type { Bill, Settings } from '../types';

const amt = (n: unknown) => `<span class="rc-n">${e(number(n))}</span>`;

function row(label: string, value: string, cls = ''): string {
  return `<tr class="${cls}"><th>${label}</th><td>${value}</td></tr>`;
}

function css(paper: Paper): string {
  const shop = paper === 'A4' ? 26 : 18;
  const text = paper === '58mm' ? 10.5 : 12;
  const total = paper === '58mm' ? 17 : 21;
  return `<style>
.rc{font-size:${text}px;line-height:1.5;color:#000}
.rc h1{font-size:${shop}px;margin:0 0 2px;text-align:center}
.rc .rc-head{text-align:center;border-bottom:1px dashed #000;padding-bottom:6px;margin-bottom:6px}
.rc .rc-head div{font-size:${text}px}
.rc .rc-void{border:2px solid #000;text-align:center;font-weight:800;font-size:${total}px;padding:4px;margin:6px 0}
.rc table{width:100%;border-collapse:collapse;font-size:${text}px}
.rc th{text-align:right;font-weight:400}
.rc td{text-align:right;width:1%;white-space:nowrap}
.rc .rc-n{direction:ltr;unicode-bidi:isolate;white-space:nowrap}
.rc h2{font-size:${text + 1}px;margin:8px 0 2px;border-bottom:1px solid #000}
.rc .rc-t th,.rc .rc-t td{padding:1px 2px;vertical-align:top}
.rc .rc-t thead th{font-weight:700;border-bottom:1px solid #000}
.rc .rc-t td.c{text-align:center}
.rc .rc-sub{font-size:${text - 1.5}px;color:#333}
.rc .rc-total{border:2px solid #000;padding:6px 8px;margin:8px 0;display:flex;justify-content:space-between;align-items:center;font-weight:800;font-size:${total}px;gap:6px}
.rc .rc-bold th,.rc .rc-bold td{font-weight:800}
.rc .rc-foot{text-align:center;border-top:1px dashed #000;margin-top:8px;padding-top:6px}
.rc .rc-small{font-size:9px;color:#333}
</style>`;
}

// The receipt's markup on one paper, with the settings given.
export function receiptHtml(b: Bill, settings: Settings, paper: Paper, printedAt: number): string {
  const g = settings.general ?? {};
  const cur = currencyLabel();
  const out: string[] = [css(paper), '<div class="rc">'];
  out.push('<div class="rc-head">');
  out.push(`<h1>${e(g.shop_name || 'گیمنت')}</h1>`);
  if (g.phone) out.push(`<div>تلفن: <span class="rc-n">${e(g.phone)}</span></div>`);
  if (g.address) out.push(`<div>${e(g.address)}</div>`);
  out.push('</div>');
  if (b.status === 'void') out.push('<div class="rc-void">باطل شده</div>');

  const meta: string[] = [];
  meta.push(row('شماره فاکتور', `#${e(digits(b.number || b.id))}`));
  meta.push(row('تاریخ', e(dateTime(b.created_at || b.ended_at))));
  if (b.type === 'session') {
    meta.push(row('ایستگاه', e(b.station_name || '—')));
    meta.push(row('شروع / پایان', `${e(time(b.started_at))} ← ${e(time(b.ended_at))}`));
    if (b.played_seconds > 0) meta.push(row('مدت بازی', e(clock(b.played_seconds))));
    if (b.billed_minutes > 0) meta.push(row('زمان محاسبهشده', e(duration(b.billed_minutes))));
  } else meta.push(row('نوع', 'فروش مستقیم بوفه'));
  if (b.customer) meta.push(row('مشتری', `${e(b.customer.name || '—')}${b.customer.phone ? ` — <span class="rc-n">${e(digits(b.customer.phone))}</span>` : ''}`));
  if (b.user) meta.push(row('صندوقدار', e(b.user)));
  out.push(`<table>${meta.join('')}</table>`);

  const lines = b.lines ?? [];
  if (b.type === 'session' && lines.length) {
    const many = new Set(lines.map((l) => l.station_name)).size > 1;
    out.push('<h2>هزینه بازی</h2><table class="rc-t"><thead><tr><th>شرح</th><th class="c">زمان</th><td>مبلغ</td></tr></thead><tbody>');
    for (const l of lines) {
      const sub = [many ? e(l.station_name) : '', l.special_seconds > 0 ? 'شامل ساعات ویژه' : ''].filter(Boolean);
      out.push(`<tr><th>${e(l.plan_label)}${sub.map((s) => `<div class="rc-sub">${s}</div>`).join('')}</th><td class="c">${e(clock(l.seconds, false))}</td><td>${amt(l.amount)}</td></tr>`);
    }
    out.push('</tbody></table>');
  }
  const items = b.items ?? [];
  if (items.length) {
    out.push('<h2>بوفه و خدمات</h2><table class="rc-t"><thead><tr><th>کالا</th><th class="c">تعداد</th><td>فی</td><td>جمع</td></tr></thead><tbody>');
    for (const i of items) out.push(`<tr><th>${e(i.name)}</th><td class="c">${e(number(i.qty))}</td><td>${amt(i.unit_price)}</td><td>${amt(i.total)}</td></tr>`);
    out.push('</tbody></table>');
  }

  const totals: string[] = [];
  if (b.type === 'session' && b.game_amount) totals.push(row('هزینه بازی', amt(b.game_amount)));
  if (b.buffet_amount) totals.push(row('بوفه', amt(b.buffet_amount)));
  if (b.service_amount) totals.push(row('خدمات ویژه', amt(b.service_amount)));
  if (b.discount) totals.push(row('تخفیف', `<span class="rc-n">-${e(number(b.discount))}</span>`));
  if (b.round_adjust) totals.push(row('گرد کردن', amt(b.round_adjust)));
  if (totals.length) out.push(`<table style="margin-top:6px">${totals.join('')}</table>`);
  out.push(`<div class="rc-total"><span>مبلغ کل (${e(cur)})</span>${amt(b.total)}</div>`);

  const pays: string[] = [];
  for (const p of b.payments ?? []) pays.push(row(e(p.method_name || p.method_id), amt(p.amount)));
  if (b.credit > 0) pays.push(row('نسیه (به حساب مشتری)', amt(b.credit)));
  if (b.due > 0) pays.push(row('مانده پرداختنشده', amt(b.due), 'rc-bold'));
  if (pays.length) out.push(`<h2>پرداخت</h2><table>${pays.join('')}</table>`);
  // Money handed back for a voided bill whose payments lie in a closed day.
  const refunds = (b.refunds ?? []).map((p) => row(`${e(p.method_name || p.method_id)}<div class="rc-sub">${e(dateTime(p.created_at))}</div>`, amt(p.amount)));
  if (refunds.length) out.push(`<h2>بازگشت وجه</h2><table>${refunds.join('')}</table>`);
  if (b.note) out.push(`<h2>توضیحات</h2><div>${e(b.note)}</div>`);

  out.push('<div class="rc-foot">');
  out.push(`<div>${e(g.receipt_footer || 'ممنون از حضورتان')}</div>`);
  out.push(`<div class="rc-small">${e(dateTime(printedAt))} · زاروو</div>`);
  out.push('</div></div>');
  return out.join('');
}

export function printReceiptWith(bill: Bill, settings: Settings): void {
  const paper = paperOf(settings.print?.paper);
  print(receiptHtml(bill, settings, paper, Date.now()), `فاکتور ${digits(bill.number || bill.id)}`, paper);
}
