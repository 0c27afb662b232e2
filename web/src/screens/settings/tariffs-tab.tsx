// Tariffs tab: one card per tariff, and the editor of plans and special
// hours.
import { useRef, useState } from 'preact/hooks';
import { currencyLabel, digits, money } from '../../lib/format';
import { useApp } from '../../state/app-state';
import type { Plan, Tariff } from '../../types';
import { useFocusTrap } from '../../ui/focus-trap';
import { asciiDigits } from '../../lib/parse';
import { hm, newPlanId, toggleDay, weekDays } from './logic';
import { Card, Field, NumInput, Toggle } from './parts';
import { catalogApi } from '../../endpoints/catalog';

interface Window {
  from: string;
  to: string;
  days: number[];
}

interface TariffDraft {
  id?: number;
  name: string;
  color: string;
  plans: Plan[];
  special: { enabled: boolean; label: string; windows: Window[] };
}

const swatches = ['#ff2bd6', '#00e5ff', '#9b6bff', '#b6ff3b', '#22f59a', '#ffb020', '#ff7a1a', '#ff3b5c', '#3d8bff'];

const dayName = (d: number) => weekDays.find(([x]) => x === d)?.[1] ?? '';
const daysText = (days: number[]) =>
  weekDays
    .filter(([d]) => days.includes(d))
    .map(([, n]) => n)
    .join('، ');

function plan(label: string): Plan {
  return { id: newPlanId(), label, price: 0, special_price: 0 };
}

function fresh(): TariffDraft {
  return {
    name: '',
    color: '#ff2bd6',
    plans: [plan('۱ دسته'), plan('۲ دسته')],
    special: { enabled: false, label: 'ساعات ویژه', windows: [{ from: '22:00', to: '04:00', days: [] }] },
  };
}

function draftOf(t: Tariff & { color?: string }): TariffDraft {
  return {
    id: t.id,
    name: t.name,
    color: t.color || '#ff2bd6',
    plans: t.plans.map((p) => ({ ...p })),
    special: {
      enabled: t.special?.enabled === true,
      label: t.special?.label ?? 'ساعات ویژه',
      windows: (t.special?.windows ?? []).map((w) => ({ from: w.from, to: w.to, days: [...(w.days ?? [])] })),
    },
  };
}

export function TariffsTab() {
  const app = useApp();
  const tariffs = (app.boot.value?.tariffs ?? []) as (Tariff & { color?: string })[];
  const stations = app.boot.value?.stations ?? [];
  const [editing, setEditing] = useState<TariffDraft | null>(null);
  const uses = (id: number) => stations.filter((s) => s.tariff_id === id).length;

  async function remove(t: Tariff) {
    const n = uses(t.id);
    if (n) return app.notify(`این تعرفه به ${digits(n)} ایستگاه اختصاص دارد؛ ابتدا تعرفه آن ایستگاهها را عوض کنید`, 'error', 4500);
    if (!(await app.confirm({ text: `تعرفه «${t.name}» حذف شود؟`, confirmLabel: 'حذف', danger: true }))) return;
    const ok = await app.run(() => catalogApi.removeTariff(t.id), 'تعرفه حذف شد');
    if (ok !== undefined) await app.reloadAll();
  }

  return (
    <Card
      title="مدیریت تعرفهها"
      extra={
        <button type="button" class="btn btn-primary" onClick={() => setEditing(fresh())}>
          تعرفه جدید
        </button>
      }
    >
      {tariffs.length === 0 && <div class="empty">تعرفهای تعریف نشده است</div>}
      <div class="tariff-grid">
        {tariffs.map((t) => {
          const special = t.special?.enabled === true;
          return (
            <article class="tariff-card" key={t.id} style={{ '--tc': t.color || '#ff2bd6' }}>
              <div class="tariff-head">
                <span class="dot-color" />
                <b>{t.name}</b>
                <span class="hint">{digits(uses(t.id))} ایستگاه</span>
              </div>
              <ul class="tariff-plans">
                {t.plans.map((p) => (
                  <li key={p.id}>
                    <span>{p.label}</span>
                    <span class="money">
                      {money(p.price)}
                      {special && p.special_price > 0 && p.special_price !== p.price && <span class="hint"> · ویژه {money(p.special_price)}</span>}
                    </span>
                  </li>
                ))}
              </ul>
              {special &&
                (t.special?.windows ?? []).map((w, i) => (
                  <div class="hint" key={i}>
                    {t.special?.label}: {digits(w.from)} تا {digits(w.to)}
                    {w.days?.length ? ` · ${daysText(w.days)}` : ''}
                  </div>
                ))}
              <div class="choices tariff-actions">
                <button type="button" class="btn btn-ghost" onClick={() => setEditing(draftOf(t))}>
                  ویرایش
                </button>
                <button
                  type="button"
                  class="btn btn-ghost"
                  onClick={() => {
                    const d = draftOf(t);
                    setEditing({ ...d, id: undefined, name: `${t.name} (کپی)`, plans: d.plans.map((p) => ({ ...p, id: newPlanId() })) });
                  }}
                >
                  کپی
                </button>
                <button type="button" class="icon-btn danger" aria-label={`حذف ${t.name}`} onClick={() => void remove(t)}>
                  ✕
                </button>
              </div>
            </article>
          );
        })}
      </div>
      {editing && <TariffEditor initial={editing} onClose={() => setEditing(null)} />}
    </Card>
  );
}

