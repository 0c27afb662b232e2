// The floor's bookings and waiting list: the alerts of the bookings the
// cards show, and the walk-ins in the order they came, who is next when a
// station of the wanted kind is free, seating (the start dialog on that
// station) and removal, and the form that adds one.
import { useSignalEffect } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { addWaiting, listReservations, listWaiting, removeWaiting } from '../../endpoints/reservations';
import { digits, number, time } from '../../lib/format';
import { dueReservationAlert } from '../../lib/reservation-alerts';
import { holds } from '../../lib/reservations';
import { play } from '../../lib/sound';
import { useApp, type AppState } from '../../state/app-state';
import type { Reservation, Station, WaitEntry } from '../../types';
import { kindOf } from '../../ui/kinds';
import { useAreas } from '../../state/use-areas';

// The free station an entry can take now: of its kind (any kind when it
// named none), without a session or a booking shown on it.
export function freeFor(entry: Pick<WaitEntry, 'station_kind'>, stations: Station[], now: number): Station | null {
  return stations.find((s) => s.active !== false && !s.session && !holds(s.next_reservation, now) && (!entry.station_kind || s.kind === entry.station_kind)) ?? null;
}

// Alerts already given and the bookings the floor has shown (with their
// station's name) until they are given their no-show notice.
const fired = new Set<string>();
const watched = new Map<number, { r: Reservation; station: string }>();

function noShowMinutes(app: AppState): number {
  const v = (app.settings.peek().session as Record<string, unknown> | undefined)?.no_show_minutes;
  return typeof v === 'number' && v > 0 ? v : 15;
}

// Ten minutes before a booking: the sound and notice of a countdown's end.
// Past its no-show minutes, the server's word on it is asked once and a
// no-show is told.
export function reservationAlerts(app: AppState) {
  const now = app.now.peek();
  const grace = noShowMinutes(app);
  for (const st of app.stations.peek()) {
    const r = st.next_reservation;
    if (!r) continue;
    watched.set(r.id, { r, station: st.name });
    const a = dueReservationAlert(fired, r, now, grace);
    if (a?.kind === 'soon') {
      play('alarm');
      app.notify(`⏰ رزرو «${r.name || digits(r.phone)}» ساعت ${time(r.start_at)} — «${st.name}»`, 'warn', 8000);
    }
  }
  for (const [id, w] of watched) {
    if (now < w.r.start_at + grace * 60_000) continue;
    watched.delete(id);
    void listReservations(w.r.start_at, w.r.start_at + 1).then(
      (res) => {
        const r = res.items.find((x) => x.id === id);
        if (r && r.status === 'no_show' && dueReservationAlert(fired, r, now, grace)) {
          play('warning');
          app.notify(`رزرو «${r.name || digits(r.phone)}» ساعت ${time(r.start_at)} («${w.station}») نیامد`, 'warn', 8000);
        }
      },
      () => {},
    );
  }
}

const row = { display: 'flex', alignItems: 'center', gap: 8, justifyContent: 'space-between' };

// Told once per entry and station that came free.
const told = new Set<string>();

