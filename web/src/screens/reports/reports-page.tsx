// The reports page: the period report of a range in four tabs with charts,
// tables, CSV downloads and the printed A4 financial report.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { date, digits, hours, money, number, percent } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { DateRangePicker, useFollowingRange } from '../../ui/date-range-picker';
import { useAlive } from '../../ui/use-alive';
import { weekdayNames } from '../../lib/jalali';
import { KindIcon, kindOf } from '../../ui/kinds';
import { Explanation, MethodsTable, Ring, Tile } from '../../ui/summary-blocks';
import { incomeMix, n, receiptsMix } from '../../lib/summary';
import { printWorkdayReport } from '../../lib/workday-report';
import { BarChart, type Series } from './bar-chart';
import { chartSeries, salesChartTitle, spanSeconds, utilisation, weekRows, heatOpacity, type Report } from './series';
import { a4Extras } from './print-extras';
import './reports.css';
import '../../ui/money-screens.css';
import { reportsApi } from '../../endpoints/reports';

type TabId = 'overview' | 'stations' | 'buffet' | 'customers';
const tabs: { id: TabId; label: string }[] = [
  { id: 'overview', label: 'خلاصه مالی' },
  { id: 'stations', label: 'ایستگاهها و ساعات' },
  { id: 'buffet', label: 'بوفه و خدمات' },
  { id: 'customers', label: 'مشتریان' },
];

const exports: { kind: string; label: string }[] = [
  { kind: 'bills', label: 'فاکتورها' },
  { kind: 'stations', label: 'ایستگاهها' },
  { kind: 'products', label: 'کالاها' },
  { kind: 'customers', label: 'مشتریان' },
  { kind: 'expenses', label: 'هزینهها' },
];

const salesSeries: Series[] = [
  { key: 'game', label: 'بازی', colorVar: '--pink' },
  { key: 'buffet', label: 'بوفه', colorVar: '--cyan' },
  { key: 'service', label: 'خدمات ویژه', colorVar: '--purple' },
];
const cashSeries: Series[] = [
  { key: 'received', label: 'دریافتی', colorVar: '--lime' },
  { key: 'expenses', label: 'هزینهها', colorVar: '--red' },
];

// Long tables grow by this many rows at a time, so a five-year report
// never lays out thousands of rows at once.
const rowStep = 150;

function useRows<T>(rows: T[]) {
  const [limit, setLimit] = useState(rowStep);
  const more =
    rows.length > limit ? (
      <button class="btn" onClick={() => setLimit(limit + rowStep)}>
        نمایش بیشتر ({digits(rows.length - limit)})
      </button>
    ) : null;
  return { shown: rows.slice(0, limit), more };
}

function BarList({ items, empty }: { items: { label: string; value: number; sub?: string; color?: string }[]; empty: string }) {
  if (items.length === 0) return <div class="empty">{empty}</div>;
  const top = Math.max(1, ...items.map((i) => i.value));
  return (
    <div class="bar-list">
      {items.map((i, k) => (
        <div class="bar-item" key={k}>
          <div class="bar-top">
            <span>
              {i.label} {i.sub && <small class="muted">{i.sub}</small>}
            </span>
            <b class="money">{money(i.value)}</b>
          </div>
          <div class="bar-track">
            <i style={{ width: `${Math.max(1, (i.value / top) * 100)}%`, background: i.color }} />
          </div>
        </div>
      ))}
    </div>
  );
}

