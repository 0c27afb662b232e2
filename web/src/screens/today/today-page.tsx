// The dashboard: the open workday's live money summary, re-read every 10 s
// while the tab is visible.
import { clock, dateTime, digits, duration, hours, money, number } from '../../lib/format';
import { freeMinutesOf, liveFigures } from '../../lib/live';
import { navigate } from '../../shell/pages';
import { useApp } from '../../state/app-state';
import { MethodsTable, Explanation, Ring, Tile } from '../../ui/summary-blocks';
import { incomeMix, n, receiptsMix } from '../../lib/summary';
import { useWorkday } from '../../ui/use-workday';

function RunningSessions() {
  const app = useApp();
  const now = app.now.value;
  const busy = app.stations.value.filter((s) => s.session);
  return (
    <section class="sum-block">
      <h3>بازیهای در حال اجرا</h3>
      {busy.length === 0 ? (
        <div class="empty">الان هیچ میزی فعال نیست</div>
      ) : (
        <div class="run-list">
          {busy.map((st) => {
            const s = st.session!;
            const q = s.quote;
            const live = liveFigures(s, now, undefined, freeMinutesOf(app.settings.value));
            // The quoted total carried forward by what the game gained since the quote.
            const total = n(q?.total) + live.game - n(q?.game_exact);
            return (
              <div class="run-row" key={st.id}>
                <b>{st.name}</b>
                {s.plan_label && <span class="chip">{s.plan_label}</span>}
                {s.customer && <span>{s.customer.name || s.customer.phone}</span>}
                {s.status === 'paused' && <span class="pill pill-amber">متوقف موقت</span>}
                {live.remaining !== null && (
                  <span class={live.remaining <= 0 ? 'neg' : ''}>
                    {live.remaining <= 0 ? 'زمان تمام شد' : `باقیمانده ${clock(live.remaining, false)}`}
                  </span>
                )}
                {q?.in_special && <span class="chip chip-special">ساعت ویژه</span>}
                <span class="muted">{dateTime(n(s.started_at))}</span>
                <span class="timer">{clock(live.played)}</span>
                <span class="run-total money">{money(total)}</span>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

// The time since the day opened, re-drawn on its own with the clock.
function Since({ from }: { from: number }) {
  const app = useApp();
  return <span class="muted">از شروع {duration(Math.max(0, (app.now.value - from) / 60000))}</span>;
}

export function TodayPage({ param }: { param: string }) {
  void param;
  const app = useApp();
  const { data, error, loading, load } = useWorkday(10_000);
  if (!data) {
    return (
      <section class="page">
        <h1 class="page-title">داشبورد امروز</h1>
        {error ? (
          <div class="error-box" role="alert">
            {error}
          </div>
        ) : (
          <div class="empty">در حال بارگذاری…</div>
        )}
      </section>
    );
  }
  const { workday: w, summary: s } = data;
  const live = app.state.value;
  const stations = app.stations.value;
  const busyCount = stations.filter((x) => x.session).length;
  const rate = n(live?.today?.rate_per_minute);
  const openBills = n(live?.today?.open_bills);
  const mix = incomeMix(s);
  return (
    <section class="page today-page">
      <div class="page-head">
        <div class="head-info">
          <h1 class="page-title">
            روز کاری #{digits(w.id)}
          </h1>
          <span class="muted">شروع: {dateTime(w.opened_at)}</span>
          <Since from={w.opened_at} />
        </div>
        <div class="head-actions">
          <button class="btn" onClick={() => void load()} disabled={loading}>
            بروزرسانی
          </button>
          <button class="btn btn-primary" onClick={() => navigate('workday')}>
            پایان روز کاری
          </button>
        </div>
      </div>
      {error && (
        <div class="error-box" role="alert">
          {error}
        </div>
      )}
      <div class="tiles">
        <Tile label="فروش کل امروز" value={money(s.sales_total)} sub={`${number(s.bills_count)} فاکتور، ${number(s.sessions_count)} بازی`} cls="hero" />
        <Tile label="دریافتی کل (پول واقعی)" value={money(s.received_total)} />
        <Tile label="موجودی مورد انتظار صندوق" value={money(s.expected_cash)} sub={`اول روز ${money(s.opening_cash)}`} />
        <Tile
          label="درآمد هر دقیقه در این لحظه"
          value={money(rate)}
          sub={`${digits(busyCount)} از ${digits(stations.length)} میز فعال، ساعتی ${money(rate * 60)}`}
        />
        <Tile label="درآمد بازی (زمان دقیق)" value={money(s.game_exact)} />
        <Tile label="گرد کردن زمان و مبلغ + حداقلها" value={money(s.rounding)} cls={n(s.rounding) < 0 ? 'neg' : ''} />
        <Tile label="بوفه" value={money(s.buffet_amount)} sub={`سود ${money(s.buffet_profit)}`} />
        <Tile label="خدمات ویژه" value={money(s.service_amount)} />
        <Tile label="شارژ کیف پول" value={money(s.wallet_charged)} sub={n(s.wallet_bonus) > 0 ? `هدیه: ${money(s.wallet_bonus)}` : undefined} />
        <Tile label="مصرف از کیف پول" value={money(s.wallet_used)} />
        <Tile label="نسیه جدید" value={money(s.credit_new)} href="#/debts" />
        <Tile label="وصول نسیه" value={money(s.debt_settled)} href="#/debts" />
        <Tile label="هزینهها" value={money(s.expenses)} href="#/expenses" cls={n(s.expenses) > 0 ? 'neg' : ''} />
        <Tile
          label="میزهای فعال"
          value={`${digits(busyCount)} / ${digits(stations.length)}`}
          sub={openBills > 0 ? `${digits(openBills)} فاکتور باز` : 'همه فاکتورها تسویه'}
          href="#/stations"
        />
        <Tile label="تعداد بازی" value={number(s.sessions_count)} sub={hours(n(s.played_seconds))} />
        <Tile label="سود ناخالص بوفه" value={money(s.buffet_profit)} sub={`بهای تمامشده ${money(s.buffet_cost)}`} />
      </div>
      <div class="money-grid">
        <Ring
          title="ترکیب درآمد امروز"
          parts={mix}
          centre="جمع فروش"
          extra={n(s.discount) > 0 ? <div class="muted">تخفیف داده‌شده: {money(s.discount)}</div> : undefined}
        />
        <Ring title="دریافتی به تفکیک روش" parts={receiptsMix(s)} centre="جمع دریافتی" empty="هنوز پولی دریافت نشده" />
      </div>
      <MethodsTable s={s} />
      <RunningSessions />
      <Explanation />
    </section>
  );
}
