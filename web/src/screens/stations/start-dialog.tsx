// "شروع بازی": plan, customer, start time, countdown and note for a free
// station.
import { useRef, useState } from 'preact/hooks';
import type { StartBody } from '../../endpoints/sessions';
import { newKey } from '../../lib/submit';
import { digits, money, number, time } from '../../lib/format';
import { digitCount, planIndex, typedStart } from '../../lib/live';
import { parseNumber } from '../../lib/parse';
import { play } from '../../lib/sound';
import { useApp } from '../../state/app-state';
import type { CustomerLite, Plan, Station, Tariff } from '../../types';
import { CustomerPicker, type Draft } from '../../ui/customer-picker';
import { useDialogShell } from '../../ui/dialog-shell';
import { floorCfg } from './cfg';
import { kindOf } from '../../ui/kinds';
import { startAsking } from './start-question';
import { tariffOf } from './stations-page';
import './start-dialog.css';

export function PlanTiles({ tariff, value, onPick, disabled }: { tariff: Tariff; value: string; onPick: (p: Plan) => void; disabled?: boolean }) {
  const special = tariff.special?.enabled === true;
  return (
    <div class="plan-tiles" role="radiogroup">
      {tariff.plans.map((p) => (
        <button type="button" role="radio" aria-checked={p.id === value} key={p.id} disabled={disabled} class={`plan-tile${p.id === value ? ' on' : ''}`} onClick={() => onPick(p)}>
          <span class="plan-label">{p.label}</span>
          <span class="plan-price">
            {money(p.price)} / ساعت
            {special && p.special_price > 0 && p.special_price !== p.price && ` · ویژه ${money(p.special_price)}`}
          </span>
        </button>
      ))}
    </div>
  );
}

export const countdownChoices: [number | null, string][] = [
  [null, 'آزاد'],
  [30, `${digits(30)} دقیقه`],
  [60, `${digits(1)} ساعت`],
  [90, `${digits('1:30')}`],
  [120, `${digits(2)}`],
];

export function CountdownChoice({ value, onChange }: { value: number | null; onChange: (m: number | null) => void }) {
  const preset = countdownChoices.some(([m]) => m === value);
  const [custom, setCustom] = useState(!preset);
  const [text, setText] = useState(String(!preset && value ? value : 45));
  return (
    <div class="choices">
      {countdownChoices.map(([m, label]) => (
        <button type="button" key={label} class={`tab${!custom && value === m ? ' on' : ''}`} aria-pressed={!custom && value === m} onClick={() => (setCustom(false), onChange(m))}>
          {label}
        </button>
      ))}
      <button
        type="button"
        class={`tab${custom ? ' on' : ''}`}
        aria-pressed={custom}
        onClick={() => {
          setCustom(true);
          const n = Math.round(parseNumber(text));
          onChange(n > 0 ? n : null);
        }}
      >
        دلخواه
      </button>
      {custom && (
        <input
          class="input input-sm"
          inputMode="numeric"
          value={text}
          aria-label="دقیقه"
          onInput={(e) => {
            const t = (e.target as HTMLInputElement).value;
            setText(t);
            const n = Math.round(parseNumber(t));
            onChange(n > 0 ? n : null);
          }}
        />
      )}
    </div>
  );
}

