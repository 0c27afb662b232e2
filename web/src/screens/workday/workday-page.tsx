// End of day: the open workday's money, counting the drawer, closing the
// day (once), and the history of closed days.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dateTime, digits, longDate, money } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { useAlive } from '../../ui/use-alive';
import { MoneyDialog } from '../../ui/money-dialog';
import { MoneyField, typedMoney } from '../../ui/money-field';
import { diffBadges, diffKind, n } from '../../lib/summary';
import type { Summary, Workday } from '../../types';
import { AccountsBlock, CashBlock, Explanation, MethodsTable, SalesBlock } from '../../ui/summary-blocks';
import { useWorkday } from '../../ui/use-workday';
import { printWorkdayReport, reportPaper, type ReportInput } from '../../lib/workday-report';
import { closeConfirmText } from './close-text';
import '../../ui/money-screens.css';
import { workdayApi } from '../../endpoints/workday';
import { useAreas } from '../../state/use-areas';

interface Detail {
  workday: Workday;
  summary: Summary;
}

function usePrinter() {
  const app = useApp();
  return (r: Omit<ReportInput, 'shopName' | 'paper' | 'printedAt'>) =>
    printWorkdayReport({ ...r, shopName: app.shopName.value, paper: reportPaper(app.settings.value.print?.paper), printedAt: app.now.value });
}

function Blocks({ s, counted, diff }: { s: Summary; counted?: number | null; diff?: number }) {
  return (
    <>
      <div class="money-grid">
        <SalesBlock s={s} />
        <AccountsBlock s={s} />
        <CashBlock s={s} counted={counted} diff={diff} />
      </div>
      <MethodsTable s={s} compact />
    </>
  );
}

function DiffBadge({ diff }: { diff: number }) {
  const k = diffKind(diff);
  return (
    <span class={`pill ${k === 'short' ? 'pill-red' : k === 'over' ? 'pill-green' : 'pill-cyan'}`}>
      {diffBadges[k]}
      {k !== 'even' && ` ${money(Math.abs(diff))}`}
    </span>
  );
}

function ResultDialog({ d, onClose }: { d: Detail; onClose: () => void }) {
  const printReport = usePrinter();
  const w = d.workday;
  const s = d.summary;
  return (
    <MoneyDialog
      title="روز کاری بسته شد"
      onClose={onClose}
      actions={
        <>
          <button class="btn btn-primary" onClick={() => printReport({ title: 'گزارش پایان روز کاری', subtitle: `روز کاری #${digits(w.id)}`, summary: s, workday: w })}>
            چاپ گزارش
          </button>
          <button class="btn btn-ghost" onClick={onClose}>
            بستن
          </button>
        </>
      }
    >
      <p>روز کاری #{digits(w.id)} بسته شد</p>
      <p class="muted">
        {dateTime(w.opened_at)} ← {dateTime(w.closed_at)}
      </p>
      <div class="result-badges">
        <span class="pill pill-lime">فروش {money(s.sales_total ?? w.total_sales)}</span>
        <span class="pill pill-cyan">دریافتی {money(s.received_total ?? w.received)}</span>
        <DiffBadge diff={w.diff} />
      </div>
      <Blocks s={s} counted={w.counted_cash} diff={w.diff} />
    </MoneyDialog>
  );
}

function DetailDialog({ d, onClose }: { d: Detail; onClose: () => void }) {
  const printReport = usePrinter();
  const w = d.workday;
  return (
    <MoneyDialog
      title={`روز کاری #${digits(w.id)} — ${longDate(w.opened_at)}`}
      onClose={onClose}
      actions={
        <>
          <button class="btn btn-primary" onClick={() => printReport({ title: 'گزارش روز کاری', subtitle: `روز کاری #${digits(w.id)}`, summary: d.summary, workday: w })}>
            چاپ
          </button>
          <button class="btn btn-ghost" onClick={onClose}>
            بستن
          </button>
        </>
      }
    >
      <div class="result-badges">
        <span class="pill">
          {dateTime(w.opened_at)} ← {dateTime(w.closed_at)}
        </span>
        <span class="pill">کاربر: {w.user || '—'}</span>
        {w.note && <span class="pill">یادداشت: {w.note}</span>}
        {w.closed_at > 0 && <DiffBadge diff={w.diff} />}
      </div>
      <Blocks s={d.summary} counted={w.closed_at > 0 ? w.counted_cash : null} diff={w.closed_at > 0 ? w.diff : undefined} />
    </MoneyDialog>
  );
}

