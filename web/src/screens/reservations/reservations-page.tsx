// Reservations: a day view by station with a Jalali date picker, and the
// dialog that adds, edits, cancels a booking or marks its arrival.
import { useEffect, useRef, useState } from 'preact/hooks';
import { arriveReservation, cancelReservation, createReservation, listReservations, updateReservation, type ReservationBody } from '../../endpoints/reservations';
import { digits, duration, longDate, number, time } from '../../lib/format';
import { jalaliMonthNames, monthLength, toJalali, type JDate } from '../../lib/jalali';
import { dayBounds, dayRows, timeOnDay } from '../../lib/reservation-day';
import { play } from '../../lib/sound';
import { useApp } from '../../state/app-state';
import type { Reservation, Station } from '../../types';
import { useDialogShell } from '../../ui/dialog-shell';
import { kindOf } from '../../ui/kinds';
import { useAreas } from '../../state/use-areas';

const statusLabels: Record<Reservation['status'], string> = {
  booked: 'رزرو شده',
  arrived: 'آمد',
  no_show: 'نیامد',
  cancelled: 'لغو شده',
};

const minuteChoices = [30, 60, 90, 120, 180];

// The day view's layout, kept with the page rather than in a style sheet
// every page would fetch.
const flex = { display: 'flex', flexWrap: 'wrap', gap: '0.4rem', alignItems: 'center' } as const;
const css = {
  picker: { ...flex, marginBlock: '0.5rem' },
  list: { listStyle: 'none', padding: 0, margin: 0, display: 'grid', gap: '0.5rem' },
  row: (color: string) => ({ ...flex, alignItems: 'flex-start', padding: '0.5rem', borderRadius: 12, border: '1px solid var(--line)', background: 'var(--panel)', borderInlineStart: `4px solid ${color}` }),
  station: { display: 'flex', flexDirection: 'column', alignItems: 'flex-start', flex: '0 0 8rem', background: 'none', border: 0, color: 'inherit', font: 'inherit', cursor: 'pointer', textAlign: 'start', padding: '0.25rem' },
  items: { ...flex, flex: '1 1 12rem', minHeight: '2rem' },
  chip: (color: string, status: string) => ({
    font: 'inherit',
    color: 'inherit',
    cursor: 'pointer',
    borderRadius: 999,
    padding: '0.3rem 0.75rem',
    border: `1px ${status === 'no_show' ? 'dashed' : 'solid'} ${color}`,
    background: `color-mix(in srgb, ${color} 18%, transparent)`,
    opacity: status === 'booked' ? 1 : 0.65,
  }),
  fields: { border: 0, padding: 0, margin: 0, display: 'grid', gap: '0.5rem', minWidth: 0 },
} as const;

function shiftDay(d: JDate, by: number): JDate {
  const { from } = dayBounds(d);
  const x = new Date(from);
  return toJalali(new Date(x.getFullYear(), x.getMonth(), x.getDate() + by, 12));
}

// Year, month and day of the Jalali calendar, with a step either way.
export function JalaliDayPicker({ value, onChange, today }: { value: JDate; onChange: (d: JDate) => void; today: JDate }) {
  const days = monthLength(value.jy, value.jm);
  const set = (d: Partial<JDate>) => {
    const n = { ...value, ...d };
    n.jd = Math.min(n.jd, monthLength(n.jy, n.jm));
    onChange(n);
  };
  return (
    <div class="jday" style={css.picker} role="group" aria-label="تاریخ">
      <button type="button" class="btn btn-ghost" aria-label="روز قبل" onClick={() => onChange(shiftDay(value, -1))}>
        ›
      </button>
      <select class="input input-sm" style={{ width: 'auto' }} aria-label="روز" value={value.jd} onChange={(e) => set({ jd: Number(e.currentTarget.value) })}>
        {Array.from({ length: days }, (_, i) => (
          <option key={i} value={i + 1}>
            {digits(i + 1)}
          </option>
        ))}
      </select>
      <select class="input input-sm" style={{ width: 'auto' }} aria-label="ماه" value={value.jm} onChange={(e) => set({ jm: Number(e.currentTarget.value) })}>
        {jalaliMonthNames.map((n, i) => (
          <option key={n} value={i + 1}>
            {n}
          </option>
        ))}
      </select>
      <select class="input input-sm" style={{ width: 'auto' }} aria-label="سال" value={value.jy} onChange={(e) => set({ jy: Number(e.currentTarget.value) })}>
        {[today.jy - 1, today.jy, today.jy + 1].map((y) => (
          <option key={y} value={y}>
            {digits(y)}
          </option>
        ))}
      </select>
      <button type="button" class="btn btn-ghost" aria-label="روز بعد" onClick={() => onChange(shiftDay(value, 1))}>
        ‹
      </button>
      <button type="button" class="btn btn-ghost" onClick={() => onChange(today)}>
        امروز
      </button>
    </div>
  );
}

