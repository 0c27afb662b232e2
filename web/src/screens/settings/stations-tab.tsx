// Stations tab: the list in floor order with reordering (buttons or
// drag), the station editor and making several stations at once.
import { useRef, useState } from 'preact/hooks';
import { digits, number } from '../../lib/format';
import { navigate } from '../../shell/pages';
import { useApp } from '../../state/app-state';
import type { Station } from '../../types';
import { useFocusTrap } from '../../ui/focus-trap';
import { useAlive } from '../../ui/use-alive';
import { KindIcon, kindOf, kinds } from '../../ui/kinds';
import { bulkNames, clampInt, dropped, moved } from './logic';
import { Card, Field, NumInput, Toggle } from './parts';
import { catalogApi } from '../../endpoints/catalog';

export function StationsTab() {
  const app = useApp();
  const tariffs = app.boot.value?.tariffs ?? [];
  const live = new Map((app.state.value?.stations ?? []).map((s) => [s.id, s]));
  const list = [...(app.boot.value?.stations ?? [])].sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || a.id - b.id);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<Station | 'new' | null>(null);
  const [bulk, setBulk] = useState(false);
  const [drag, setDrag] = useState<number | null>(null);
  // The dragged row's index, read by the drop that may come before a render.
  const dragRef = useRef<number | null>(null);
  const tariffName = (id: number) => tariffs.find((t) => t.id === id)?.name ?? '—';

  async function reorder(ids: number[]) {
    if (busy) return;
    setBusy(true);
    try {
      await catalogApi.reorderStations(ids);
      await app.reloadAll();
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }

  async function remove(s: Station) {
    if (live.get(s.id)?.session) return app.notify('این ایستگاه جلسه فعال دارد؛ ابتدا آن را تسویه یا لغو کنید', 'error', 4500);
    const yes = await app.confirm({ text: `ایستگاه «${s.name}» حذف شود؟ سوابق فاکتورهای قبلی باقی میماند.`, confirmLabel: 'حذف', danger: true });
    if (!yes) return;
    const ok = await app.run(() => catalogApi.removeStation(s.id), 'ایستگاه حذف شد');
    if (ok !== undefined) await app.reloadAll();
  }

  const ids = list.map((s) => s.id);
  return (
    <Card
      title={`ایستگاههای بازی (${number(list.length)})`}
      extra={
        <div class="choices">
          <button type="button" class="btn" disabled={!tariffs.length} onClick={() => setBulk(true)}>
            افزودن چندتایی
          </button>
          <button type="button" class="btn btn-primary" disabled={!tariffs.length} onClick={() => setEditing('new')}>
            ایستگاه جدید
          </button>
        </div>
      }
    >
      {!tariffs.length && (
        <p class="warn-text">
          هنوز تعرفهای تعریف نشده است؛ ابتدا در{' '}
          <button type="button" class="link-btn" onClick={() => navigate('settings', 'tariffs')}>
            بخش تعرفهها
          </button>{' '}
          یک تعرفه بسازید.
        </p>
      )}
      {list.length === 0 && <div class="empty">ایستگاهی تعریف نشده است</div>}
      <ol class="set-list station-list" aria-busy={busy ? 'true' : 'false'}>
        {list.map((s, i) => {
          const k = kindOf(s.kind);
          const running = !!live.get(s.id)?.session;
          return (
            <li
              key={s.id}
              class={`st-row${drag === i ? ' dragging' : ''}${s.active === false ? ' off' : ''}`}
              draggable={!busy}
              onDragStart={(e) => {
                dragRef.current = i;
                setDrag(i);
                e.dataTransfer?.setData('text/plain', String(s.id));
              }}
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                const from = dragRef.current;
                if (from !== null && from !== i) void reorder(dropped(ids, from, i));
                dragRef.current = null;
                setDrag(null);
              }}
              onDragEnd={() => {
                dragRef.current = null;
                setDrag(null);
              }}
            >
              <span class="st-pos">{digits(i + 1)}</span>
              <span class="st-kind" style={{ color: s.color || k.color }}>
                <KindIcon kind={s.kind} />
              </span>
              <span class="st-main">
                <b class="st-name">{s.name}</b>
                <span class="hint">
                  {k.name} · {tariffName(s.tariff_id)}
                </span>
                <span class="st-tags">
                  {s.active === false && <span class="chip">غیرفعال</span>}
                  {running && <span class="chip chip-live">در حال بازی</span>}
                  {s.note && <span class="hint">{s.note}</span>}
                </span>
              </span>
              <span class="st-actions">
                <button type="button" class="icon-btn" aria-label={`بالا ${s.name}`} disabled={busy || i === 0} onClick={() => void reorder(moved(ids, i, -1))}>
                  ▲
                </button>
                <button type="button" class="icon-btn" aria-label={`پایین ${s.name}`} disabled={busy || i === list.length - 1} onClick={() => void reorder(moved(ids, i, 1))}>
                  ▼
                </button>
                <button type="button" class="btn btn-ghost" onClick={() => setEditing(s)}>
                  ویرایش
                </button>
                <button type="button" class="icon-btn danger" aria-label={`حذف ${s.name}`} onClick={() => void remove(s)}>
                  ✕
                </button>
              </span>
            </li>
          );
        })}
      </ol>
      {editing && <StationEditor station={editing === 'new' ? null : editing} nextSort={list.length + 1} onClose={() => setEditing(null)} />}
      {bulk && <BulkDialog count={list.length} onClose={() => setBulk(false)} />}
    </Card>
  );
}

