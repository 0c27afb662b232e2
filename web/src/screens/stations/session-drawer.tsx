// The side panel of one running session: live figures, the changes an
// operator can make, its buffet items and its segments. It reads the
// session from the live state and closes when the session leaves it.
import { useComputed } from '@preact/signals';
import { useRef, useState } from 'preact/hooks';
import { sessionsApi } from '../../endpoints/sessions';
import { clock, dateTime, digits, money, number, time } from '../../lib/format';
import { statusLabels, typedStart, type LiveInput } from '../../lib/live';
import { parseMoney, parseNumber } from '../../lib/parse';
import { useApp } from '../../state/app-state';
import type { CustomerLite, Session, Station } from '../../types';
import { CustomerPicker } from '../../ui/customer-picker';
import { useDialogShell } from '../../ui/dialog-shell';
import { Icon } from '../../ui/icons';
import { ProductPicker } from '../../ui/product-picker';
import { addCount, usePendingItems, type Counts } from './pending-items';
import { floorCfg } from './cfg';
import { checkoutAvailable, openCheckout } from '../../checkout/checkout-link';
import { KindIcon, kindOf } from '../../ui/kinds';
import { CountdownChoice, PlanTiles } from './start-dialog';
import { useLive } from './station-card';
import { tariffOf } from './stations-page';
import { amountInput } from '../../ui/amount-input';
import './session-drawer.css';

type Panel = null | 'plan' | 'transfer' | 'start' | 'countdown' | 'customer' | 'note' | 'cancel' | 'add';

function Live({ session, alertBefore }: { session: LiveInput; alertBefore: number }) {
  const live = useLive(session, alertBefore);
  const played = useComputed(() => clock(live.value.played));
  const estimate = useComputed(() => money(live.value.estimate));
  const game = useComputed(() => money(live.value.game));
  const rest = useComputed(() => {
    const r = live.value.remaining;
    return r === null ? '' : `${r > 0 ? 'مانده' : 'اضافه'} ${clock(Math.abs(r))}`;
  });
  const status = useComputed(() => live.value.status);
  const q = session.quote;
  return { played, estimate, game, rest, q, status };
}

// The quantities per product of a session's items.
function serverCounts(items: { product_id: number; qty: number }[] | undefined): Counts {
  let c: Counts = {};
  for (const i of items ?? []) if (i.product_id > 0) c = addCount(c, i.product_id, i.qty);
  return c;
}

