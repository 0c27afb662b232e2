// Payment tab (methods and options) and session tab (session and buffet
// options).
import { digits } from '../../lib/format';
import { useApp } from '../../state/app-state';
import type { PaymentMethod } from '../../types';
import { Card, Field, NumInput, Toggle, num, type TabProps } from './parts';

const methodTypes: [string, string][] = [
  ['cash', 'نقدی (صندوق)'],
  ['card', 'کارتخوان'],
  ['transfer', 'کارت به کارت / انتقال'],
];

export function PaymentTab({ draft, set }: TabProps) {
  const app = useApp();
  const p = draft.payment;
  const methods = (p.methods ?? []) as PaymentMethod[];
  const setMethods = (m: PaymentMethod[]) => set('payment', 'methods', m);
  const change = (i: number, patch: Partial<PaymentMethod>) => setMethods(methods.map((m, j) => (j === i ? { ...m, ...patch } : m)));
  const swap = (i: number, j: number) => {
    if (j < 0 || j >= methods.length) return;
    const out = methods.slice();
    [out[i], out[j]] = [out[j], out[i]];
    setMethods(out);
  };
  const enabled = methods.filter((m) => m.enabled);
  return (
    <>
      <Card title="نحوه پرداخت در صندوق">
        <div class="mode-cards" role="radiogroup" aria-label="نحوه پرداخت در صندوق">
          {[
            ['quick', 'پرداخت سریع', 'با یک ضربه روی روش پرداخت، کل مبلغ پرداخت و میز بسته میشود'],
            ['split', 'پرداخت ترکیبی', 'مبلغ هر روش جدا وارد میشود؛ باقیمانده نسیه یا از کیف پول'],
          ].map(([id, name, desc]) => (
            <button type="button" key={id} role="radio" aria-checked={p.mode === id} class={`mode-card${p.mode === id ? ' on' : ''}`} onClick={() => set('payment', 'mode', id)}>
              <b>{name}</b>
              <span class="hint">{desc}</span>
            </button>
          ))}
        </div>
      </Card>
      <Card
        title="روشهای پرداخت"
        extra={
          <button
            type="button"
            class="btn"
            onClick={() => setMethods([...methods, { id: `m_${Date.now().toString(36)}`, name: 'روش جدید', type: 'card', enabled: true }])}
          >
            روش جدید
          </button>
        }
      >
        <div class="set-list">
          {methods.map((m, i) => (
            <div class={`method-row${m.enabled ? '' : ' off'}`} key={m.id}>
              <Toggle label={`فعال: ${m.name}`} hideLabel checked={m.enabled} onChange={(on) => change(i, { enabled: on })} />
              <input class="input" aria-label="نام روش" value={m.name} maxLength={40} onInput={(e) => change(i, { name: (e.target as HTMLInputElement).value })} />
              <select class="input" aria-label="نوع روش" value={m.type} disabled={m.id === 'cash'} onChange={(e) => change(i, { type: (e.target as HTMLSelectElement).value })}>
                {methodTypes.map(([v, l]) => (
                  <option key={v} value={v}>
                    {l}
                  </option>
                ))}
              </select>
              <span class="method-tail">
                {p.default_method === m.id && <span class="chip">پیشفرض</span>}
                <button type="button" class="icon-btn" aria-label="بالا" disabled={i === 0} onClick={() => swap(i, i - 1)}>
                  ▲
                </button>
                <button type="button" class="icon-btn" aria-label="پایین" disabled={i === methods.length - 1} onClick={() => swap(i, i + 1)}>
                  ▼
                </button>
                <button
                  type="button"
                  class="icon-btn danger"
                  aria-label={`حذف ${m.name}`}
                  onClick={() => (m.id === 'cash' ? app.notify('روش نقدی قابل حذف نیست', 'warn') : setMethods(methods.filter((_, j) => j !== i)))}
                >
                  ✕
                </button>
              </span>
            </div>
          ))}
        </div>
        <Field label="روش پیشفرض">
          <select class="input" value={String(p.default_method)} onChange={(e) => set('payment', 'default_method', (e.target as HTMLSelectElement).value)}>
            {enabled.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))}
          </select>
        </Field>
        <p class="hint">روشهایی با نوع «نقدی» مبلغ نقد مورد انتظار صندوق را میسازند. حذف یک روش، سوابق پرداختهای قبلی آن را پاک نمیکند.</p>
      </Card>
      <Card title="امکانات پرداخت">
        <Toggle label="نسیه (به حساب مشتری)" checked={p.allow_credit === true} onChange={(on) => set('payment', 'allow_credit', on)} />
        <Toggle label="کیف پول مشتری" checked={p.allow_wallet === true} onChange={(on) => set('payment', 'allow_wallet', on)} />
        <Toggle label="ثبت فاکتور بدون پرداخت (پرداخت بعداً)" checked={p.allow_unpaid === true} onChange={(on) => set('payment', 'allow_unpaid', on)} />
        <Toggle label="ثبت مشتری برای هر بازی اجباری باشد" checked={p.require_customer === true} onChange={(on) => set('payment', 'require_customer', on)} />
      </Card>
    </>
  );
}