const pageSize = 20;

function History({ reloadKey }: { reloadKey: number }) {
  const app = useApp();
  const alive = useAlive();
  const [items, setItems] = useState<Workday[] | null>(null);
  const [more, setMore] = useState(false);
  const [detail, setDetail] = useState<Detail | null>(null);
  const load = async (offset: number) => {
    try {
      const r = await workdayApi.list(pageSize, offset);
      if (!alive.current) return;
      const got = r.items ?? [];
      setItems((prev) => (offset === 0 ? got : [...(prev ?? []), ...got]));
      setMore(got.length === pageSize);
    } catch (e) {
      if (alive.current) app.notify((e as Error).message, 'error', 4500);
    }
  };
  useEffect(() => {
    void load(0);
  }, [reloadKey]);
  useAreas(['workday'], () => void load(0));
  const open = async (id: number) => {
    const d = await app.run(() => workdayApi.detail(id));
    if (d && alive.current) setDetail(d);
  };
  return (
    <section class="sum-block">
      <h3>تاریخچه روزهای کاری</h3>
      {items === null ? (
        <div class="empty">در حال بارگذاری…</div>
      ) : items.length === 0 ? (
        <div class="empty">هنوز روز کاری بسته نشده</div>
      ) : (
        <div class="table-wrap">
          <table class="table history">
            <thead>
              <tr>
                <th>#</th>
                <th>شروع</th>
                <th>پایان</th>
                <th>فروش</th>
                <th>دریافتی</th>
                <th>مورد انتظار</th>
                <th>شمارششده</th>
                <th>اختلاف</th>
                <th>کاربر</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {items.map((w) => (
                <tr key={w.id} class="clickable" onClick={() => void open(w.id)}>
                  <td>{digits(w.id)}</td>
                  <td>{dateTime(w.opened_at)}</td>
                  <td>{dateTime(w.closed_at)}</td>
                  <td class="money">{money(w.total_sales)}</td>
                  <td class="money">{money(w.received)}</td>
                  <td class="money">{money(w.expected_cash)}</td>
                  <td class="money">{money(w.counted_cash)}</td>
                  <td class={`money ${w.diff < 0 ? 'neg' : w.diff > 0 ? 'pos' : ''}`}>{money(w.diff)}</td>
                  <td>{w.user || '—'}</td>
                  <td>
                    <button
                      class="btn btn-ghost"
                      aria-label={`جزئیات روز کاری ${digits(w.id)}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        void open(w.id);
                      }}
                    >
                      جزئیات
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {more && (
        <button class="btn" onClick={() => void load(items?.length ?? 0)}>
          نمایش بیشتر
        </button>
      )}
      {detail && <DetailDialog d={detail} onClose={() => setDetail(null)} />}
    </section>
  );
}

export function WorkdayPage({ param }: { param: string }) {
  void param;
  const app = useApp();
  const alive = useAlive();
  const { data, error, loading, load } = useWorkday(0);
  const [counted, setCounted] = useState('');
  const [nextCash, setNextCash] = useState('');
  const [note, setNote] = useState('');
  const [closing, setClosing] = useState(false);
  const busyRef = useRef(false);
  const [result, setResult] = useState<Detail | null>(null);
  const [historyKey, setHistoryKey] = useState(0);
  const printReport = usePrinter();

  const busy = app.stations.value.filter((s) => s.session);
  const countedValue = typedMoney(counted);

  const close = async () => {
    if (busyRef.current || !data) return;
    busyRef.current = true;
    setClosing(true);
    try {
      // The confirmation states the figures the server has now, not those
      // read when the page opened.
      const fresh = await load();
      if (!fresh) {
        app.notify('خلاصه روز کاری خوانده نشد؛ دوباره تلاش کنید', 'error', 4500);
        return;
      }
      const s = fresh.summary;
      if (countedValue === null) {
        const ok = await app.confirm({
          title: 'مبلغ صندوق شمرده نشده',
          text: 'مبلغ نقدی شمارششده صندوق را وارد نکردهاید. بدون ثبت شمارش، روز کاری بسته شود؟',
          confirmLabel: 'بله، ببند',
        });
        if (!ok) return;
      }
      const ok = await app.confirm({
        title: 'بستن روز کاری',
        text: closeConfirmText(s, countedValue, busy.length),
        confirmLabel: 'بستن روز کاری',
        danger: true,
      });
      if (!ok) return;
      const r = await app.run(() =>
        workdayApi.close({
          workday_id: fresh.workday.id,
          counted_cash: countedValue ?? 0,
          next_opening_cash: typedMoney(nextCash) ?? 0,
          note,
        }),
      );
      if (!r) {
        // The day changed under us (closed elsewhere): show the open one.
        void load();
        return;
      }
      let detail: Detail;
      try {
        detail = await workdayApi.detail(r.closed.id);
      } catch {
        detail = { workday: r.closed, summary: r.summary ?? s };
      }
      app.notify('روز کاری با موفقیت بسته شد و روز جدید شروع شد 🌙', 'success', 4500);
      if (app.settings.value.print?.auto_print) {
        printReport({ title: 'گزارش پایان روز کاری', subtitle: `روز کاری #${digits(detail.workday.id)}`, summary: detail.summary, workday: detail.workday });
      }
      if (!alive.current) return;
      setCounted('');
      setNextCash('');
      setNote('');
      void load();
      void app.loadState();
      setHistoryKey((k) => k + 1);
      setResult(detail);
    } finally {
      busyRef.current = false;
      if (alive.current) setClosing(false);
    }
  };

  return (
    <section class="page workday-page">
      <div class="page-head">
        <div class="head-info">
          <h1 class="page-title">پایان روز</h1>
          {data && (
            <span class="muted">
              روز کاری #{digits(data.workday.id)}، شروع: {dateTime(data.workday.opened_at)}
            </span>
          )}
        </div>
        <div class="head-actions">
          <button class="btn" onClick={() => void load()} disabled={loading}>
            بروزرسانی
          </button>
          <button
            class="btn"
            disabled={!data}
            onClick={() => data && printReport({ title: 'گزارش لحظهای روز کاری', summary: data.summary, workday: data.workday, counted: countedValue })}
          >
            چاپ گزارش
          </button>
        </div>
      </div>
      {error && (
        <div class="error-box" role="alert">
          {error}
        </div>
      )}
      {!data && !error && <div class="empty">در حال بارگذاری…</div>}
      {data && (
        <>
          {busy.length > 0 && (
            <div class="warn-box" role="status">
              ⚠ {digits(busy.length)} میز هنوز فعال است ({busy.map((s) => s.name).join('، ')}). بستن روز آنها را متوقف نمیکند و
              فاکتورشان در روز کاری بعدی حساب میشود. <a href="#/stations">رفتن به میزها</a>
            </div>
          )}
          <div class="money-grid">
            <SalesBlock s={data.summary} />
            <AccountsBlock s={data.summary} />
            <CashBlock s={data.summary} counted={countedValue} />
          </div>
          <MethodsTable
            s={data.summary}
            compact
            title={`دریافتی به تفکیک روش — جمع ${money(data.summary.received_total)} · هزینهها ${money(data.summary.expenses)}`}
          />
          <section class="sum-block close-form">
            <h3>بستن صندوق و پایان روز</h3>
            <div class="form-grid">
              <MoneyField
                id="wd-counted"
                label="مبلغ نقدی شمارششده در صندوق"
                hint={`مورد انتظار: ${money(n(data.summary.expected_cash))}`}
                value={counted}
                onChange={setCounted}
              />
              <MoneyField id="wd-next" label="موجودی صندوق برای شروع روز بعد" hint="پولی که در صندوق میماند (تنخواه)" value={nextCash} onChange={setNextCash} />
              <label class="field" for="wd-note">
                <span class="field-label">یادداشت</span>
                <input id="wd-note" class="input" value={note} maxLength={500} onInput={(e) => setNote(e.currentTarget.value)} />
              </label>
            </div>
            <button class="btn btn-danger close-btn" disabled={closing} onClick={() => void close()}>
              بستن روز کاری
            </button>
            <p class="hint">پس از بستن، ارقام امروز از صفر شروع میشوند، یک پشتیبان خودکار گرفته میشود و روز کاری جدید آغاز میشود.</p>
          </section>
          <Explanation />
        </>
      )}
      <History reloadKey={historyKey} />
      {result && <ResultDialog d={result} onClose={() => setResult(null)} />}
    </section>
  );
}