function Overview({ r, now }: { r: Report; now: number }) {
  const s = r.summary;
  const points = useMemo(() => chartSeries(r.daily, r.from, r.to, now), [r]);
  const profit = n(s.sales_total) - n(s.buffet_cost) - n(s.expenses);
  return (
    <>
      <div class="tiles">
        <Tile label="فروش کل" value={money(s.sales_total)} sub={`پس از تخفیف · ${number(s.bills_count)} فاکتور`} />
        <Tile label="دریافتی کل" value={money(s.received_total)} />
        <Tile label="درآمد ایستگاهها" value={money(s.game_exact)} sub={hours(n(s.played_seconds))} />
        <Tile label="درآمد گرد کردن" value={money(s.rounding)} />
        <Tile label="بوفه" value={money(s.buffet_amount)} sub={`سود ${money(s.buffet_profit)}`} />
        <Tile label="خدمات ویژه" value={money(s.service_amount)} />
        <Tile label="هزینهها" value={money(s.expenses)} />
        <Tile label="سود تقریبی" value={money(profit)} cls={profit >= 0 ? 'pos' : 'neg'} sub="فروش − بهای بوفه − هزینهها" />
        <Tile label="تعداد بازی" value={number(s.sessions_count)} sub={`فروش مستقیم ${number(s.direct_count)}`} />
        <Tile label="نسیه جدید / وصول" value={money(s.credit_new)} sub={`وصول شده ${money(s.debt_settled)}`} />
        <Tile label="شارژ کیف پول" value={money(s.wallet_charged)} sub={`مصرف ${money(s.wallet_used)}`} />
        <Tile label="تخفیفها" value={money(s.discount)} sub={n(s.void_count) > 0 ? `${number(s.void_count)} فاکتور باطل` : undefined} />
      </div>
      <BarChart title={salesChartTitle(r.from, r.to, now)} points={points} series={salesSeries} stacked />
      <div class="money-grid">
        <Ring title="ترکیب درآمد (پیش از تخفیف)" parts={incomeMix(s)} centre="پیش از تخفیف" />
        <Ring title="دریافتی به تفکیک روش" parts={receiptsMix(s)} centre="جمع دریافتی" empty="هنوز پولی دریافت نشده" />
      </div>
      <BarChart title="دریافتی و هزینهها" points={points} series={cashSeries} />
      <MethodsTable s={s} />
      <Explanation />
    </>
  );
}

function Heat({ hourly }: { hourly: number[][] }) {
  const max = Math.max(0, ...hourly.flat());
  if (max <= 0) return <div class="empty">هنوز بازی ثبت نشده</div>;
  const days = weekdayNames;
  return (
    <>
      <div class="heat-wrap">
        <div class="heat">
          <span />
          {Array.from({ length: 24 }, (_, h) => (
            <span class="heat-h" key={h}>
              {h % 2 === 0 ? digits(h) : ''}
            </span>
          ))}
          {weekRows.map((w) => [
            <span class="heat-day" key={`d${w}`}>
              {days[w]}
            </span>,
            ...Array.from({ length: 24 }, (_, h) => {
              const v = hourly[w]?.[h] ?? 0;
              const o = heatOpacity(v, max);
              return (
                <span class={`cell${o > 0.6 ? ' glow' : ''}`} key={`${w}-${h}`} title={`${days[w]} ساعت ${digits(String(h).padStart(2, '0'))}:۰۰ — ${hours(v)}`}>
                  {o > 0 && <i style={{ opacity: o }} />}
                </span>
              );
            }),
          ])}
        </div>
      </div>
      <div class="heat-scale">
        <span>کم</span>
        <span class="grad" />
        <span>شلوغ</span>
      </div>
    </>
  );
}

