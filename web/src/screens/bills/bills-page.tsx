// The bill archive: a date range, status and search, pages of 200 from the
// server, figures over what is shown, and the bill dialog.
import '../../ui/modal-box.css';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { dateTime, money, number } from '../../lib/format';
import { latestRequest } from '../../lib/latest';
import { useHashParam } from '../../ui/hash-param';
import { useApp } from '../../state/app-state';
import { BillDetail } from '../../ui/bill-detail';
import { StatusBadge, billNo, isDirect } from '../../ui/bill-view';
import { RangePick, initialRange, rangeOf, type RangeValue } from './range-pick';
import { billsApi, type BillPage } from '../../endpoints/bills';
import type { Bill } from '../../types';
import { useAreas } from '../../state/use-areas';

const statuses: [string, string][] = [
  ['', 'همه'],
  ['paid', 'پرداختشده'],
  ['credit', 'نسیه'],
  ['open', 'باز'],
  ['void', 'باطل'],
];

export const pageSize = 200;

interface Query {
  from: number;
  to: number;
  status: string;
  q: string;
  offset: number;
}

// Sums over the shown bills that are not void; the sales figure is the
// server's sum unless every matching bill is shown or only void ones are.
export function billFigures(items: Pick<Bill, 'status' | 'total' | 'paid' | 'credit' | 'due'>[], totalCount: number, sumTotal: number, status: string) {
  const valid = items.filter((b) => b.status !== 'void');
  const sum = (k: 'total' | 'paid' | 'credit' | 'due') => valid.reduce((s, b) => s + (Number(b[k]) || 0), 0);
  const all = items.length >= totalCount;
  return {
    valid: valid.length,
    open: items.filter((b) => b.status === 'open').length,
    sales: all || status === 'void' ? sum('total') : sumTotal,
    total: sum('total'),
    paid: sum('paid'),
    credit: sum('credit'),
    due: sum('due'),
  };
}

// The next page after the shown rows: bills recorded meanwhile push older
// rows into it, and a row already shown is not shown again.
export function appendNew<T extends { id: number }>(shown: T[], next: T[]): T[] {
  const seen = new Set(shown.map((b) => b.id));
  return [...shown, ...next.filter((b) => !seen.has(b.id))];
}

