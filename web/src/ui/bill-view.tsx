// A bill as the bill screens show it: header, customer and times, game
// lines, items, totals and payments.
import { clock, dateTime, duration, money, number, time } from '../lib/format';
import type { Bill } from '../types';

export const billStatus: Record<string, { label: string; color: string }> = {
  paid: { label: 'پرداختشده', color: 'var(--green)' },
  credit: { label: 'نسیه', color: 'var(--amber)' },
  open: { label: 'باز (پرداختنشده)', color: 'var(--red)' },
  void: { label: 'باطلشده', color: 'var(--purple)' },
};

export function StatusBadge({ status }: { status: string }) {
  const s = billStatus[status];
  return (
    <span class="w-badge" style={{ '--c': s?.color ?? 'var(--muted)' }}>
      {s?.label ?? status}
    </span>
  );
}

// A counter sale (no station).
export const isDirect = (b: Pick<Bill, 'type' | 'session_id'>) => b.type === 'direct' || !b.session_id;

export const billNo = (b: Pick<Bill, 'number' | 'id'>) => number(b.number || b.id);

export function BillView({ bill: b }: { bill: Bill }) {
  const lines = b.lines ?? [];
  const items = b.items ?? [];
  const pays = b.payments ?? [];
  // Money handed back from the drawer for a voided bill (negative amounts).
  const refunds = b.refunds ?? [];
  const stations = new Set(lines.map((l) => l.station_name));
  const c = b.customer;
  const direct = isDirect(b);
  const row = (label: string, value: string, cls = '') => (
    <>
      <dt>{label}</dt>
      <dd class={cls}>{value}</dd>
    </>
  );
  return (
    <div class="bill-view">
      <div class="w-row bill-view-head">
        <strong>فاکتور #{billNo(b)}</strong>
        <StatusBadge status={b.status} />
        <span class="muted">{direct ? 'فروش مستقیم بوفه' : b.station_name}</span>
        <span class="muted">{dateTime(b.created_at)}</span>
      </div>
      {b.status === 'void' && (
        <div class="w-callout w-neg">
          این فاکتور باطل شده است{b.void_reason ? ` — ${b.void_reason}` : ''}
        </div>
      )}
      <dl class="w-sum">
        {c && row('مشتری', `${c.name || 'بینام'} ${c.phone ? `— ${c.phone}` : ''}`)}
        {!direct && b.started_at > 0 && row('شروع ← پایان', `${time(b.started_at)} ← ${b.ended_at ? time(b.ended_at) : '—'}`)}
        {b.played_seconds > 0 && row('زمان بازی', clock(b.played_seconds, false))}
        {b.billed_minutes > 0 && row('زمان محاسبهشده', duration(b.billed_minutes))}
        {b.user && row('صندوقدار', b.user)}
      </dl>
      {lines.length > 0 && (
        <div class="sd-block">
          <h3>هزینه بازی</h3>
          {lines.map((l, i) => (
            <div class="seg-row" key={i}>
              <span>
                {l.plan_label}
                {stations.size > 1 && <span class="muted">، {l.station_name}</span>}
              </span>
              <span class="muted small">
                {clock(l.seconds, false)}، {money(l.price, false)} در ساعت
                {l.special_seconds > 0 && `، ساعات ویژه ${clock(l.special_seconds, false)} (${money(l.special_price, false)})`}
              </span>
              <span class="money">{money(l.amount, false)}</span>
            </div>
          ))}
          {b.game_amount !== b.game_exact && (
            <div class="small muted">
              محاسبه دقیق {money(b.game_exact, false)} ← پس از قوانین زمان و گرد کردن {money(b.game_amount, false)}
            </div>
          )}
        </div>
      )}
      {items.length > 0 && (
        <div class="sd-block">
          <h3>بوفه و خدمات</h3>
          {items.map((it) => (
            <div class="seg-row" key={it.id}>
              <span>
                {it.icon} {it.name} × {number(it.qty)}
              </span>
              <span class="muted small">
                فی {money(it.unit_price, false)}
                {it.kind === 'service' && ' · خدمات ویژه'}
              </span>
              <span class="money">{money(it.total, false)}</span>
            </div>
          ))}
        </div>
      )}
      <dl class="w-sum">
        {b.game_amount !== 0 && row('هزینه بازی', money(b.game_amount))}
        {b.buffet_amount !== 0 && row('بوفه', money(b.buffet_amount))}
        {b.service_amount !== 0 && row('خدمات ویژه', money(b.service_amount))}
        {b.discount !== 0 && row('تخفیف', money(-b.discount), 'w-neg')}
        {b.round_adjust !== 0 && row('گرد کردن مبلغ کل', money(b.round_adjust))}
        {b.rounding !== 0 && b.rounding !== undefined && row('درآمد گرد کردن (اطلاعات)', money(b.rounding), 'muted')}
        {row('مبلغ کل', money(b.total), 'w-total money')}
      </dl>
      <div class="sd-block">
        <h3>پرداختها</h3>
        {pays.length === 0 && !(b.credit > 0) && !(b.due > 0) && <div class="muted">پرداختی ثبت نشده</div>}
        <dl class="w-sum">
          {pays.map((p) => (
            <>
              <dt>
                {p.method_name || p.method_id} <span class="small muted">{time(p.created_at)}</span>
              </dt>
              <dd class="money">{money(p.amount)}</dd>
            </>
          ))}
          {b.credit > 0 && row('نسیه (به حساب مشتری)', money(b.credit), 'warn-text')}
          {b.due > 0 && b.status !== 'void' && row('مانده پرداختنشده', money(b.due), 'w-neg')}
        </dl>
      </div>
      {refunds.length > 0 && (
        <div class="sd-block" data-testid="bill-refunds">
          <h3>بازگشت وجه</h3>
          <div class="small muted">پرداخت روزهای بستهشده که با ابطال فاکتور از صندوق برگشت داده شد</div>
          <dl class="w-sum">
            {refunds.map((p) => (
              <>
                <dt>
                  {p.method_name || p.method_id} <span class="small muted">{dateTime(p.created_at)}</span>
                  {p.user && <span class="small muted"> — {p.user}</span>}
                </dt>
                <dd class="money w-neg">{money(p.amount)}</dd>
              </>
            ))}
          </dl>
        </div>
      )}
      {b.note && (
        <div class="w-callout">
          <strong>توضیحات: </strong>
          {b.note}
        </div>
      )}
    </div>
  );
}
