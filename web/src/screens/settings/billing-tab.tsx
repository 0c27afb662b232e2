// Billing tab: time and amount rules, the customer discount, and a sample
// calculator that shows what the unsaved rules would charge.
import { Fragment } from 'preact';
import { useState } from 'preact/hooks';
import { digits, duration, money, number } from '../../lib/format';
import { sampleBill } from './logic';
import { Card, Choice, Field, Group, NumInput, num, type TabProps } from './parts';

const modes: [string, string, string][] = [
  ['up', 'رو به بالا', 'همیشه به نفع گیمنت'],
  ['nearest', 'نزدیکترین', 'گرد کردن عادی'],
  ['down', 'رو به پایین', 'به نفع مشتری'],
];

function StepField({ label, value, quick, onChange, moneyField }: { label: string; value: number; quick: [number, string][]; onChange: (n: number) => void; moneyField?: boolean }) {
  return (
    <Group label={label}>
      <div class="choices">
        {quick.map(([v, t]) => (
          <button type="button" key={v} class={`tab${value === v ? ' on' : ''}`} aria-pressed={value === v} onClick={() => onChange(v)}>
            {t}
          </button>
        ))}
        <div class="set-narrow">
          <NumInput label={label} value={value} money={moneyField} onChange={onChange} />
        </div>
      </div>
    </Group>
  );
}

export function BillingTab({ draft, set }: TabProps) {
  const b = draft.billing;
  const setB = (k: string, v: unknown) => set('billing', k, v);
  const [minutes, setMinutes] = useState(70);
  const [price, setPrice] = useState(80000);
  const timeStep = num(b.time_step);
  const amountStep = num(b.amount_step);
  const r = sampleBill(b, minutes, price);
  const diff = r.final - r.exact;
  const stepLabel = (s: (typeof r.steps)[number]) => {
    switch (s.key) {
      case 'time_step':
        return [`گرد کردن زمان (پله ${digits(timeStep)} دقیقه)`, duration(s.minutes!)];
      case 'min_minutes':
        return ['حداقل زمان قابل محاسبه', duration(s.minutes!)];
      case 'time_amount':
        return ['هزینه زمان محاسبهشده', money(s.amount)];
      case 'min_amount':
        return ['حداقل مبلغ بازی', money(s.amount)];
      case 'amount_step':
        return [`گرد کردن مبلغ (پله ${number(amountStep)})`, money(s.amount)];
      default:
        return ['گرد کردن مبلغ (روی کل فاکتور)', money(s.amount)];
    }
  };
  return (
    <>
      <Card title="قوانین زمان">
        <div class="set-grid">
          <Field label="زمان رایگان (دقیقه)" hint="بازیهای کوتاهتر از این زمان رایگان حساب میشوند">
            <NumInput label="زمان رایگان (دقیقه)" value={num(b.free_minutes)} onChange={(n) => setB('free_minutes', n)} />
          </Field>
          <Field label="حداقل زمان قابل محاسبه (دقیقه)">
            <NumInput label="حداقل زمان قابل محاسبه (دقیقه)" value={num(b.min_minutes)} decimals onChange={(n) => setB('min_minutes', n)} />
          </Field>
        </div>
        <StepField label="پله زمان (دقیقه)" value={timeStep} quick={[[0, 'دقیق'], [5, digits(5)], [10, digits(10)], [15, digits(15)], [30, digits(30)]]} onChange={(n) => setB('time_step', n)} />
        {timeStep > 1 && <Choice label="جهت گرد کردن زمان" value={String(b.time_mode || 'up')} options={modes} onChange={(v) => setB('time_mode', v)} />}
      </Card>
      <Card title="قوانین مبلغ">
        <Field label="حداقل مبلغ بازی">
          <NumInput label="حداقل مبلغ بازی" money value={num(b.min_amount)} onChange={(n) => setB('min_amount', n)} />
        </Field>
        <StepField
          label="پله گرد کردن مبلغ"
          moneyField
          value={amountStep}
          quick={[[0, 'بدون گرد کردن'], [1000, number(1000)], [5000, number(5000)], [10000, number(10000)], [50000, number(50000)]]}
          onChange={(n) => setB('amount_step', n)}
        />
        {amountStep > 1 && (
          <>
            <Choice label="جهت گرد کردن مبلغ" value={String(b.amount_mode || 'up')} options={modes} onChange={(v) => setB('amount_mode', v)} />
            <Choice
              label="گرد کردن روی"
              value={String(b.round_target || 'game')}
              options={[
                ['game', 'فقط هزینه بازی'],
                ['total', 'کل فاکتور'],
              ]}
              onChange={(v) => setB('round_target', v)}
            />
          </>
        )}
      </Card>
      <Card title="تخفیف مشتریان">
        <Choice
          label="تخفیف مشتری روی"
          value={String(b.customer_discount_on || 'game')}
          options={[
            ['game', 'فقط هزینه بازی'],
            ['all', 'کل فاکتور (با بوفه)'],
          ]}
          onChange={(v) => setB('customer_discount_on', v)}
        />
      </Card>
      <Card title="ماشینحساب نمونه">
        <div class="set-grid">
          <Group label="دقیقه بازی">
            <div class="choices">
              {[1, 10, 25, 47, 70, 95, 130].map((m) => (
                <button type="button" key={m} class={`tab${minutes === m ? ' on' : ''}`} onClick={() => setMinutes(m)}>
                  {digits(m)}
                </button>
              ))}
              <div class="set-narrow">
                <NumInput label="دقیقه بازی" value={minutes} onChange={setMinutes} />
              </div>
            </div>
          </Group>
          <Field label="قیمت هر ساعت">
            <NumInput label="قیمت هر ساعت" money value={price} onChange={setPrice} />
          </Field>
        </div>
        <dl class="calc">
          <dt>زمان بازی شده</dt>
          <dd>
            {duration(minutes)} · {money(r.exact)}
          </dd>
          {r.free && (
            <>
              <dt>زیر زمان رایگان</dt>
              <dd>{money(0)}</dd>
            </>
          )}
          {r.steps.map((s) => {
            const [l, v] = stepLabel(s);
            return (
              <Fragment key={s.key}>
                <dt>{l}</dt>
                <dd>{v}</dd>
              </Fragment>
            );
          })}
          <dt class="calc-final">مبلغ قابل پرداخت بازی</dt>
          <dd class="calc-final money">{money(r.final)}</dd>
          {diff !== 0 && (
            <>
              <dt>تفاوت</dt>
              <dd>
                <span class="ltr">{diff > 0 ? '+' : ''}</span>
                {money(diff)} {diff > 0 ? '(درآمد گرد کردن)' : '(به نفع مشتری)'}
              </dd>
            </>
          )}
        </dl>
        {r.steps.some((s) => s.key === 'amount_total') && <p class="hint">در این حالت گرد کردن پس از افزودن بوفه و کسر تخفیف، روی کل فاکتور انجام میشود.</p>}
        <p class="hint">
          ترتیب قوانین: زمان رایگان، پله زمان، حداقل زمان، حداقل مبلغ، گرد کردن مبلغ. دقیقههای داخل ساعات ویژه با قیمت ویژه حساب میشوند. این ماشینحساب فقط نمونه است؛ محاسبه اصلی را سرور انجام میدهد.
        </p>
      </Card>
    </>
  );
}