function Stations({ r, now }: { r: Report; now: number }) {
  const span = spanSeconds(r.from, r.to, now);
  const rows = [...r.stations].sort((a, b) => b.revenue - a.revenue);
  const t = rows.reduce((a, x) => ({ sessions: a.sessions + x.sessions, seconds: a.seconds + x.seconds, revenue: a.revenue + x.revenue }), { sessions: 0, seconds: 0, revenue: 0 });
  const { shown, more } = useRows(rows);
  return (
    <>
      <section class="sum-block">
        <h3>عملکرد ایستگاهها</h3>
        {rows.length === 0 ? (
          <div class="empty">در این بازه بازی ثبت نشده</div>
        ) : (
          <div class="table-wrap">
            <table class="table station-table">
              <thead>
                <tr>
                  <th>ایستگاه</th>
                  <th>نوع</th>
                  <th>بازی</th>
                  <th>ساعت</th>
                  <th>بهرهوری</th>
                  <th>درآمد</th>
                  <th>میانگین هر بازی</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((x) => {
                  const u = utilisation(x.seconds, span);
                  return (
                    <tr key={x.station_id}>
                      <td>
                        <span style={{ color: kindOf(x.kind).color }}>
                          <KindIcon kind={x.kind} size={18} />
                        </span>{' '}
                        {x.name}
                      </td>
                      <td>{kindOf(x.kind).label}</td>
                      <td>{number(x.sessions)}</td>
                      <td>{hours(x.seconds)}</td>
                      <td>
                        <span class="util">
                          <span class="bar-track">
                            <i style={{ width: `${Math.max(1, u)}%` }} />
                          </span>
                          {percent(u)}
                        </span>
                      </td>
                      <td class="money">{money(x.revenue)}</td>
                      <td class="money">{money(x.sessions ? x.revenue / x.sessions : 0)}</td>
                    </tr>
                  );
                })}
              </tbody>
              <tfoot>
                <tr>
                  <td colSpan={2}>جمع</td>
                  <td>{number(t.sessions)}</td>
                  <td>{hours(t.seconds)}</td>
                  <td />
                  <td class="money">{money(t.revenue)}</td>
                  <td class="money">{money(t.sessions ? t.revenue / t.sessions : 0)}</td>
                </tr>
              </tfoot>
            </table>
          </div>
        )}
        {more}
      </section>
      <div class="money-grid">
        <section class="sum-block">
          <h3>درآمد ایستگاهها</h3>
          <BarList
            items={rows.slice(0, 12).map((x) => ({ label: x.name, value: x.revenue, sub: hours(x.seconds), color: kindOf(x.kind).color }))}
            empty="دادهای نیست"
          />
        </section>
        <section class="sum-block">
          <h3>نوع بازی (تعداد دسته / پلن)</h3>
          <BarList items={r.plans.slice(0, 12).map((p) => ({ label: p.label, value: p.amount, sub: hours(p.seconds) }))} empty="دادهای نیست" />
        </section>
      </div>
      <section class="sum-block">
        <h3>ساعات شلوغی (مجموع ساعت بازی در هر ساعت از هفته)</h3>
        <Heat hourly={r.hourly} />
      </section>
    </>
  );
}

function Buffet({ r }: { r: Report }) {
  const s = r.summary;
  const rows = [...r.products].sort((a, b) => b.revenue - a.revenue);
  const total = rows.reduce((a, p) => a + p.revenue, 0);
  const profit = rows.reduce((a, p) => a + p.profit, 0);
  const qty = rows.reduce((a, p) => a + p.qty, 0);
  const goods = rows.filter((p) => p.kind !== 'service').slice(0, 10);
  const services = rows.filter((p) => p.kind === 'service').slice(0, 10);
  const { shown, more } = useRows(rows);
  const sales = n(s.buffet_amount);
  return (
    <>
      <div class="tiles">
        <Tile label="فروش بوفه" value={money(sales)} />
        <Tile label="بهای تمامشده" value={money(s.buffet_cost)} />
        <Tile label="سود بوفه" value={money(s.buffet_profit)} sub={sales > 0 ? `حاشیه سود ${percent((n(s.buffet_profit) / sales) * 100)}` : undefined} />
        <Tile label="خدمات ویژه" value={money(s.service_amount)} />
      </div>
      <div class="money-grid">
        <section class="sum-block">
          <h3>پرفروشترین کالاها (مبلغ)</h3>
          <BarList items={goods.map((p) => ({ label: `${p.icon || ''} ${p.name}`, value: p.revenue, sub: `${number(p.qty)} عدد` }))} empty="دادهای نیست" />
        </section>
        <section class="sum-block">
          <h3>خدمات ویژه</h3>
          <BarList items={services.map((p) => ({ label: `${p.icon || ''} ${p.name}`, value: p.revenue, sub: `${number(p.qty)} بار` }))} empty="دادهای نیست" />
        </section>
      </div>
      <section class="sum-block">
        <h3>جزئیات فروش کالا و خدمات</h3>
        {rows.length === 0 ? (
          <div class="empty">در این بازه فروشی ثبت نشده</div>
        ) : (
          <div class="table-wrap">
            <table class="table product-table">
              <thead>
                <tr>
                  <th>#</th>
                  <th>نام</th>
                  <th>نوع</th>
                  <th>تعداد</th>
                  <th>فروش</th>
                  <th>سود</th>
                  <th>سهم</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((p, i) => (
                  <tr key={`${p.product_id}-${p.name}`}>
                    <td>{digits(i + 1)}</td>
                    <td>
                      {p.icon} {p.name}
                    </td>
                    <td>{p.kind === 'service' ? 'خدمت' : 'کالا'}</td>
                    <td>{number(p.qty)}</td>
                    <td class="money">{money(p.revenue)}</td>
                    <td class={`money ${p.profit < 0 ? 'neg' : 'pos'}`}>{money(p.profit)}</td>
                    <td>{percent(total > 0 ? (p.revenue / total) * 100 : 0)}</td>
                  </tr>
                ))}
              </tbody>
              <tfoot>
                <tr>
                  <td colSpan={3}>جمع</td>
                  <td>{number(qty)}</td>
                  <td class="money">{money(total)}</td>
                  <td class={`money ${profit < 0 ? 'neg' : 'pos'}`}>{money(profit)}</td>
                  <td />
                </tr>
              </tfoot>
            </table>
          </div>
        )}
        {more}
      </section>
    </>
  );
}