function KindGrid({ value, onPick }: { value: string; onPick: (k: string) => void }) {
  return (
    <div class="kind-grid" role="radiogroup" aria-label="نوع">
      {Object.entries(kinds).map(([id, k]) => (
        <button type="button" key={id} role="radio" aria-checked={value === id} class={`kind-tile${value === id ? ' on' : ''}`} style={{ '--kc': k.color }} onClick={() => onPick(id)} title={k.name}>
          <KindIcon kind={id} size={22} />
          <span>{k.label}</span>
        </button>
      ))}
    </div>
  );
}

function StationEditor({ station, nextSort, onClose }: { station: Station | null; nextSort: number; onClose: () => void }) {
  const app = useApp();
  const tariffs = app.boot.value?.tariffs ?? [];
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, onClose);
  const [name, setName] = useState(station?.name ?? '');
  const [kind, setKind] = useState(station?.kind ?? 'ps5');
  const [tariff, setTariff] = useState<number>(station?.tariff_id ?? tariffs[0]?.id ?? 0);
  const [color, setColor] = useState(station?.color ?? '');
  const [active, setActive] = useState(station?.active !== false);
  const [note, setNote] = useState(station?.note ?? '');
  const [busy, setBusy] = useState(false);

  async function save() {
    if (busy) return;
    if (!name.trim()) return app.notify('نام ایستگاه را وارد کنید', 'error', 4500);
    if (!tariffs.some((t) => t.id === tariff)) return app.notify('یک تعرفه برای ایستگاه انتخاب کنید', 'error', 4500);
    const body = { name: name.trim(), kind, tariff_id: Number(tariff), note: note.trim(), active, color, sort: station?.sort ?? nextSort };
    setBusy(true);
    try {
      await catalogApi.saveStation(station ? station.id : null, body);
      app.notify(station ? 'ایستگاه ویرایش شد' : 'ایستگاه اضافه شد', 'success');
      await app.reloadAll();
      onClose();
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }

  const title = station ? `ویرایش ${station.name}` : 'ایستگاه جدید';
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog dialog-wide settings-dialog" role="dialog" aria-modal="true" aria-label={title} ref={box}>
        <h2>{title}</h2>
        <Field label="نام">
          <input class="input" value={name} maxLength={60} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </Field>
        <Field label="تعرفه">
          <select class="input" value={String(tariff)} onChange={(e) => setTariff(Number((e.target as HTMLSelectElement).value))}>
            {!tariffs.some((t) => t.id === tariff) && <option value="0">—</option>}
            {tariffs.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </Field>
        <div class="field">
          <span class="field-label">نوع</span>
          <KindGrid value={kind} onPick={setKind} />
          <span class="hint">{kindOf(kind).name}</span>
        </div>
        <div class="field">
          <span class="field-label">رنگ اختصاصی</span>
          <div class="choices">
            <input type="color" class="color-pick" aria-label="رنگ اختصاصی" value={color || kindOf(kind).color} onInput={(e) => setColor((e.target as HTMLInputElement).value)} />
            <button type="button" class={`tab${color ? '' : ' on'}`} onClick={() => setColor('')}>
              پیشفرض
            </button>
          </div>
        </div>
        <Toggle label={active ? 'فعال (در صفحه میزها نمایش داده میشود)' : 'غیرفعال'} checked={active} onChange={setActive} />
        <Field label="یادداشت">
          <input class="input" value={note} maxLength={200} onInput={(e) => setNote((e.target as HTMLInputElement).value)} />
        </Field>
        <div class="dialog-actions">
          <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void save()}>
            ذخیره
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}

