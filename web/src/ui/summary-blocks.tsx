// The blocks every money screen shares: sales, customer accounts, cash,
// the methods table, the explanation and the income rings.
import type { ComponentChildren } from 'preact';
import { currencyLabel, digits, hours, money, number } from '../lib/format';
import {
  diffKind,
  diffLabels,
  methodIcon,
  methodRows,
  n,
  sumRows,
  type RingPart,
} from '../lib/summary';
import type { Summary } from '../types';
import './money-screens.css';

function Line({ label, value, cls, strong }: { label: string; value: number; cls?: string; strong?: boolean }) {
  return (
    <div class={`sum-line${strong ? ' sum-total' : ''}`}>
      <span>{label}</span>
      <b class={`money${cls ? ` ${cls}` : ''}`}>{money(value)}</b>
    </div>
  );
}

export function Block({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="sum-block">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

export function SalesBlock({ s }: { s: Summary }) {
  return (
    <Block title="فروش">
      <Line label="درآمد بازی (زمان دقیق)" value={n(s.game_exact)} />
      <Line label="گرد کردن و حداقلها" value={n(s.rounding)} cls={n(s.rounding) < 0 ? 'neg' : ''} />
      <Line label="بوفه" value={n(s.buffet_amount)} />
      <Line label="خدمات ویژه" value={n(s.service_amount)} />
      <Line label="تخفیفها" value={n(s.discount)} cls={n(s.discount) !== 0 ? 'neg' : ''} />
      <Line label="جمع فروش" value={n(s.sales_total)} strong />
      <div class="sum-facts">
        <span>فاکتور: {number(s.bills_count)}</span>
        <span>بازی: {number(s.sessions_count)}</span>
        <span>فروش مستقیم بوفه: {number(s.direct_count)}</span>
        <span>ساعت بازی: {hours(n(s.played_seconds))}</span>
        {n(s.void_count) > 0 && <span class="neg">باطل: {number(s.void_count)}</span>}
      </div>
      <Line label="بهای تمامشده بوفه" value={n(s.buffet_cost)} />
      <Line label="سود بوفه" value={n(s.buffet_profit)} cls={n(s.buffet_profit) < 0 ? 'neg' : 'pos'} />
    </Block>
  );
}

export function AccountsBlock({ s }: { s: Summary }) {
  return (
    <Block title="حساب مشتریان">
      <Line label="شارژ کیف پول (دریافتی)" value={n(s.wallet_charged)} />
      {n(s.wallet_bonus) > 0 && <Line label="هدیه شارژ" value={n(s.wallet_bonus)} />}
      <Line label="مصرف از کیف پول" value={n(s.wallet_used)} />
      <Line label="برداشت / عودت کیف پول" value={n(s.wallet_withdrawn)} />
      <Line label="نسیه جدید" value={n(s.credit_new)} />
      <Line label="وصول نسیه" value={n(s.debt_settled)} />
      <Line label="فاکتورهای باز (پرداختنشده)" value={n(s.open_due)} cls={n(s.open_due) !== 0 ? 'neg' : ''} />
    </Block>
  );
}

// counted: the counted cash when one is known (typed or stored).
export function CashBlock({ s, counted, diff }: { s: Summary; counted?: number | null; diff?: number }) {
  const known = counted !== undefined && counted !== null;
  const d = diff ?? (known ? counted - n(s.expected_cash) : 0);
  const kind = diffKind(d);
  return (
    <Block title="صندوق نقدی">
      <Line label="موجودی اول روز" value={n(s.opening_cash)} />
      <Line label="+ ورودی نقدی" value={n(s.cash_in)} />
      <Line label="− خروجی نقدی (هزینه / عودت)" value={n(s.cash_out)} />
      <Line label="موجودی مورد انتظار صندوق" value={n(s.expected_cash)} strong />
      {known && <Line label="شمارش شده" value={counted} />}
      {known && (
        <div class={`sum-line cash-diff diff-${kind}`} data-diff={kind}>
          <span>{diffLabels[kind]}</span>
          {kind !== 'even' && <b class="money">{money(Math.abs(d))}</b>}
        </div>
      )}
    </Block>
  );
}

export function MethodsTable({ s, compact, title }: { s: Summary; compact?: boolean; title?: string }) {
  const rows = methodRows(s.methods);
  const t = sumRows(rows);
  return (
    <section class="sum-block methods">
      <h3>{title ?? 'روشهای پرداخت'}</h3>
      {rows.length === 0 ? (
        <div class="empty">روش پرداختی ثبت نشده</div>
      ) : (
        <div class="table-wrap">
          <table class="table">
            <thead>
              <tr>
                <th>روش</th>
                <th>فاکتورها</th>
                {!compact && <th>شارژ کیف پول</th>}
                {!compact && <th>وصول نسیه</th>}
                <th>جمع ورودی</th>
                {!compact && <th>برداشت کیف پول</th>}
                <th>هزینهها</th>
                <th>خالص</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.id}>
                  <td>
                    <span aria-hidden="true">{methodIcon(r.type)}</span> {r.name}
                  </td>
                  <td class="money">{number(r.bill)}</td>
                  {!compact && <td class="money">{number(r.walletCharge)}</td>}
                  {!compact && <td class="money">{number(r.debtSettle)}</td>}
                  <td class="money">
                    <b>{number(r.totalIn)}</b>
                  </td>
                  {!compact && <td class="money">{number(r.walletWithdraw)}</td>}
                  <td class="money">{number(r.expenses)}</td>
                  <td class={`money${r.net < 0 ? ' neg' : ''}`}>{number(r.net)}</td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <td>جمع ({currencyLabel()})</td>
                <td class="money">{number(t.bill)}</td>
                {!compact && <td class="money">{number(t.walletCharge)}</td>}
                {!compact && <td class="money">{number(t.debtSettle)}</td>}
                <td class="money">
                  <b>{number(t.totalIn)}</b>
                </td>
                {!compact && <td class="money">{number(t.walletWithdraw)}</td>}
                <td class="money">{number(t.expenses)}</td>
                <td class="money">{number(t.net)}</td>
              </tr>
            </tfoot>
          </table>
        </div>
      )}
    </section>
  );
}

export function Explanation() {
  return (
    <p class="sum-note muted">
      «فروش» جمع فاکتورهای صادرشده است (بازی + بوفه + خدمات − تخفیف ± گرد کردن). «دریافتی» پولی است که واقعاً دریافت شده
      (پرداخت فاکتورها + شارژ کیف پول + وصول نسیه). مبالغی که از کیف پول برداشته یا نسیه شدهاند جزو فروش هستند اما جزو
      دریافتی امروز حساب نمیشوند.
    </p>
  );
}

// A ring of parts drawn as SVG arcs; the legend lists each part's amount.
export function Ring({ title, parts, centre, empty, extra }: { title: string; parts: RingPart[]; centre: string; empty?: string; extra?: ComponentChildren }) {
  const total = parts.reduce((a, p) => a + p.value, 0);
  const r = 42;
  const c = 2 * Math.PI * r;
  let offset = 0;
  return (
    <section class="sum-block ring-card">
      <h3>{title}</h3>
      {total <= 0 ? (
        <div class="empty">{empty ?? 'دادهای نیست'}</div>
      ) : (
        <div class="ring-body">
          <svg class="ring" viewBox="0 0 120 120" role="img" aria-label={title}>
            <circle cx="60" cy="60" r={r} fill="none" stroke="var(--line)" stroke-width="14" />
            {parts.map((p) => {
              const len = (p.value / total) * c;
              const el = (
                <circle
                  key={p.label}
                  cx="60"
                  cy="60"
                  r={r}
                  fill="none"
                  stroke={p.color}
                  stroke-width="14"
                  stroke-dasharray={`${len} ${c - len}`}
                  stroke-dashoffset={-offset}
                  transform="rotate(-90 60 60)"
                >
                  <title>{`${p.label}: ${money(p.value)}`}</title>
                </circle>
              );
              offset += len;
              return el;
            })}
            <text x="60" y="56" text-anchor="middle" class="ring-centre-label">
              {centre}
            </text>
            <text x="60" y="72" text-anchor="middle" class="ring-centre-value">
              {number(total)}
            </text>
          </svg>
          <ul class="ring-legend">
            {parts.map((p) => (
              <li key={p.label}>
                <i style={{ background: p.color }} />
                <span>{p.label}</span>
                <b class="money">{money(p.value)}</b>
                <small class="muted">{digits(Math.round((p.value / total) * 100))}٪</small>
              </li>
            ))}
          </ul>
        </div>
      )}
      {extra}
    </section>
  );
}

export function Tile({ label, value, sub, cls, href }: { label: string; value: string; sub?: ComponentChildren; cls?: string; href?: string }) {
  const body = (
    <>
      <span class="tile-label">{label}</span>
      <b class={`tile-value money${cls ? ` ${cls}` : ''}`}>{value}</b>
      {sub !== undefined && <span class="tile-sub muted">{sub}</span>}
    </>
  );
  return href ? (
    <a class="tile tile-link" href={href}>
      {body}
    </a>
  ) : (
    <div class="tile">{body}</div>
  );
}