// The range's reservations: the totals, and a row per day that had any.
function Bookings({ days }: { days: NonNullable<Report['reservations']> }) {
  if (!days.length) return null;
  const sum = (k: 'booked' | 'arrived' | 'no_show' | 'cancelled') => number(days.reduce((a, d) => a + d[k], 0));
  return (
    <section class="sum-block">
      <h3>رزروها</h3>
      <div class="tiles">
        <Tile label="رزروها" value={sum('booked')} />
        <Tile label="آمدند" value={sum('arrived')} />
        <Tile label="نیامدند" value={sum('no_show')} />
        <Tile label="لغو شده" value={sum('cancelled')} />
      </div>
      <div class="table-wrap">
        <table class="table">
          <thead>
            <tr>
              <th>روز</th>
              <th>رزرو</th>
              <th>آمدند</th>
              <th>نیامدند</th>
              <th>لغو</th>
            </tr>
          </thead>
          <tbody>
            {days.map((d) => (
              <tr key={d.date}>
                <td>{date(new Date(`${d.date}T12:00:00`).getTime())}</td>
                <td>{number(d.booked)}</td>
                <td>{number(d.arrived)}</td>
                <td>{number(d.no_show)}</td>
                <td>{number(d.cancelled)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function Customers({ r }: { r: Report }) {
  const s = r.summary;
  const rows = [...r.customers].sort((a, b) => b.spent - a.spent);
  return (
    <>
      <div class="tiles">
        <Tile label="مشتریان این بازه" value={number(s.customers_count)} />
        <Tile label="مشتریان جدید" value={number(s.new_customers)} />
        <Tile label="شارژ کیف پول" value={money(s.wallet_charged)} sub={`مصرف ${money(s.wallet_used)}`} />
        <Tile label="نسیه جدید" value={money(s.credit_new)} sub={`وصول شده ${money(s.debt_settled)}`} />
      </div>
      <Bookings days={r.reservations ?? []} />
      {rows.length === 0 ? (
        <div class="empty">در این بازه مشتری ثبت نشده؛ برای دیدن مشتریان، هنگام شروع بازی شماره موبایل را ثبت کنید.</div>
      ) : (
        <div class="money-grid">
          <section class="sum-block">
            <h3>بهترین مشتریان (مبلغ خرید)</h3>
            <BarList items={rows.slice(0, 12).map((c) => ({ label: c.name || c.phone || 'بدون نام', value: c.spent, sub: `${number(c.visits)} مراجعه` }))} empty="دادهای نیست" />
          </section>
          <section class="sum-block">
            <h3>لیست مشتریان برتر</h3>
            <div class="table-wrap">
              <table class="table customer-table">
                <thead>
                  <tr>
                    <th>#</th>
                    <th>نام</th>
                    <th>موبایل</th>
                    <th>مراجعه</th>
                    <th>مبلغ</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((c, i) => (
                    <tr key={c.id}>
                      <td>{digits(i + 1)}</td>
                      <td>{c.name || '—'}</td>
                      <td class="ltr">{c.phone}</td>
                      <td>{number(c.visits)}</td>
                      <td class="money">{money(c.spent)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </section>
        </div>
      )}
    </>
  );
}

export function ReportsPage({ param }: { param: string }) {
  void param;
  const app = useApp();
  const alive = useAlive();
  const [range, setRange] = useFollowingRange('month', () => app.now.peek());
  // The report with the instant it arrived: the charts and utilisation
  // count up to then, so the page does not redraw on every clock tick.
  const [report, setReport] = useState<(Report & { at: number }) | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [tab, setTab] = useState<TabId>('overview');
  const seq = useRef(0);
  const load = async () => {
    const my = ++seq.current;
    setLoading(true);
    try {
      const r = await reportsApi.report(range.from, range.to);
      if (!alive.current || my !== seq.current) return;
      performance.mark('zarvo-report-data');
      setReport({ ...r, at: app.now.peek() });
      setError(null);
    } catch (e) {
      if (alive.current && my === seq.current) setError((e as Error).message);
    } finally {
      if (alive.current && my === seq.current) setLoading(false);
    }
  };
  useEffect(() => {
    void load();
  }, [range.from, range.to]);
  // From the data's arrival (or a tab change) to the rendered page.
  useEffect(() => {
    if (!report) return;
    if (performance.getEntriesByName('zarvo-report-data').length) {
      performance.measure(`zarvo-report-render:${tab}`, 'zarvo-report-data');
      performance.clearMarks('zarvo-report-data');
    }
  }, [report, tab]);

  const now = report?.at ?? app.now.peek();
  const printA4 = () => {
    if (!report) return;
    try {
      const sub = `${date(report.from)} تا ${date(Math.min(report.to, now))}`;
      printWorkdayReport({
        shopName: app.shopName.value,
        title: 'گزارش مالی',
        subtitle: sub,
        summary: report.summary,
        from: report.from,
        to: Math.min(report.to, now),
        withCash: false,
        extra: a4Extras(report, now),
        paper: 'A4',
        printedAt: app.now.peek(),
      });
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    }
  };
  const download = (kind: string) => {
    window.open(reportsApi.exportUrl(kind, range.from, range.to), '_blank');
  };
  const switchTab = (t: TabId) => {
    performance.mark('zarvo-report-data');
    setTab(t);
  };

  return (
    <section class="page reports-page">
      <div class="page-head">
        <div class="head-info">
          <h1 class="page-title">گزارشات</h1>
          <span class="muted range-text">
            {date(range.from)} تا {date(Math.min(range.to, now))}
          </span>
        </div>
        <div class="head-actions">
          <button class="btn" onClick={() => void load()} disabled={loading}>
            بروزرسانی
          </button>
          <button class="btn btn-primary" disabled={!report} onClick={printA4}>
            چاپ A4
          </button>
        </div>
      </div>
      <DateRangePicker value={range} now={app.now.peek()} onChange={setRange} />
      <div class="export-row">
        <span class="muted">خروجی اکسل:</span>
        {exports.map((x) => (
          <button key={x.kind} class="btn btn-ghost" onClick={() => download(x.kind)}>
            {x.label}
          </button>
        ))}
      </div>
      <div class="report-tabs tabs" role="tablist">
        {tabs.map((t) => (
          <button key={t.id} role="tab" aria-selected={tab === t.id} class={`tab${tab === t.id ? ' on' : ''}`} onClick={() => switchTab(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      {error ? (
        <div class="error-box" role="alert">
          {error}
        </div>
      ) : !report ? (
        <div class="empty">در حال بارگذاری…</div>
      ) : (
        <div class="report-body" role="tabpanel" aria-busy={loading}>
          {tab === 'overview' && <Overview r={report} now={now} />}
          {tab === 'stations' && <Stations r={report} now={now} />}
          {tab === 'buffet' && <Buffet r={report} />}
          {tab === 'customers' && <Customers r={report} />}
        </div>
      )}
    </section>
  );
}

export default ReportsPage;
