// The floor: counts, filters and a card per shown station; starting a
// session, the drawer of a running one and the countdown alerts.
import { useSignalEffect } from '@preact/signals';
import { useComputed } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { FunctionComponent } from 'preact';
import { arriveReservation } from '../../endpoints/reservations';
import { newKey } from '../../lib/submit';
import { digits, money, number } from '../../lib/format';
import { dueAlert, liveFigures, planIndex } from '../../lib/live';
import { holds } from '../../lib/reservations';
import { play } from '../../lib/sound';
import { navigate } from '../../shell/pages';
import { useApp, type AppState } from '../../state/app-state';
import type { Station, Tariff, WaitEntry } from '../../types';
import { floorCfg } from './cfg';
import { kindOf } from '../../ui/kinds';
import type { SessionDrawer as Drawer } from './session-drawer';
import { StartDialog } from './start-dialog';
import { StationCard } from './station-card';
import { startAsking } from './start-question';
import type { WaitlistPanel as Panel } from './waitlist-panel';
import './floor.css';

// Alerts already given, for the life of the page load.
const fired = new Set<string>();

export function tariffOf(app: AppState, st: Station): Tariff | null {
  return (app.boot.value?.tariffs ?? []).find((t) => t.id === st.tariff_id) ?? null;
}

export function noTariff(app: AppState, st: Station): boolean {
  const t = tariffOf(app, st);
  if (t && t.plans?.length) return false;
  app.notify(`برای «${st.name}» تعرفهای تعریف نشده است (تنظیمات ← تعرفهها)`, 'warn', 5000);
  return true;
}

function Alerts() {
  const app = useApp();
  useSignalEffect(() => {
    void app.now.value;
    const { alertBefore: before, freeMinutes: free } = floorCfg(app);
    for (const st of app.stations.peek()) {
      const s = st.session;
      if (!s?.planned_minutes) continue;
      const live = liveFigures(s, app.now.peek(), before, free);
      const a = dueAlert(fired, s.id, s.planned_minutes, live.remaining ?? 0, before);
      if (a?.kind === 'up') {
        play('alarm');
        app.notify(`⏰ زمان «${st.name}» تمام شد`, 'warn', 8000);
      } else if (a?.kind === 'near') {
        play('warning');
        app.notify(`⏳ ${number(a.minutes)} دقیقه تا پایان زمان «${st.name}»`, 'info', 6000);
      }
    }
  });
  return null;
}

// A part of the floor fetched as a chunk of its own: shown once it came,
// fetched again after a failure.
function lazyPart<P>(load: () => Promise<FunctionComponent<P>>) {
  let module: Promise<FunctionComponent<P>> | null = null;
  const fetch = () =>
    (module ??= load().catch((e: unknown) => {
      module = null;
      throw e;
    }));
  function Part(props: P) {
    const [C, setC] = useState<FunctionComponent<P> | null>(null);
    useEffect(() => {
      let live = true;
      fetch().then(
        (c) => live && setC(() => c),
        () => {},
      );
      return () => {
        live = false;
      };
    }, []);
    return C ? <C {...(props as P & object)} /> : null;
  }
  return { Part, fetch };
}

// The waiting list with the bookings' alerts, and the drawer of a running
// session (fetched as the floor shows, so that it opens at once).
const { Part: WaitlistPanel } = lazyPart<Parameters<typeof Panel>[0]>(() => import('./waitlist-panel').then((m) => m.WaitlistPanel));
const drawer = lazyPart<Parameters<typeof Drawer>[0]>(() => import('./session-drawer').then((m) => m.SessionDrawer));
const SessionDrawer = drawer.Part;

function RunningSum() {
  const app = useApp();
  const { alertBefore: before, freeMinutes: free } = floorCfg(app);
  const sum = useComputed(() => {
    const now = app.now.value;
    let t = 0;
    for (const st of app.stations.value) if (st.session) t += liveFigures(st.session, now, before, free).estimate;
    return money(t);
  });
  return <span class="money live tick-box">{sum}</span>;
}