export function BillsPage({ param }: { param: string }) {
  const app = useApp();
  const [range, setRange] = useState<RangeValue>(() => initialRange(app.now.value));
  const [status, setStatus] = useState('');
  const [q, setQ] = useState('');
  const [page, setPage] = useState<BillPage | null>(null);
  const [loading, setLoading] = useState(false);
  const [openId, openBill] = useHashParam('bills', param);

  const req = useMemo(
    () =>
      latestRequest(
        async (a: Query) => ({ a, r: await billsApi.list({ from: a.from, to: a.to, status: a.status, q: a.q.trim(), limit: pageSize, offset: a.offset }) }),
        ({ a, r }) => {
          setLoading(false);
          setPage((p) => (a.offset > 0 && p ? { ...r, items: appendNew(p.items, r.items ?? []) } : { ...r, items: r.items ?? [] }));
        },
        (e, a) => {
          setLoading(false);
          if (a.offset === 0) setPage({ items: [], total_count: 0, sum_total: 0 });
          app.notify((e as Error).message, 'error', 4500);
        },
      ),
    [],
  );
  useEffect(() => () => req.cancel(), []);

  const query = (text = q, offset = 0): Query => {
    const r = rangeOf(range.kind, app.now.value, range.from, range.to);
    return { from: r.from, to: r.to, status, q: text, offset };
  };
  useEffect(() => {
    setLoading(true);
    void req.now(query());
  }, [range, status]);
  const refresh = () => void req.now(query());
  useAreas(['bills'], refresh);

  const items = page?.items ?? [];
  const f = billFigures(items, page?.total_count ?? 0, page?.sum_total ?? 0, status);
  const rest = (page?.total_count ?? 0) - items.length;
  const today = app.state.value?.today;

  return (
    <section class="page">
      <div class="w-head">
        <h1 class="page-title">فاکتورها</h1>
        {today && today.open_bills > 0 && (
          <button
            type="button"
            class="btn"
            onClick={() => {
              setStatus('open');
              setRange({ ...range, kind: 'year' });
            }}
          >
            {number(today.open_bills)} فاکتور باز، {money(today.open_due)}
          </button>
        )}
      </div>
      <RangePick value={range} now={app.now.value} onChange={setRange} />
      <div class="w-filters">
        <div class="w-pills" role="radiogroup" aria-label="وضعیت">
          {statuses.map(([id, label]) => (
            <button type="button" role="radio" aria-checked={status === id} key={id} class={`tab${status === id ? ' on' : ''}`} onClick={() => setStatus(id)}>
              {label}
            </button>
          ))}
        </div>
        <input
          class="input"
          type="search"
          value={q}
          placeholder="جستجو: شماره فاکتور، مشتری، ایستگاه…"
          aria-label="جستجوی فاکتور"
          onInput={(e) => {
            const v = (e.target as HTMLInputElement).value;
            setQ(v);
            req.later(query(v));
          }}
        />
      </div>
      <div class="w-figs">
        <div class="w-fig">
          <span class="w-fig-label">تعداد فاکتور</span>
          <span class="w-fig-value">{number(page?.total_count ?? 0)}</span>
          {f.open > 0 && <span class="small w-neg">{number(f.open)} باز</span>}
        </div>
        <div class="w-fig">
          <span class="w-fig-label">فروش</span>
          <span class="w-fig-value money">{money(f.sales, false)}</span>
        </div>
        <div class="w-fig">
          <span class="w-fig-label">دریافتی</span>
          <span class="w-fig-value">{money(f.paid, false)}</span>
        </div>
        <div class="w-fig">
          <span class="w-fig-label">نسیه</span>
          <span class="w-fig-value warn-text">{money(f.credit, false)}</span>
        </div>
        <div class="w-fig">
          <span class="w-fig-label">مانده پرداختنشده</span>
          <span class="w-fig-value w-neg">{money(f.due, false)}</span>
        </div>
      </div>
      {!page ? (
        <div class="muted pad">در حال بارگذاری…</div>
      ) : items.length === 0 ? (
        <div class="empty">فاکتوری پیدا نشد</div>
      ) : (
        <div class="w-table-wrap">
          <table class="w-table w-cards">
            <thead>
              <tr>
                <th>شماره</th>
                <th>تاریخ</th>
                <th>ایستگاه</th>
                <th>مشتری</th>
                <th>مبلغ</th>
                <th>پرداختی</th>
                <th>نسیه</th>
                <th>مانده</th>
                <th>وضعیت</th>
              </tr>
            </thead>
            <tbody>
              {items.map((b) => (
                <tr key={b.id} class="w-click bill-row" onClick={() => openBill(b.id)}>
                  <td data-l="شماره">#{billNo(b)}</td>
                  <td data-l="تاریخ">{dateTime(b.created_at)}</td>
                  <td data-l="ایستگاه">{isDirect(b) ? 'بوفه (مستقیم)' : b.station_name}</td>
                  <td data-l="مشتری">
                    {b.customer ? (
                      <>
                        {b.customer.name || 'بینام'} <span class="ltr small muted">{b.customer.phone}</span>
                      </>
                    ) : (
                      '—'
                    )}
                  </td>
                  <td data-l="مبلغ" class={b.status === 'void' ? 'w-void' : 'money'}>{money(b.total, false)}</td>
                  <td data-l="پرداختی">{money(b.paid, false)}</td>
                  <td data-l="نسیه">{money(b.credit, false)}</td>
                  <td data-l="مانده">{money(b.due, false)}</td>
                  <td data-l="وضعیت">
                    <StatusBadge status={b.status} />
                  </td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <td colSpan={4}>جمع ({number(f.valid)} فاکتور معتبر)</td>
                <td>{money(f.total, false)}</td>
                <td>{money(f.paid, false)}</td>
                <td>{money(f.credit, false)}</td>
                <td>{money(f.due, false)}</td>
                <td />
              </tr>
            </tfoot>
          </table>
        </div>
      )}
      {rest > 0 && (
        <button type="button" class="btn" disabled={loading} onClick={() => {
          setLoading(true);
          void req.now(query(q, items.length));
        }}>
          نمایش بیشتر ({number(rest)} فاکتور دیگر)
        </button>
      )}
      {openId > 0 && <BillDetail id={openId} onClose={() => openBill(0)} onChanged={refresh} />}
    </section>
  );
}