// extra: members the start carries besides the form's (waitlist_id).
export function StartDialog({ station, onClose, extra }: { station: Station; onClose: () => void; extra?: Record<string, unknown> }) {
  const app = useApp();
  const cfg = floorCfg(app);
  const tariff = tariffOf(app, station)!;
  const box = useRef<HTMLDivElement>(null);
  const shell = useDialogShell(box, onClose);
  const plans = tariff?.plans ?? [];
  const [plan, setPlan] = useState(plans.length ? plans[planIndex(cfg.defaultPlanIndex, plans.length)].id : '');
  const [customer, setCustomer] = useState<CustomerLite | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [start, setStart] = useState<number | null>(null);
  const [startText, setStartText] = useState('');
  const [planned, setPlanned] = useState<number | null>(null);
  const [noteOpen, setNoteOpen] = useState(false);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const k = kindOf(station.kind);
  const now = app.now.peek();
  const phoneDraft = draft?.phone && digitCount(draft.phone) >= 10 ? draft : null;

  function shift(min: number) {
    const base = start ?? app.now.peek();
    setStart(Math.min(app.now.peek(), base - min * 60_000));
    setStartText('');
  }

  // One key per opening: a start whose answer was lost and is tried again
  // starts one session.
  const key = useRef(newKey());
  async function submit() {
    if (busy) return;
    if (!plan) return app.notify('نوع بازی را انتخاب کنید', 'error', 5000);
    if (cfg.requireCustomer && !customer && !phoneDraft) return app.notify('انتخاب مشتری الزامی است', 'error', 5000);
    const body: StartBody = { ...extra, station_id: station.id, plan_id: plan };
    if (customer) body.customer_id = customer.id;
    else if (phoneDraft) {
      body.phone = phoneDraft.phone;
      if (phoneDraft.name) body.name = phoneDraft.name;
    }
    if (start !== null) body.started_at = Math.min(start, app.now.peek());
    if (planned) body.planned_minutes = planned;
    if (note.trim()) body.note = note.trim();
    setBusy(true);
    try {
      if (!(await startAsking(app, body, key.current))) return;
      play('start');
      app.notify(`بازی روی «${station.name}» شروع شد 🎮`, 'success');
      await app.loadState();
      onClose();
    } catch (e) {
      app.notify((e as Error).message, 'error', 5000);
    } finally {
      setBusy(false);
    }
  }

  const ago = start === null ? 0 : Math.round((now - start) / 60_000);
  const otherDay = start !== null && new Date(start).toDateString() !== new Date(now).toDateString();
  const windows = tariff?.special?.enabled ? (tariff.special.windows ?? []).map((w) => `${digits(w.from)} تا ${digits(w.to)}`).join('، ') : '';
  return (
    <div class="backdrop" {...shell.backdrop}>
      <div class="dialog dialog-wide" role="dialog" aria-modal="true" aria-labelledby="start-title" ref={box}>
        <h2 id="start-title">شروع بازی</h2>
        <div class="dlg-station" style={{ '--station': station.color || k.color }}>
          <b>{station.name}</b> <span class="muted">{k.name}</span> <span class="muted">· {tariff?.name}</span>
          {windows && <div class="muted small">{windows}</div>}
        </div>
        <div class="field">
          <div class="field-label">نوع بازی / تعداد دسته</div>
          {tariff && <PlanTiles tariff={tariff} value={plan} onPick={(p) => setPlan(p.id)} />}
        </div>
        <div class="field">
          <div class="field-label">مشتری {cfg.requireCustomer ? '(الزامی)' : '(اختیاری — شماره موبایل)'}</div>
          <CustomerPicker value={customer} onChange={setCustomer} onDraft={setDraft} />
          {!customer && phoneDraft && <div class="muted small">این شماره هنگام شروع بازی ثبت میشود.</div>}
        </div>
        {cfg.allowEditStart && (
          <div class="field">
            <div class="field-label">
              زمان شروع{' '}
              <span class="badge-soft">
                {start === null ? 'همین الان' : `${otherDay ? 'دیروز · ' : ''}${number(ago)} دقیقه قبل`}
              </span>
            </div>
            <div class="choices">
              {[5, 10, 15].map((m) => (
                <button type="button" key={m} class="tab ltr" onClick={() => shift(m)}>
                  {digits(`-${m}`)}
                </button>
              ))}
              <input
                class="input input-sm ltr"
                placeholder="HH:MM"
                aria-label="ساعت شروع"
                value={startText || (start !== null ? time(start) : '')}
                onInput={(e) => {
                  const t = (e.target as HTMLInputElement).value;
                  setStartText(t);
                  const v = typedStart(t.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x6f0)), app.now.peek());
                  if (v !== null) setStart(v);
                }}
              />
              <button type="button" class="tab" onClick={() => (setStart(null), setStartText(''))}>
                الان
              </button>
            </div>
          </div>
        )}
        <div class="field">
          <div class="field-label">تایمر معکوس</div>
          <CountdownChoice value={planned} onChange={setPlanned} />
        </div>
        {noteOpen ? (
          <textarea class="input" rows={2} maxLength={200} value={note} aria-label="یادداشت" onInput={(e) => setNote((e.target as HTMLTextAreaElement).value)} />
        ) : (
          <button type="button" class="btn btn-ghost" onClick={() => setNoteOpen(true)}>
            افزودن یادداشت
          </button>
        )}
        <div class="dialog-actions dialog-foot">
          <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void submit()}>
            شروع بازی
          </button>
          <button type="button" class="btn btn-ghost" onClick={shell.close}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}