// The place of a booking: "s12" for a station, "k:ps5" for any of a kind.
function placeValue(r: { station_id: number; station_kind: string }): string {
  return r.station_id > 0 ? `s${r.station_id}` : `k:${r.station_kind}`;
}

export function placeName(stations: Station[], r: { station_id: number; station_kind: string }): string {
  if (r.station_id > 0) return stations.find((s) => s.id === r.station_id)?.name ?? `#${digits(r.station_id)}`;
  return `هر ${kindOf(r.station_kind).label}`;
}

interface DialogProps {
  day: JDate;
  stations: Station[];
  editing: Reservation | null;
  place?: string;
  onClose: () => void;
  onSaved: () => void;
}

export function ReservationDialog({ day, stations, editing, place: place0, onClose, onSaved }: DialogProps) {
  const app = useApp();
  const box = useRef<HTMLDivElement>(null);
  const shell = useDialogShell(box, onClose);
  const { from } = dayBounds(day);
  const kinds = [...new Set(stations.map((s) => s.kind))];
  const [place, setPlace] = useState(editing ? placeValue(editing) : (place0 ?? (stations[0] ? `s${stations[0].id}` : '')));
  const [at, setAt] = useState(editing ? time(editing.start_at) : '');
  const [minutes, setMinutes] = useState(editing?.minutes ?? 60);
  const [name, setName] = useState(editing?.name ?? '');
  const [phone, setPhone] = useState(editing?.phone ?? '');
  const [party, setParty] = useState(String(editing?.party ?? 1));
  const [note, setNote] = useState(editing?.note ?? '');
  const [busy, setBusy] = useState(false);
  const booked = editing?.status === 'booked';
  const readOnly = editing !== null && !booked;
  const dayStart = editing ? dayBounds(toJalali(new Date(editing.start_at))).from : from;

  async function run(what: () => Promise<unknown>, done: string) {
    if (busy) return;
    setBusy(true);
    try {
      await what();
      shell.saved();
      app.notify(done, 'success');
      onSaved();
      onClose();
    } catch (e) {
      app.notify((e as Error).message, 'error', 6000);
    } finally {
      setBusy(false);
    }
  }

  function save(e: Event) {
    e.preventDefault();
    const start = timeOnDay(at, dayStart);
    if (start === null) return app.notify('ساعت را به شکل ۲۱:۰۰ وارد کنید', 'warn');
    if (!name.trim() && !phone.trim()) return app.notify('نام یا شماره رزروکننده را وارد کنید', 'warn');
    const body: ReservationBody = {
      station_id: place.startsWith('s') ? Number(place.slice(1)) : 0,
      station_kind: place.startsWith('k:') ? place.slice(2) : '',
      start_at: start,
      minutes,
      name: name.trim(),
      phone: phone.replace(/[۰-۹]/g, (c) => String(c.charCodeAt(0) - 0x6f0)).trim(),
      party: Math.max(1, Number(party.replace(/[۰-۹]/g, (c) => String(c.charCodeAt(0) - 0x6f0))) || 1),
      note: note.trim(),
    };
    void run(() => (editing ? updateReservation(editing.id, body) : createReservation(body)), editing ? 'رزرو ذخیره شد' : 'رزرو ثبت شد');
  }

  async function cancel() {
    if (!editing) return;
    const yes = await app.confirm({ title: 'لغو رزرو', text: `رزرو «${editing.name || editing.phone}» ساعت ${time(editing.start_at)} لغو شود؟`, confirmLabel: 'بله، لغو شود', danger: true });
    if (yes) void run(() => cancelReservation(editing.id), 'رزرو لغو شد');
  }

  function arrive() {
    if (!editing) return;
    void run(async () => {
      await arriveReservation(editing.id);
      play('start');
      await app.loadState();
    }, `بازی «${editing.name || editing.phone}» شروع شد 🎮`);
  }

  return (
    <div class="backdrop" {...shell.backdrop}>
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="resv-title" ref={box}>
        <h2 id="resv-title">{editing ? 'رزرو' : 'رزرو تازه'}</h2>
        <div class="muted small">{longDate(dayStart)}</div>
        {editing && <div style={{ marginBlock: '0.4rem', fontWeight: 600 }}>{statusLabels[editing.status]}</div>}
        <form onSubmit={save}>
          <fieldset disabled={readOnly || busy} style={css.fields}>
            <label class="field">
              <span class="field-label">ایستگاه</span>
              <select class="input" value={place} onChange={(e) => setPlace(e.currentTarget.value)}>
                {stations.map((s) => (
                  <option key={s.id} value={`s${s.id}`}>
                    {s.name}
                  </option>
                ))}
                {kinds.map((k) => (
                  <option key={k} value={`k:${k}`}>
                    هر {kindOf(k).label}
                  </option>
                ))}
              </select>
            </label>
            <label class="field">
              <span class="field-label">ساعت</span>
              <input class="input ltr" inputMode="numeric" placeholder="21:00" value={at} onInput={(e) => setAt(e.currentTarget.value)} />
            </label>
            <div class="field">
              <span class="field-label">مدت</span>
              <div class="choices" role="radiogroup" aria-label="مدت">
                {minuteChoices.map((m) => (
                  <button type="button" role="radio" key={m} aria-checked={minutes === m} class={`tab${minutes === m ? ' on' : ''}`} onClick={() => setMinutes(m)}>
                    {duration(m)}
                  </button>
                ))}
              </div>
            </div>
            <label class="field">
              <span class="field-label">نام</span>
              <input class="input" maxLength={60} value={name} onInput={(e) => setName(e.currentTarget.value)} />
            </label>
            <label class="field">
              <span class="field-label">موبایل</span>
              <input class="input ltr" inputMode="tel" maxLength={20} value={phone} onInput={(e) => setPhone(e.currentTarget.value)} />
            </label>
            <label class="field">
              <span class="field-label">تعداد نفرات</span>
              <input class="input ltr" inputMode="numeric" value={party} onInput={(e) => setParty(e.currentTarget.value)} />
            </label>
            <label class="field">
              <span class="field-label">یادداشت</span>
              <input class="input" maxLength={200} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
            </label>
          </fieldset>
          <div class="dialog-actions dialog-foot" style={{ flexWrap: 'wrap' }}>
            {!readOnly && (
              <button type="submit" class="btn btn-primary" disabled={busy}>
                {editing ? 'ذخیره' : 'ثبت رزرو'}
              </button>
            )}
            {booked && (
              <button type="button" class="btn btn-primary" disabled={busy} onClick={arrive}>
                آمد — شروع بازی
              </button>
            )}
            {booked && (
              <button type="button" class="btn btn-danger" disabled={busy} onClick={() => void cancel()}>
                لغو رزرو
              </button>
            )}
            <button type="button" class="btn btn-ghost" onClick={shell.close}>
              بستن
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}

export function ReservationsPage(_: { param: string }) {
  const app = useApp();
  const today = toJalali(new Date(app.now.peek()));
  const [day, setDay] = useState<JDate>(today);
  const [items, setItems] = useState<Reservation[] | null>(null);
  const [dialog, setDialog] = useState<{ editing: Reservation | null; place?: string } | null>(null);
  const stations = app.stations.value
    .filter((s) => s.active !== false)
    .slice()
    .sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || a.id - b.id);
  const { from, to } = dayBounds(day);

  async function load() {
    try {
      const r = await listReservations(from, to);
      setItems(r.items);
    } catch (e) {
      app.notify((e as Error).message, 'error', 5000);
      setItems((x) => x ?? []);
    }
  }
  useEffect(() => {
    setItems(null);
    void load();
  }, [from]);
  useAreas(['reservations'], () => void load());

  const rows = dayRows(stations, items ?? []);
  const count = (items ?? []).filter((r) => r.status !== 'cancelled').length;
  return (
    <section class="page">
      <div class="floor-head">
        <h1 class="page-title">رزروها</h1>
        <button type="button" class="btn btn-primary" onClick={() => setDialog({ editing: null })}>
          رزرو تازه
        </button>
      </div>
      <JalaliDayPicker value={day} onChange={setDay} today={today} />
      <p class="muted">
        {longDate(from)} · {number(count)} رزرو
      </p>
      {items === null ? (
        <p class="muted">در حال بارگذاری…</p>
      ) : (
        <ul class="resv-day" style={css.list} role="list">
          {rows.map((row) => {
            const st = stations.find((s) => s.id === row.stationId);
            const label = st ? st.name : `هر ${kindOf(row.kind).label}`;
            const color = st?.color || kindOf(row.kind).color;
            return (
              <li key={row.key} class="resv-row" style={css.row(color)}>
                <button type="button" class="resv-station" style={css.station} aria-label={`رزرو تازه برای ${label}`} onClick={() => setDialog({ editing: null, place: st ? `s${st.id}` : `k:${row.kind}` })}>
                  <b>{label}</b>
                  <span class="muted small">{kindOf(row.kind).label}</span>
                </button>
                <div class="resv-items" style={css.items}>
                  {row.items.length === 0 && <span class="muted small">آزاد</span>}
                  {row.items.map((r) => (
                    <button type="button" key={r.id} class="resv-chip" style={css.chip(color, r.status)} onClick={() => setDialog({ editing: r })}>
                      {time(r.start_at)} تا {time(r.start_at + r.minutes * 60_000)} · {r.name || digits(r.phone)}
                      {r.party > 1 && <span class="muted"> · {number(r.party)} نفر</span>}
                      {r.status !== 'booked' && <small> {statusLabels[r.status]}</small>}
                    </button>
                  ))}
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {dialog && <ReservationDialog day={day} stations={stations} editing={dialog.editing} place={dialog.place} onClose={() => setDialog(null)} onSaved={() => void load()} />}
    </section>
  );
}