// version: raised by the floor after a start that may have seated someone.
export function WaitlistPanel({ stations, onSeat, version }: { stations: Station[]; onSeat: (st: Station, entry: WaitEntry) => void; version: number }) {
  const app = useApp();
  const [items, setItems] = useState<WaitEntry[]>([]);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState('');
  const [phone, setPhone] = useState('');
  const [party, setParty] = useState('1');
  const [kind, setKind] = useState('');
  const lastLoad = useRef(0);
  useSignalEffect(() => {
    void app.now.value;
    reservationAlerts(app);
  });
  const kinds = [...new Set(stations.map((s) => s.kind))];

  async function load() {
    lastLoad.current = Date.now();
    try {
      setItems((await listWaiting()).items);
    } catch {
      // The floor's own poll reports a lost server.
    }
  }
  // Read with the floor's poll, at most every ten seconds.
  const stateAt = app.state.value;
  useEffect(() => {
    if (Date.now() - lastLoad.current > 10_000) void load();
  }, [stateAt]);
  useEffect(() => {
    if (version > 0) void load();
  }, [version]);
  useAreas(['reservations'], () => void load());

  // Who is next: the first in the queue with a free station for them.
  let next: { entry: WaitEntry; station: Station } | null = null;
  for (const e of items) {
    const st = freeFor(e, stations, app.now.peek());
    if (st) {
      next = { entry: e, station: st };
      break;
    }
  }
  useEffect(() => {
    if (!next) return;
    const k = `${next.entry.id}:${next.station.id}`;
    if (told.has(k)) return;
    told.add(k);
    play('warning');
    app.notify(`نوبت «${next.entry.name || digits(next.entry.phone)}» است: «${next.station.name}» آزاد است`, 'info', 8000);
  }, [next?.entry.id, next?.station.id]);

  async function add(e: Event) {
    e.preventDefault();
    if (!name.trim() && !phone.trim()) return app.notify('نام یا شماره را وارد کنید', 'warn');
    try {
      await addWaiting({
        name: name.trim(),
        phone: phone.replace(/[۰-۹]/g, (c) => String(c.charCodeAt(0) - 0x6f0)).trim(),
        party: Math.max(1, Number(party.replace(/[۰-۹]/g, (c) => String(c.charCodeAt(0) - 0x6f0))) || 1),
        station_kind: kind,
        note: '',
      });
      setName('');
      setPhone('');
      setParty('1');
      setAdding(false);
      await load();
    } catch (err) {
      app.notify((err as Error).message, 'error', 5000);
    }
  }

  async function remove(entry: WaitEntry) {
    try {
      await removeWaiting(entry.id);
    } catch (err) {
      app.notify((err as Error).message, 'error', 5000);
    }
    await load();
  }

  const now = app.now.value;
  return (
    <section class="waitlist" style={{ marginTop: 16, padding: 12, borderRadius: 14, border: '1px solid var(--line)', background: 'var(--panel)' }} aria-label="صف انتظار">
      <div class="waitlist-head" style={row}>
        <h2 style={{ margin: 0, fontSize: '1.05rem' }}>
          صف انتظار <span class="badge-soft">{number(items.length)}</span>
        </h2>
        <button type="button" class="btn btn-ghost" aria-expanded={adding} onClick={() => setAdding(!adding)}>
          {adding ? 'بستن' : 'افزودن به صف'}
        </button>
      </div>
      {adding && (
        <form class="waitlist-form" style={{ ...row, flexWrap: 'wrap', marginBlock: 8 }} onSubmit={add}>
          <input class="input" aria-label="نام" placeholder="نام" maxLength={60} value={name} onInput={(e) => setName(e.currentTarget.value)} />
          <input class="input ltr" aria-label="موبایل" placeholder="09…" inputMode="tel" maxLength={20} value={phone} onInput={(e) => setPhone(e.currentTarget.value)} />
          <input class="input input-sm ltr" aria-label="تعداد نفرات" inputMode="numeric" value={party} onInput={(e) => setParty(e.currentTarget.value)} />
          <select class="input input-sm" aria-label="نوع ایستگاه" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
            <option value="">هر ایستگاه</option>
            {kinds.map((k) => (
              <option key={k} value={k}>
                {kindOf(k).label}
              </option>
            ))}
          </select>
          <button type="submit" class="btn btn-primary">
            ثبت در صف
          </button>
        </form>
      )}
      {items.length > 0 && (
        <ol class="waitlist-items" style={{ display: 'grid', gap: 6, margin: '8px 0 0' }}>
          {items.map((e) => {
            const st = next?.entry.id === e.id ? next.station : null;
            return (
              <li key={e.id} class={st ? 'is-next' : ''} style={{ ...row, flexWrap: 'wrap', fontWeight: st ? 600 : undefined }}>
                <span class="wl-who" style={{ flex: '1 1 12rem' }}>
                  <b>{e.name || digits(e.phone)}</b> <span class="muted small">{number(e.party)} نفر · {e.station_kind ? kindOf(e.station_kind).label : 'هر ایستگاه'} · {number(Math.max(0, Math.floor((now - e.created_at) / 60_000)))} دقیقه</span>
                </span>
                {st && <span class="wl-next">نوبت: {st.name}</span>}
                <span class="wl-actions" style={row}>
                  {st && (
                    <button type="button" class="btn btn-primary btn-sm" onClick={() => onSeat(st, e)}>
                      نشاندن
                    </button>
                  )}
                  <button type="button" class="btn btn-ghost btn-sm" aria-label={`حذف ${e.name || e.phone} از صف`} onClick={() => void remove(e)}>
                    حذف
                  </button>
                </span>
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}
