// One station on the floor. The card re-renders when the live state
// changes; between polls only its live texts follow the clock.
import { batch, useComputed, useSignal, type ReadonlySignal, type Signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { clock, currencyLabel, digits, number } from '../../lib/format';
import { freeMinutesOf, liveFigures, statusLabels, type Live, type LiveInput } from '../../lib/live';
import { cardLine } from '../../lib/reservations';
import { useApp } from '../../state/app-state';
import type { Session, Station } from '../../types';
import { KindIcon, kindOf } from '../../ui/kinds';

interface Props {
  station: Station;
  alertBefore: number;
  quickStart: boolean;
  onOpen: (s: Station) => void;
  onQuick: (s: Station) => void;
  onArrive?: (s: Station) => void;
}

// Live figures of a session as a signal that follows the clock and the
// latest session handed in.
export function useLive(session: LiveInput, alertBefore: number) {
  const app = useApp();
  const sess = useSignal(session);
  const before = useSignal(alertBefore);
  useEffect(() => {
    sess.value = session;
    before.value = alertBefore;
  }, [session, alertBefore]);
  return useComputed(() => liveFigures(sess.value, app.now.value, before.value, freeMinutesOf(app.settings.value)));
}


// live is null for the moment between a station turning busy and the card's
// signal catching up.
function BusyBody({ session, live }: { session: Session; live: ReadonlySignal<Live | null> }) {
  const timer = useComputed(() => clock(live.value?.played ?? 0));
  const amount = useComputed(() => number(live.value?.estimate ?? 0));
  const rest = useComputed(() => {
    const r = live.value?.remaining ?? null;
    if (r === null) return '';
    return `${r > 0 ? 'مانده' : 'اضافه'} ${clock(Math.abs(r))}`;
  });
  // Scaled rather than resized, so a tick moves the bar without a layout.
  const bar = useComputed(() => `transform:scaleX(${Math.round((live.value?.progress ?? 0) * 100) / 100})`);
  const q = session.quote;
  const c = session.customer;
  const nItems = (session.items ?? []).reduce((n, i) => n + i.qty, 0);
  return (
    <>
      <div class="timer live">
        <span class="tick">{timer}</span>
      </div>
      <div class="station-amount money">
        <span class="live-num live tick">{amount}</span> <span class="unit">{currencyLabel()}</span> <span class="est">تخمینی</span>
      </div>
      {session.planned_minutes ? (
        <div class="countdown">
          <div class="bar">
            <span class="bar-fill live" style={bar} />
          </div>
          <div class="rest live">
            <span class="tick">{rest}</span>
          </div>
        </div>
      ) : null}
      <div class="chips">
        {session.plan_label && <span class="chip">{session.plan_label}</span>}
        {q?.in_special && <span class="chip chip-special">ساعت ویژه</span>}
        {c && (
          <span class="chip chip-cust">
            {c.name}
            {c.name && c.phone && ' · '}
            {c.phone && <span class="ltr">{digits(c.phone)}</span>}
            {!c.name && !c.phone && 'مشتری بدون نام'}
            {` · ${number(c.visits)} بار`}
          </span>
        )}
        {nItems > 0 && <span class="chip">🍽️ {number(nItems)}</span>}
      </div>
    </>
  );
}

// One observer for every card: a card out of view stops following the
// clock (its texts are neither set, laid out nor painted each second) and
// catches up the moment it comes back into view.
const inView = new WeakMap<Element, Signal<boolean>>();
let viewObserver: IntersectionObserver | null = null;

function watchView(el: Element, shown: Signal<boolean>): () => void {
  if (typeof IntersectionObserver === 'undefined') return () => undefined;
  viewObserver ??= new IntersectionObserver(
    (entries) =>
      batch(() => {
        for (const e of entries) {
          const s = inView.get(e.target);
          if (s) s.value = e.isIntersecting;
        }
      }),
    { rootMargin: '120px' },
  );
  inView.set(el, shown);
  viewObserver.observe(el);
  return () => {
    viewObserver?.unobserve(el);
    inView.delete(el);
  };
}

export function StationCard({ station, alertBefore, quickStart, onOpen, onQuick, onArrive }: Props) {
  const k = kindOf(station.kind);
  const s = station.session ?? null;
  const booking = station.next_reservation ?? null;
  const color = station.color || k.color;
  const app = useApp();
  const sess = useSignal(s);
  const before = useSignal(alertBefore);
  useEffect(() => {
    sess.value = s;
    before.value = alertBefore;
  }, [s, alertBefore]);
  const shown = useSignal(true);
  // One set of live figures per card and tick, shared by its texts; out of
  // view the clock is read without following it.
  const live = useComputed(() => (sess.value ? liveFigures(sess.value, shown.value ? app.now.value : app.now.peek(), before.value, freeMinutesOf(app.settings.value)) : null));
  const statusSig = useComputed(() => live.value?.status ?? 'free');
  const cls = useComputed(() => (app.stateKnown.value ? `station${sess.value ? ' busy' : ''} st-${statusSig.value}` : 'station st-unknown'));
  const badge = useComputed(() => statusLabels[statusSig.value]);
  const badgeCls = useComputed(() => `st-badge b-${statusSig.value}`);
  const ref = useRef<HTMLLIElement>(null);
  // Before the first live state the card claims neither state and takes no tap.
  const known = app.stateKnown.value;
  useEffect(() => (ref.current ? watchView(ref.current, shown) : undefined), []);

  function tilt(e: MouseEvent) {
    const el = ref.current;
    if (!el || document.body.classList.contains('no-anim')) return;
    const r = el.getBoundingClientRect();
    const x = (e.clientX - r.left) / r.width - 0.5;
    const y = (e.clientY - r.top) / r.height - 0.5;
    el.style.transform = `perspective(700px) rotateX(${(-y * 4).toFixed(2)}deg) rotateY(${(x * 4).toFixed(2)}deg)`;
  }
  return (
    <li ref={ref} class={cls} style={{ '--station': color }} onMouseMove={tilt} onMouseLeave={() => ref.current && (ref.current.style.transform = '')}>
      <button
        type="button"
        class="station-open"
        disabled={!known}
        aria-busy={!known}
        onClick={() => onOpen(station)}
        aria-label={`${station.name} — ${!known ? 'در حال خواندن وضعیت' : s ? 'جزئیات بازی' : 'شروع بازی'}`}
      >
        <div class="station-head">
          <span class="station-icon">
            <KindIcon kind={station.kind} />
          </span>
          <span class="station-title">
            <span class="station-name">{station.name}</span>
            <span class="station-kind">{k.label}</span>
          </span>
          {known && <span class={badgeCls}>{badge}</span>}
        </div>
        {booking && (
          <div class="chip resv-line" style={{ margin: '6px 12px 0', width: 'fit-content' }} data-testid="resv-line">
            {cardLine(booking)}
            {booking.party > 1 && ` · ${number(booking.party)} نفر`}
          </div>
        )}
        {!known ? (
          <div class="station-status">…</div>
        ) : s ? (
          <BusyBody session={s} live={live} />
        ) : (
          <>
            <div class="station-status free">آزاد</div>
            <div class="hint">شروع بازی</div>
          </>
        )}
      </button>
      {known && !s && booking && onArrive && (
        <button type="button" class="btn btn-primary quick" onClick={() => onArrive(station)}>
          آمد — شروع رزرو
        </button>
      )}
      {known && !s && quickStart && (
        <button type="button" class="btn btn-ghost quick" onClick={() => onQuick(station)}>
          شروع سریع (بدون پنجره)
        </button>
      )}
    </li>
  );
}