export function StationsPage() {
  const app = useApp();
  const cfg = floorCfg(app);
  const [filter, setFilter] = useState('all');
  const [starting, setStarting] = useState<number | null>(null);
  const [open, setOpen] = useState<number | null>(null);
  const [seating, setSeating] = useState<WaitEntry | null>(null);
  const [waitVersion, setWaitVersion] = useState(0);
  useEffect(() => void drawer.fetch().catch(() => {}), []);
  // Before the first live state a tap on a running station would offer to
  // start it (see stateKnown).
  const known = app.stateKnown.value;
  const count = (n: number) => (known ? number(n) : '…');
  const all = app.stations.value
    .filter((s) => s.active !== false || s.session)
    .slice()
    .sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || a.id - b.id);
  const busy = all.filter((s) => s.session).length;
  const held = all.filter((s) => !s.session && holds(s.next_reservation, app.now.peek())).length;
  const free = all.length - busy - held;
  const kindsPresent = [...new Set(all.map((s) => (kindOf(s.kind) === kindOf('other') ? 'other' : s.kind)))];
  const shown = all.filter((s) => {
    if (filter === 'free') return !s.session;
    if (filter === 'busy') return !!s.session;
    if (filter.startsWith('kind:')) return (kindOf(s.kind) === kindOf('other') ? 'other' : s.kind) === filter.slice(5);
    return true;
  });

  function openCard(st: Station) {
    if (!known) return;
    if (st.session) return setOpen(st.session.id);
    if (noTariff(app, st)) return;
    setStarting(st.id);
  }

  const quickBusy = useRef(new Set<number>());
  async function quick(st: Station) {
    const t = tariffOf(app, st);
    if (!t || !t.plans?.length) {
      app.notify(`برای «${st.name}» تعرفهای تعریف نشده است`, 'warn', 5000);
      return;
    }
    if (cfg.requireCustomer) return setStarting(st.id);
    // A double tap starts one session: the station is taken until the
    // answer (or its loss) is known.
    if (quickBusy.current.has(st.id)) return;
    quickBusy.current.add(st.id);
    const plan = t.plans[planIndex(cfg.defaultPlanIndex, t.plans.length)];
    const key = newKey();
    try {
      if (!(await startAsking(app, { station_id: st.id, plan_id: plan.id }, key))) return;
      play('start');
      app.notify(`بازی روی «${st.name}» شروع شد`, 'success');
      await app.loadState();
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
      void app.loadState();
    } finally {
      quickBusy.current.delete(st.id);
    }
  }

  // One tap: the booking shown on the card starts its session.
  const arriving = useRef(new Set<number>());
  async function arrive(st: Station) {
    const r = st.next_reservation;
    if (!r || arriving.current.has(r.id)) return;
    arriving.current.add(r.id);
    try {
      await arriveReservation(r.id);
      play('start');
      app.notify(`بازی «${r.name || digits(r.phone)}» روی «${st.name}» شروع شد 🎮`, 'success');
      await app.loadState();
    } catch (e) {
      app.notify((e as Error).message, 'error', 5000);
      void app.loadState();
    } finally {
      arriving.current.delete(r.id);
    }
  }

  const startSt = starting !== null ? app.stations.value.find((s) => s.id === starting) : undefined;
  const tabs: [string, string][] = [
    ['all', `همه (${number(all.length)})`],
    ['free', `آزاد (${count(free)})`],
    ['busy', `فعال (${count(busy)})`],
  ];
  if (kindsPresent.length > 1) for (const k of kindsPresent) tabs.push([`kind:${k}`, kindOf(k).label]);

  return (
    <section class="page">
      <Alerts />
      <div class="floor-head">
        <h1 class="page-title">میزها</h1>
        <div class="floor-counts">
          <span class="count-busy">
            فعال <b>{count(busy)}</b>
          </span>
          <span class="count-free">
            آزاد <b>{count(free)}</b>
          </span>
          {held > 0 && (
            <span class="count-held">
              رزرو <b>{number(held)}</b>
            </span>
          )}
          {busy > 0 && (
            <span class="count-sum">
              در جریان <RunningSum />
            </span>
          )}
        </div>
        <div class="floor-links">
          <button type="button" class="btn btn-ghost" onClick={() => navigate('customers')}>
            مشتریان
          </button>
          <button type="button" class="btn btn-ghost" onClick={() => navigate('sale')}>
            فروش بوفه
          </button>
        </div>
      </div>
      {all.length === 0 ? (
        <div class="empty">
          <p>هنوز میزی تعریف نشده</p>
          <button type="button" class="btn btn-primary" onClick={() => navigate('settings', 'stations')}>
            تعریف میزها
          </button>
        </div>
      ) : (
        <>
          <div class="tabs" role="tablist" aria-label="فیلتر میزها">
            {tabs.map(([id, label]) => (
              <button type="button" role="tab" key={id} aria-selected={filter === id} class={`tab${filter === id ? ' on' : ''}`} onClick={() => setFilter(id)}>
                {label}
              </button>
            ))}
          </div>
          <ul class="floor" role="list">
            {shown.map((s) => (
              <StationCard key={s.id} station={s} alertBefore={cfg.alertBefore} quickStart={cfg.quickStart} onOpen={openCard} onQuick={(st) => void quick(st)} onArrive={(st) => void arrive(st)} />
            ))}
          </ul>
          <WaitlistPanel
            stations={all}
            version={waitVersion}
            onSeat={(st, entry) => {
              if (noTariff(app, st)) return;
              setSeating(entry);
              setStarting(st.id);
            }}
          />
        </>
      )}
      {startSt && (
        <StartDialog
          station={startSt}
          extra={seating ? { waitlist_id: seating.id, note: seating.note } : undefined}
          onClose={() => {
            setStarting(null);
            if (seating) setWaitVersion((v) => v + 1);
            setSeating(null);
          }}
        />
      )}
      {open !== null && <SessionDrawer sessionId={open} onClose={() => setOpen(null)} />}
    </section>
  );
}