const ordinals = ['اول', 'دوم', 'سوم', 'چهارم', 'پنجم', 'ششم'];

export function SessionTab({ draft, set }: TabProps) {
  const app = useApp();
  const s = draft.session;
  const b = draft.buffet;
  const tariffs = app.boot.value?.tariffs ?? [];
  const most = Math.min(6, Math.max(1, ...tariffs.map((t) => t.plans.length)));
  const first = tariffs[0];
  return (
    <>
      <Card title="شروع و پایان بازی">
        <Toggle label="شروع سریع" hint="(دکمه ⚡ روی میزهای آزاد)" checked={s.quick_start !== false} onChange={(on) => set('session', 'quick_start', on)} />
        <Field label="حالت پیشفرض شروع">
          <select class="input" value={String(num(s.default_plan_index))} onChange={(e) => set('session', 'default_plan_index', Number((e.target as HTMLSelectElement).value))}>
            {Array.from({ length: most }, (_, i) => (
              <option key={i} value={i}>
                {`حالت ${ordinals[i]}`}
                {first?.plans[i] ? ` (مثلاً ${first.plans[i].label})` : ''}
              </option>
            ))}
          </select>
        </Field>
        <Field label="هشدار قبل از پایان زمان (دقیقه)" hint={`${digits(0)} یعنی فقط در پایان زمان`}>
          <NumInput label="هشدار قبل از پایان زمان (دقیقه)" value={num(s.alert_before_minutes, 5)} onChange={(n) => set('session', 'alert_before_minutes', n)} />
        </Field>
        <Field label="رزرو بدون حضور، پس از (دقیقه)" hint="رزروی که تا این مدت پس از شروعش نیامده باشد «نیامد» میشود">
          <NumInput label="رزرو بدون حضور، پس از (دقیقه)" value={num(s.no_show_minutes, 15)} onChange={(n) => set('session', 'no_show_minutes', n)} />
        </Field>
        <Toggle label="اجازه تغییر دستی ساعت شروع" checked={s.allow_edit_start !== false} onChange={(on) => set('session', 'allow_edit_start', on)} />
        <Toggle label="تأیید قبل از لغو بازی" checked={s.confirm_cancel !== false} onChange={(on) => set('session', 'confirm_cancel', on)} />
      </Card>
      <Card title="بوفه و انبار">
        <Toggle label="فروش با موجودی منفی" checked={b.allow_negative_stock !== false} onChange={(on) => set('buffet', 'allow_negative_stock', on)} />
        <Field label="هشدار کمبود موجودی">
          <NumInput label="هشدار کمبود موجودی" value={num(b.low_stock_alert, 5)} onChange={(n) => set('buffet', 'low_stock_alert', n)} />
        </Field>
      </Card>
    </>
  );
}