function BulkDialog({ count, onClose }: { count: number; onClose: () => void }) {
  const app = useApp();
  const tariffs = app.boot.value?.tariffs ?? [];
  const box = useRef<HTMLDivElement>(null);
  const [kind, setKind] = useState('ps5');
  const [n, setN] = useState(4);
  const [prefix, setPrefix] = useState(kinds.ps5.label);
  const [first, setFirst] = useState(count + 1);
  const [tariff, setTariff] = useState<number>(tariffs[0]?.id ?? 0);
  const [progress, setProgress] = useState<[number, number] | null>(null);
  const alive = useAlive();
  useFocusTrap(box, onClose);
  const total = clampInt(n, 1, 50);
  const names = bulkNames(prefix, first, total, digits);

  async function make() {
    if (progress) return;
    if (!tariffs.some((t) => t.id === tariff)) return app.notify('یک تعرفه انتخاب کنید', 'error', 4500);
    let made = 0;
    setProgress([0, names.length]);
    for (const name of names) {
      // Closing the dialog (or leaving the page) stops the rest.
      if (!alive.current) break;
      try {
        await catalogApi.saveStation(null, { name, kind, tariff_id: tariff, active: true, note: '', color: '' });
        made++;
        setProgress([made, names.length]);
      } catch (e) {
        app.notify(`خطا در ساخت «${name}»: ${(e as Error).message}`, 'error', 5000);
        break;
      }
    }
    if (made) app.notify(`${digits(made)} ایستگاه اضافه شد`, 'success');
    await app.reloadAll();
    if (alive.current) onClose();
  }

  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && !progress && onClose()}>
      <div class="dialog dialog-wide settings-dialog" role="dialog" aria-modal="true" aria-label="افزودن چند ایستگاه یکجا" ref={box}>
        <h2>افزودن چند ایستگاه یکجا</h2>
        <div class="field">
          <span class="field-label">نوع</span>
          <KindGrid
            value={kind}
            onPick={(k) => {
              setKind(k);
              setPrefix(kindOf(k).label);
            }}
          />
        </div>
        <div class="set-grid">
          <Field label="تعداد">
            <NumInput label="تعداد" value={n} onChange={setN} />
          </Field>
          <Field label="پیشوند نام">
            <input class="input" value={prefix} maxLength={50} onInput={(e) => setPrefix((e.target as HTMLInputElement).value)} />
          </Field>
          <Field label="شماره شروع">
            <NumInput label="شماره شروع" value={first} onChange={setFirst} />
          </Field>
          <Field label="تعرفه">
            <select class="input" value={String(tariff)} onChange={(e) => setTariff(Number((e.target as HTMLSelectElement).value))}>
              {tariffs.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <div class="chips bulk-preview">
          {names.slice(0, 20).map((x) => (
            <span class="chip" key={x}>
              {x}
            </span>
          ))}
          {names.length > 20 && <span class="hint">…</span>}
        </div>
        {progress && (
          <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={progress[1]} aria-valuenow={progress[0]}>
            <span style={{ width: `${(progress[0] / progress[1]) * 100}%` }} />
            <b>
              {digits(progress[0])} از {digits(progress[1])}
            </b>
          </div>
        )}
        <div class="dialog-actions">
          <button type="button" class="btn btn-primary" disabled={!!progress} onClick={() => void make()}>
            ساخت {digits(names.length)} ایستگاه
          </button>
          <button type="button" class="btn btn-ghost" disabled={!!progress} onClick={onClose}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}