export function SessionDrawer({ sessionId, onClose }: { sessionId: number; onClose: () => void }) {
  const app = useApp();
  const cfg = floorCfg(app);
  const box = useRef<HTMLDivElement>(null);
  const [panel, setPanel] = useState<Panel>(null);
  const [busy, setBusy] = useState(false);
  const station = app.stations.value.find((s) => s.session?.id === sessionId);
  const s = station?.session;
  const buffet = usePendingItems(sessionId, serverCounts(s?.items));
  // Escape and Back close an open panel first, then the drawer.
  const shell = useDialogShell(box, () => (panel ? setPanel(null) : onClose()));
  const fig = Live({ session: s ?? { status: 'closed', planned_minutes: null }, alertBefore: cfg.alertBefore });
  if (!station || !s) {
    // The session left the floor (checked out, cancelled elsewhere).
    queueMicrotask(onClose);
    return null;
  }
  const k = kindOf(station.kind);
  const tariff = tariffOf(app, station);

  // One change at a time; state refresh and the success note after it.
  async function act(op: () => Promise<unknown>, success: string, after?: () => void, reloadBoot = false) {
    if (busy) return false;
    setBusy(true);
    try {
      await op();
      shell.saved();
      app.notify(success, 'success');
      after?.();
      await (reloadBoot ? app.reloadAll() : app.loadState());
      return true;
    } catch (e) {
      app.notify((e as Error).message, 'error', 5000);
      return false;
    } finally {
      setBusy(false);
    }
  }
  const close = () => setPanel(null);
  const items = s.items ?? [];
  const q = s.quote;
  const paused = s.status === 'paused';
  const taken: Record<number, number> = { ...buffet.pending };
  for (const i of items) if (i.product_id) taken[i.product_id] = (taken[i.product_id] ?? 0) + i.qty;
  const products = app.boot.value?.products ?? [];
  const waitingNew = Object.entries(buffet.pending).filter(([id]) => !items.some((i) => i.product_id === Number(id)));

  return (
    <div class="backdrop drawer-backdrop" {...shell.backdrop}>
      <div class="drawer session-drawer" role="dialog" aria-modal="true" aria-labelledby="sd-title" ref={box} style={{ '--station': station.color || k.color }}>
        <header class="sd-head">
          <span class="station-icon">
            <KindIcon kind={station.kind} />
          </span>
          <div class="sd-title">
            <h2 id="sd-title">{station.name}</h2>
            <div class="muted small">
              {k.name} · شروع {dateTime(s.started_at)}
            </div>
          </div>
          <span class={`st-badge b-${fig.status.value}`}>{statusLabels[fig.status.value]}</span>
          <button type="button" class="icon-btn" aria-label="بستن" onClick={() => shell.closeWith(onClose)}>
            ×
          </button>
        </header>

        <section class="sd-hero">
          <div class="timer live">
            {fig.played}
            {paused && <span class="small"> (متوقف)</span>}
          </div>
          <div>
            <span class="muted">جمع تخمینی </span>
            <span class="money live sd-estimate">{fig.estimate}</span>
          </div>
          <div class="chips">
            {s.plan_label && <span class="chip">{s.plan_label}</span>}
            {q && <span class="chip">{money(q.rate_per_hour)} / ساعت</span>}
            {q?.in_special && <span class="chip chip-special">ساعت ویژه</span>}
            {s.planned_minutes ? <span class="chip live">{fig.rest}</span> : null}
          </div>
          {s.note && <div class="sd-note">📝 {s.note}</div>}
        </section>

        <section class="sd-actions">
          <button type="button" class="btn" disabled={!tariff} onClick={() => setPanel('plan')}>
            تغییر دسته
          </button>
          {paused ? (
            <button type="button" class="btn" disabled={busy} onClick={() => void act(() => sessionsApi.resume(s.id), 'بازی ادامه یافت')}>
              ادامه بازی
            </button>
          ) : (
            <button type="button" class="btn" disabled={busy} onClick={() => void act(() => sessionsApi.pause(s.id), 'بازی متوقف شد')}>
              توقف موقت
            </button>
          )}
          <button type="button" class="btn" onClick={() => setPanel('transfer')}>
            انتقال میز
          </button>
          {cfg.allowEditStart && (
            <button type="button" class="btn" onClick={() => setPanel('start')}>
              ساعت شروع
            </button>
          )}
          <button type="button" class="btn" onClick={() => setPanel('countdown')}>
            تایمر معکوس
          </button>
          <button type="button" class="btn" onClick={() => setPanel('customer')}>
            {s.customer ? 'تغییر مشتری' : 'افزودن مشتری'}
          </button>
          <button type="button" class="btn" onClick={() => setPanel('note')}>
            یادداشت
          </button>
        </section>

        {panel === 'plan' && tariff && (
          <SubPanel title="تغییر دسته" onClose={close}>
            <p class="muted small">زمان بازی تا این لحظه با قیمت قبلی و از این پس با قیمت جدید حساب میشود.</p>
            <PlanTiles tariff={tariff} value={s.plan_id ?? ''} disabled={busy} onPick={(p) => void act(() => sessionsApi.plan(s.id, p.id), 'نوع بازی تغییر کرد', close)} />
          </SubPanel>
        )}
        {panel === 'transfer' && <TransferPanel station={station} onClose={close} onPick={(to) => void act(() => sessionsApi.transfer(s.id, to), 'بازی منتقل شد', close)} />}
        {panel === 'start' && <StartTimePanel session={s} busy={busy} onClose={close} onSave={(t) => void act(() => sessionsApi.startTime(s.id, t), 'ساعت شروع ویرایش شد', close)} />}
        {panel === 'countdown' && (
          <CountdownPanel session={s} busy={busy} onClose={close} onSave={(m) => void act(() => sessionsApi.countdown(s.id, m), m ? 'تایمر تنظیم شد' : 'تایمر حذف شد', close)} />
        )}
        {panel === 'customer' && (
          <SubPanel title={s.customer ? 'تغییر مشتری' : 'افزودن مشتری'} onClose={close}>
            <CustomerPicker value={null} onChange={(c: CustomerLite | null) => c && void act(() => sessionsApi.customer(s.id, c.id), 'مشتری ثبت شد', close)} />
            {s.customer && (
              <button type="button" class="btn btn-ghost" disabled={busy} onClick={() => void act(() => sessionsApi.customer(s.id, null), 'مشتری حذف شد', close)}>
                حذف مشتری از میز
              </button>
            )}
          </SubPanel>
        )}
        {panel === 'note' && <NotePanel note={s.note ?? ''} busy={busy} onClose={close} onSave={(n) => void act(() => sessionsApi.note(s.id, n), 'یادداشت ذخیره شد', close)} />}

        <section class="sd-block">
          <div class="sd-block-head">
            <h3>بوفه و خدمات</h3>
            <button type="button" class="btn btn-ghost" onClick={() => setPanel(panel === 'add' ? null : 'add')}>
              افزودن
            </button>
          </div>
          {panel === 'add' && (
            <div class="sd-add">
              <ProductPicker taken={taken} onPick={(p) => buffet.tap(p.id)} />
              <CustomItem busy={busy} onAdd={(it) => void act(() => sessionsApi.addItem(s.id, it), 'افزوده شد', undefined, true)} />
            </div>
          )}
          {waitingNew.length > 0 && (
            <ul class="item-list">
              {waitingNew.map(([id, n]) => {
                const p = products.find((x) => x.id === Number(id));
                return (
                  <li key={`w${id}`} class="item-row pending" data-testid="pending-item">
                    <span class="prod-icon">{p?.icon || '🍽️'}</span>
                    <span class="item-name">
                      {p?.name ?? `#${id}`} <span class="chip">{number(n)} در انتظار ثبت</span>
                    </span>
                  </li>
                );
              })}
            </ul>
          )}
          {items.length === 0 ? (
            waitingNew.length === 0 && <p class="muted">چیزی از بوفه ثبت نشده است.</p>
          ) : (
            <ul class="item-list">
              {items.map((it) => (
                <li key={it.id} class="item-row">
                  <span class="prod-icon">{it.icon || (it.kind === 'service' ? '⭐' : '🍽️')}</span>
                  <span class="item-name">
                    {it.name}
                    <span class="muted small">
                      {' '}
                      {money(it.unit_price, false)} × {number(it.qty)}
                    </span>
                    {it.product_id > 0 && (buffet.pending[it.product_id] ?? 0) > 0 && <span class="chip"> +{number(buffet.pending[it.product_id])} در انتظار ثبت</span>}
                  </span>
                  <span class="stepper">
                    <button type="button" class="icon-btn" aria-label={`یکی بیشتر ${it.name}`} disabled={busy} onClick={() => void act(() => sessionsApi.setItemQty(s.id, it.id, it.qty + 1), 'تعداد تغییر کرد', undefined, true)}>
                      +
                    </button>
                    <span class="qty">{number(it.qty)}</span>
                    <button type="button" class="icon-btn" aria-label={`یکی کمتر ${it.name}`} disabled={busy || it.qty <= 1} onClick={() => void act(() => sessionsApi.setItemQty(s.id, it.id, it.qty - 1), 'تعداد تغییر کرد', undefined, true)}>
                      −
                    </button>
                  </span>
                  <span class="money">{money(it.total)}</span>
                  <button type="button" class="icon-btn danger" aria-label={`حذف ${it.name}`} disabled={busy} onClick={() => void act(() => sessionsApi.removeItem(s.id, it.id), 'حذف شد', undefined, true)}>
                    <Icon name="close" size={18} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>

        <section class="sd-block">
          <h3>صورتحساب لحظهای</h3>
          <dl class="bill-lines">
            <dt>زمان بازی</dt>
            <dd class="live">{fig.played}</dd>
            <dt>هزینه بازی (تخمینی)</dt>
            <dd class="money live">{fig.game}</dd>
            <dt>بوفه</dt>
            <dd class="money">{money(q?.buffet_amount ?? 0)}</dd>
            <dt>خدمات</dt>
            <dd class="money">{money(q?.service_amount ?? 0)}</dd>
            <dt>جمع تخمینی</dt>
            <dd class="money live">{fig.estimate}</dd>
          </dl>
          <p class="muted small">مبلغ نهایی (گرد کردن، حداقلها و تخفیف) هنگام تسویه حساب محاسبه میشود.</p>
        </section>

        <section class="sd-block">
          <h3>بازههای بازی</h3>
          <ul class="seg-list">
            {(s.segments ?? []).map((g) => {
              const open = g.ended_at === null;
              const dur = ((g.ended_at ?? app.now.peek()) - g.started_at) / 1000;
              return (
                <li key={g.id} class="seg-row">
                  <span>
                    {g.station_name} · {g.plan_label}
                  </span>
                  <span class="muted">
                    {time(g.started_at)} → {open ? 'اکنون' : time(g.ended_at!)}
                    {open && s.status === 'active' && <span class="live-dot" aria-hidden="true" />}
                  </span>
                  <span>{clock(dur)}</span>
                </li>
              );
            })}
          </ul>
        </section>

        {panel === 'cancel' && <CancelPanel session={s} busy={busy} onClose={close} onCancel={(reason) => void act(() => sessionsApi.cancel(s.id, reason), 'بازی لغو شد', onClose)} />}

        <footer class="sd-foot">
          <button type="button" class="btn btn-primary" disabled={!checkoutAvailable.value} onClick={() => openCheckout({ mode: 'session', sessionId: s.id })}>
            تسویه حساب و پایان بازی
          </button>
          <button type="button" class="btn btn-danger" onClick={() => setPanel('cancel')}>
            لغو
          </button>
        </footer>
      </div>
    </div>
  );
}

function SubPanel({ title, onClose, children }: { title: string; onClose: () => void; children: preact.ComponentChildren }) {
  return (
    <section class="sd-panel" aria-label={title}>
      <div class="sd-block-head">
        <h3>{title}</h3>
        <button type="button" class="icon-btn" aria-label="بستن" onClick={onClose}>
          ×
        </button>
      </div>
      {children}
    </section>
  );
}

function TransferPanel({ station, onClose, onPick }: { station: Station; onClose: () => void; onPick: (id: number) => void }) {
  const app = useApp();
  const free = app.stations.value.filter((x) => x.id !== station.id && x.active !== false && !x.session);
  return (
    <SubPanel title="انتقال میز" onClose={onClose}>
      {free.length === 0 ? (
        <p class="muted">میز آزادی وجود ندارد</p>
      ) : (
        <div class="choices">
          {free.map((x) => (
            <button type="button" key={x.id} class="tab" onClick={() => onPick(x.id)}>
              {x.name}
            </button>
          ))}
        </div>
      )}
    </SubPanel>
  );
}

function StartTimePanel({ session, busy, onClose, onSave }: { session: Session; busy: boolean; onClose: () => void; onSave: (t: number) => void }) {
  const app = useApp();
  const orig = session.segments?.[0]?.started_at ?? session.started_at ?? 0;
  const [t, setT] = useState(orig);
  const [text, setText] = useState('');
  const now = app.now.peek();
  return (
    <SubPanel title="ساعت شروع" onClose={onClose}>
      <div class="big ltr">{time(t)}</div>
      <div class="choices">
        {[-15, -10, -5, -1, 1, 5, 10].map((m) => (
          <button type="button" key={m} class="tab ltr" onClick={() => (setT(t + m * 60_000), setText(''))}>
            {digits(m > 0 ? `+${m}` : String(m))}
          </button>
        ))}
        <input
          class="input input-sm ltr"
          placeholder="HH:MM"
          aria-label="ساعت شروع"
          value={text}
          onInput={(e) => {
            const v = (e.target as HTMLInputElement).value;
            setText(v);
            const x = typedStart(v.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x6f0)), app.now.peek());
            if (x !== null) setT(x);
          }}
        />
        <button type="button" class="tab" onClick={() => (setT(orig), setText(''))}>
          بازگردانی
        </button>
      </div>
      <p class="muted small">این تغییر در گزارش فعالیتها ثبت میشود.</p>
      <button type="button" class="btn btn-primary" disabled={busy || t === orig || t > now} onClick={() => onSave(t)}>
        ذخیره
      </button>
    </SubPanel>
  );
}

function CountdownPanel({ session, busy, onClose, onSave }: { session: Session; busy: boolean; onClose: () => void; onSave: (m: number | null) => void }) {
  const app = useApp();
  const [m, setM] = useState<number | null>(session.planned_minutes ?? null);
  const [key, setKey] = useState(0);
  const playedMin = Math.floor(((session.quote?.played_seconds ?? 0) + (session.quote?.running ? Math.max(0, app.now.peek() - session.quote.at) / 1000 : 0)) / 60);
  return (
    <SubPanel title="تایمر معکوس" onClose={onClose}>
      <p class="muted">
        تا کنون {number(playedMin)} دقیقه بازی شده است.
      </p>
      <CountdownChoice key={key} value={m} onChange={setM} />
      <div class="choices">
        {[15, 30, 60].map((extra) => (
          <button type="button" key={extra} class="tab" onClick={() => (setM((m ?? playedMin) + extra), setKey(key + 1))}>
            {number(extra)} دقیقه بیشتر
          </button>
        ))}
      </div>
      <button type="button" class="btn btn-primary" disabled={busy} onClick={() => onSave(m)}>
        ذخیره
      </button>
    </SubPanel>
  );
}

function NotePanel({ note, busy, onClose, onSave }: { note: string; busy: boolean; onClose: () => void; onSave: (n: string) => void }) {
  const [text, setText] = useState(note);
  return (
    <SubPanel title="یادداشت" onClose={onClose}>
      <textarea class="input" rows={2} maxLength={200} value={text} aria-label="یادداشت" onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      <button type="button" class="btn btn-primary" disabled={busy} onClick={() => onSave(text.trim())}>
        ذخیره
      </button>
    </SubPanel>
  );
}

function CustomItem({ busy, onAdd }: { busy: boolean; onAdd: (it: { name: string; unit_price: number; qty: number }) => void }) {
  const [name, setName] = useState('');
  const [price, setPrice] = useState('');
  const [qty, setQty] = useState('1');
  return (
    <div class="custom-item">
      <div class="field-label">آیتم دلخواه (خدمات/خسارت…)</div>
      <input class="input" value={name} placeholder="عنوان" aria-label="عنوان" onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      <input class="input" value={price} placeholder="مبلغ" aria-label="مبلغ" {...amountInput(setPrice)} />
      <input class="input input-sm" inputMode="numeric" value={qty} aria-label="تعداد" onInput={(e) => setQty((e.target as HTMLInputElement).value)} />
      <button
        type="button"
        class="btn"
        disabled={busy || !name.trim()}
        onClick={() => {
          const n = Math.max(1, Math.round(parseNumber(qty)) || 1);
          onAdd({ name: name.trim(), unit_price: parseMoney(price), qty: n });
          setName('');
          setPrice('');
          setQty('1');
        }}
      >
        افزودن
      </button>
    </div>
  );
}

function CancelPanel({ session, busy, onClose, onCancel }: { session: Session; busy: boolean; onClose: () => void; onCancel: (reason: string) => void }) {
  const [reason, setReason] = useState('');
  const hasItems = (session.items ?? []).length > 0;
  return (
    <SubPanel title="لغو بازی بدون فاکتور" onClose={onClose}>
      <p class="warn-text">
        بازی بدون هیچ هزینهای بسته میشود{hasItems ? ' و اقلام بوفه به انبار برمیگردند' : ''}. این کار در گزارش فعالیتها ثبت میشود.
      </p>
      <input class="input" value={reason} placeholder="دلیل لغو" aria-label="دلیل لغو" onInput={(e) => setReason((e.target as HTMLInputElement).value)} />
      <button type="button" class="btn btn-danger" disabled={busy} onClick={() => onCancel(reason.trim())}>
        بله، لغو شود
      </button>
    </SubPanel>
  );
}
