// The printed workday report (also the A4 financial report of a range):
// plain HTML for the print service, every outside text escaped.
import { dateTime, hours, money, number } from './format';
import { escapeHtml, print, type Paper } from './print';
import { diffKind, methodRows, n } from './summary';
import type { Summary, Workday } from '../types';

export interface ExtraTable {
  title: string;
  head: string[];
  rows: (string | number)[][];
}

export interface ReportInput {
  shopName: string;
  title?: string;
  subtitle?: string;
  summary: Summary;
  workday?: Pick<Workday, 'opened_at' | 'closed_at' | 'counted_cash' | 'diff' | 'note'> | null;
  // Counted cash typed on the open day (not yet stored).
  counted?: number | null;
  from?: number;
  to?: number;
  withCash?: boolean;
  extra?: ExtraTable[];
  paper: Paper;
  printedAt: number;
}

const row = (label: string, value: string, cls = '') => `<tr class="${cls}"><td>${escapeHtml(label)}</td><td class="num">${escapeHtml(value)}</td></tr>`;

function section(title: string, body: string): string {
  return `<section class="rp-sec"><h3>${escapeHtml(title)}</h3><table>${body}</table></section>`;
}

export function workdayReportHtml(r: ReportInput): string {
  const s = r.summary;
  const a4 = r.paper === 'A4';
  const from = r.workday?.opened_at ?? r.from ?? s.from ?? 0;
  const to = r.workday ? r.workday.closed_at : (r.to ?? s.to ?? 0);
  const parts: string[] = [];
  parts.push(
    section(
      'فروش',
      [
        row('درآمد بازی (زمان دقیق)', money(s.game_exact)),
        row('گرد کردن و حداقلها', money(s.rounding)),
        row('بوفه', money(s.buffet_amount)),
        row('خدمات ویژه', money(s.service_amount)),
        row('تخفیفها', money(s.discount)),
        row('جمع فروش', money(s.sales_total), 'strong'),
        row('تعداد فاکتور / بازی', `${number(s.bills_count)} / ${number(s.sessions_count)}`),
        row('ساعت بازی', hours(n(s.played_seconds))),
        row('سود بوفه', money(s.buffet_profit)),
      ].join(''),
    ),
  );
  parts.push(
    section(
      'حساب مشتریان',
      [
        row('شارژ کیف پول', money(s.wallet_charged)),
        row('مصرف از کیف پول', money(s.wallet_used)),
        row('برداشت کیف پول', money(s.wallet_withdrawn)),
        row('نسیه جدید', money(s.credit_new)),
        row('وصول نسیه', money(s.debt_settled)),
        row('فاکتورهای باز', money(s.open_due)),
      ].join(''),
    ),
  );
  const methods = methodRows(s.methods);
  const head = a4 ? ['روش', 'فاکتورها', 'شارژ کیف پول', 'وصول نسیه', 'هزینهها', 'خالص'] : ['روش', 'فاکتورها', 'خالص'];
  const mrows = methods.map((m) => {
    const cells = a4 ? [m.name, number(m.bill), number(m.walletCharge), number(m.debtSettle), number(m.expenses), number(m.net)] : [m.name, number(m.bill), number(m.net)];
    return `<tr>${cells.map((c, i) => `<td class="${i ? 'num' : ''}">${escapeHtml(c)}</td>`).join('')}</tr>`;
  });
  parts.push(
    `<section class="rp-sec rp-wide"><h3>دریافتی به تفکیک روش</h3><table><tr>${head.map((h, i) => `<th class="${i ? 'num' : ''}">${escapeHtml(h)}</th>`).join('')}</tr>${mrows.join('')}</table><table>${row('جمع دریافتی', money(s.received_total), 'strong')}${row('هزینهها', money(s.expenses))}</table></section>`,
  );
  if (r.withCash !== false) {
    const closed = !!r.workday && r.workday.closed_at > 0;
    const counted = closed ? r.workday!.counted_cash : r.counted;
    const lines = [
      row('موجودی اول روز', money(s.opening_cash)),
      row('ورودی نقدی', money(s.cash_in)),
      row('خروجی نقدی', money(s.cash_out)),
      row('موجودی مورد انتظار', money(s.expected_cash), 'strong'),
    ];
    if (counted !== undefined && counted !== null) {
      lines.push(row('شمارش شده', money(counted)));
      const d = closed ? r.workday!.diff : counted - n(s.expected_cash);
      const k = diffKind(d);
      lines.push(row(k === 'over' ? 'اضافه صندوق' : k === 'short' ? 'کسری صندوق' : 'اختلاف', money(Math.abs(d))));
    }
    parts.push(section('صندوق نقدی', lines.join('')));
  }
  if (r.workday?.note) parts.push(`<section class="rp-sec rp-wide"><h3>یادداشت</h3><p>${escapeHtml(r.workday.note)}</p></section>`);
  for (const t of r.extra ?? []) {
    parts.push(
      `<section class="rp-sec rp-wide"><h3>${escapeHtml(t.title)}</h3><table><tr>${t.head.map((h, i) => `<th class="${i ? 'num' : ''}">${escapeHtml(h)}</th>`).join('')}</tr>${t.rows
        .map((cells) => `<tr>${cells.map((c, i) => `<td class="${i ? 'num' : ''}">${escapeHtml(typeof c === 'number' ? number(c) : c)}</td>`).join('')}</tr>`)
        .join('')}</table></section>`,
    );
  }
  const style = `<style>
.rp{font-size:${a4 ? '12px' : '11px'};line-height:1.6;color:#000}
.rp h1{font-size:${a4 ? '20px' : '14px'};margin:0;text-align:center}
.rp h2{font-size:${a4 ? '15px' : '12px'};margin:2px 0;text-align:center;font-weight:600}
.rp .rp-when{text-align:center;font-size:0.92em}
.rp-body{display:${a4 ? 'grid' : 'block'};grid-template-columns:1fr 1fr;gap:4mm 6mm;margin-top:3mm}
.rp-wide{grid-column:1 / -1}
.rp-sec h3{font-size:1.05em;margin:2mm 0 1mm;border-bottom:1px solid #000}
.rp table{width:100%;border-collapse:collapse}
.rp td,.rp th{padding:1px 2px;text-align:start;border-bottom:1px dotted #888}
.rp th{font-weight:700}
.rp .num{text-align:end;white-space:nowrap}
.rp .strong td{font-weight:800}
.rp footer{margin-top:3mm;text-align:center;font-size:0.9em}
</style>`;
  return `${style}<div class="rp"><h1>${escapeHtml(r.shopName || 'زاروو')}</h1><h2>${escapeHtml(r.title || 'گزارش روز کاری')}</h2>${
    r.subtitle ? `<div class="rp-when">${escapeHtml(r.subtitle)}</div>` : ''
  }<div class="rp-when">شروع: ${escapeHtml(dateTime(from))} — پایان: ${escapeHtml(to ? dateTime(to) : '—')}</div><div class="rp-body">${parts.join(
    '',
  )}</div><footer>چاپ: ${escapeHtml(dateTime(r.printedAt))}</footer></div>`;
}

// The paper of the workday report: A4 and 58mm as set, else 80mm.
export function reportPaper(value: unknown): Paper {
  return value === 'A4' || value === '58mm' ? value : '80mm';
}

export function printWorkdayReport(r: ReportInput): void {
  print(workdayReportHtml(r), r.title || 'گزارش روز کاری', r.paper);
}