function TariffEditor({ initial, onClose }: { initial: TariffDraft; onClose: () => void }) {
  const app = useApp();
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, onClose);
  const [t, setT] = useState<TariffDraft>(initial);
  const [busy, setBusy] = useState(false);
  const sp = t.special;
  const setPlan = (i: number, patch: Partial<Plan>) => setT({ ...t, plans: t.plans.map((p, j) => (j === i ? { ...p, ...patch } : p)) });
  const setSpecial = (patch: Partial<TariffDraft['special']>) => setT({ ...t, special: { ...sp, ...patch } });
  const setWindow = (i: number, patch: Partial<Window>) => setSpecial({ windows: sp.windows.map((w, j) => (j === i ? { ...w, ...patch } : w)) });
  const swap = (i: number, j: number) => {
    if (j < 0 || j >= t.plans.length) return;
    const plans = t.plans.slice();
    [plans[i], plans[j]] = [plans[j], plans[i]];
    setT({ ...t, plans });
  };

  async function save() {
    if (busy) return;
    if (!t.name.trim()) return app.notify('نام تعرفه را وارد کنید', 'error', 4500);
    if (!t.plans.length) return app.notify('حداقل یک حالت قیمت (مثلاً ۱ دسته) لازم است', 'error', 4500);
    if (t.plans.some((p) => !p.label.trim())) return app.notify('برای همه حالتها عنوان بنویسید', 'error', 4500);
    if (sp.enabled && !sp.windows.length) return app.notify('برای ساعات ویژه حداقل یک بازه زمانی اضافه کنید', 'error', 4500);
    if (sp.windows.some((w) => hm(w.from) === null)) return app.notify('ساعت شروع بازه ویژه نامعتبر است', 'error', 4500);
    if (sp.windows.some((w) => hm(w.to) === null)) return app.notify('ساعت پایان بازه ویژه نامعتبر است', 'error', 4500);
    if (t.plans.some((p) => !(p.price > 0))) {
      const yes = await app.confirm({ title: 'قیمت صفر', text: 'برخی حالتها قیمت صفر دارند و رایگان حساب میشوند. ادامه میدهید؟', confirmLabel: 'بله، ذخیره کن' });
      if (!yes) return;
    }
    const body = {
      name: t.name.trim(),
      color: t.color,
      plans: t.plans.map((p) => ({ id: p.id, label: p.label.trim(), price: p.price, special_price: p.special_price })),
      special: sp,
    };
    setBusy(true);
    try {
      await catalogApi.saveTariff(t.id || null, body);
      app.notify(t.id ? 'تعرفه ذخیره شد' : 'تعرفه ساخته شد', 'success');
      await app.reloadAll();
      onClose();
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }

  const title = t.id ? `ویرایش تعرفه «${initial.name}»` : 'تعرفه جدید';
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog dialog-wide settings-dialog tariff-editor" role="dialog" aria-modal="true" aria-label={title} ref={box}>
        <h2>{title}</h2>
        <Field label="نام تعرفه">
          <input class="input" value={t.name} maxLength={60} onInput={(e) => setT({ ...t, name: (e.target as HTMLInputElement).value })} />
        </Field>
        <div class="field">
          <span class="field-label">رنگ</span>
          <div class="choices">
            {swatches.map((c) => (
              <button type="button" key={c} class={`swatch${t.color === c ? ' on' : ''}`} style={{ background: c }} aria-label={c} aria-pressed={t.color === c} onClick={() => setT({ ...t, color: c })} />
            ))}
            <input type="color" class="color-pick" aria-label="رنگ دلخواه" value={t.color} onInput={(e) => setT({ ...t, color: (e.target as HTMLInputElement).value })} />
          </div>
        </div>
        <div class="field">
          <span class="field-label">حالتهای بازی و قیمت هر ساعت</span>
          <div class="plan-rows">
            {t.plans.map((p, i) => (
              <div class="plan-row" key={p.id}>
                <span class="st-pos">{digits(i + 1)}</span>
                <input class="input" aria-label={`عنوان حالت ${digits(i + 1)}`} value={p.label} maxLength={40} onInput={(e) => setPlan(i, { label: (e.target as HTMLInputElement).value })} />
                <label class="plan-price-field">
                  <span class="hint">قیمت عادی</span>
                  <NumInput label={`قیمت حالت ${digits(i + 1)}`} money value={p.price} onChange={(n) => setPlan(i, { price: n })} />
                </label>
                <label class={`plan-price-field${sp.enabled ? '' : ' dimmed'}`}>
                  <span class="hint">قیمت ساعات ویژه</span>
                  <NumInput label={`قیمت ویژه حالت ${digits(i + 1)}`} money value={p.special_price} onChange={(n) => setPlan(i, { special_price: n })} />
                </label>
                <span class="plan-row-actions">
                  <button type="button" class="icon-btn" aria-label="بالا" disabled={i === 0} onClick={() => swap(i, i - 1)}>
                    ▲
                  </button>
                  <button type="button" class="icon-btn" aria-label="پایین" disabled={i === t.plans.length - 1} onClick={() => swap(i, i + 1)}>
                    ▼
                  </button>
                  <button type="button" class="icon-btn danger" aria-label={`حذف حالت ${digits(i + 1)}`} onClick={() => setT({ ...t, plans: t.plans.filter((_, j) => j !== i) })}>
                    ✕
                  </button>
                </span>
              </div>
            ))}
          </div>
          <div class="choices">
            {['۱ دسته', '۲ دسته', '۳ دسته', '۴ دسته', 'آنلاین', 'VR', 'حالت دلخواه'].map((l) => (
              <button type="button" key={l} class="tab" onClick={() => setT({ ...t, plans: [...t.plans, plan(l === 'حالت دلخواه' ? '' : l)] })}>
                + {l}
              </button>
            ))}
          </div>
          <span class="hint">حالت اول، حالت پیشفرض شروع بازی است مگر در تنظیمات جلسات حالت دیگری انتخاب شود. قیمت ویژه صفر یعنی همان قیمت عادی.</span>
        </div>
        <div class="field special-box">
          <span class="field-label">تغییر تعرفه در ساعات خاص</span>
          <Toggle label="ساعات ویژه فعال باشد" checked={sp.enabled} onChange={(on) => setSpecial({ enabled: on })} />
          {sp.enabled && (
            <>
              <Field label="عنوان (روی فاکتور)">
                <input class="input" value={sp.label} maxLength={40} onInput={(e) => setSpecial({ label: (e.target as HTMLInputElement).value })} />
              </Field>
              {sp.windows.map((w, i) => (
                <div class="window-row" key={i}>
                  <div class="choices">
                    <label class="time-field">
                      <span class="hint">از</span>
                      <input class="input ltr" inputMode="numeric" maxLength={5} placeholder="22:00" aria-label={`شروع بازه ${digits(i + 1)}`} value={w.from} onInput={(e) => setWindow(i, { from: asciiDigits((e.target as HTMLInputElement).value).trim() })} />
                    </label>
                    <label class="time-field">
                      <span class="hint">تا</span>
                      <input class="input ltr" inputMode="numeric" maxLength={5} placeholder="04:00" aria-label={`پایان بازه ${digits(i + 1)}`} value={w.to} onInput={(e) => setWindow(i, { to: asciiDigits((e.target as HTMLInputElement).value).trim() })} />
                    </label>
                    {hm(w.to) !== null && hm(w.from) !== null && hm(w.to)! <= hm(w.from)! && <span class="chip">تا بامداد روز بعد</span>}
                    <button type="button" class="btn btn-ghost" onClick={() => setSpecial({ windows: sp.windows.filter((_, j) => j !== i) })}>
                      حذف بازه
                    </button>
                  </div>
                  <div class="choices day-chips">
                    <button type="button" class={`tab${w.days.length === 0 ? ' on' : ''}`} aria-pressed={w.days.length === 0} onClick={() => setWindow(i, { days: toggleDay(w.days, 'all') })}>
                      همه روزها
                    </button>
                    {weekDays.map(([d]) => (
                      <button type="button" key={d} class={`tab${w.days.includes(d) ? ' on' : ''}`} aria-pressed={w.days.includes(d)} onClick={() => setWindow(i, { days: toggleDay(w.days, d) })}>
                        {dayName(d)}
                      </button>
                    ))}
                  </div>
                </div>
              ))}
              <button type="button" class="btn" onClick={() => setSpecial({ windows: [...sp.windows, { from: '22:00', to: '04:00', days: [] }] })}>
                افزودن بازه زمانی
              </button>
              <p class="hint">فقط دقیقههایی که داخل ساعات ویژه هستند با قیمت ویژه حساب میشوند. روز هفته، روزی است که بازه در آن شروع میشود.</p>
            </>
          )}
        </div>
        <p class="hint">همه قیمتها برای یک ساعت و به {currencyLabel()} هستند.</p>
        <div class="dialog-actions">
          <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void save()}>
            ذخیره تعرفه
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}
