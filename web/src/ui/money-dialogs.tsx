// The customer money dialogs: wallet charge (with an optional bonus),
// wallet withdrawal and debt settlement. Each answers the changed customer.
import { useState } from 'preact/hooks';
import type { Sent } from '../api';
import { customersApi, type MoneyBody } from '../endpoints/customers';
import { money, number } from '../lib/format';
import { parseMoney } from '../lib/parse';
import { play } from '../lib/sound';
import { useApp, type AppState } from '../state/app-state';
import type { Customer } from '../types';
import { ModalBox } from './modal-box';
import { useSubmit } from './use-submit';
import { amountInput } from './amount-input';

interface Choice {
  id: string;
  name: string;
}

// The enabled methods (and the wallet for a settlement); the default is the
// café's default method when offered, else the first, else cash.
export function methodChoices(app: AppState, withWallet = 0): { choices: Choice[]; initial: string } {
  const choices: Choice[] = app.methods.value.map((m) => ({ id: m.id, name: m.name }));
  const pay = (app.settings.value.payment ?? {}) as { allow_wallet?: boolean; default_method?: string };
  if (withWallet > 0 && pay.allow_wallet !== false) choices.push({ id: 'wallet', name: `کیف پول (${money(withWallet)})` });
  const initial = choices.some((c) => c.id === pay.default_method) ? pay.default_method! : (choices[0]?.id ?? 'cash');
  return { choices, initial };
}

function MethodPick({ choices, value, onChange }: { choices: Choice[]; value: string; onChange: (id: string) => void }) {
  return (
    <div class="field">
      <span class="field-label">روش پرداخت</span>
      <div class="w-pills" role="radiogroup" aria-label="روش پرداخت">
        {choices.map((c) => (
          <button type="button" role="radio" aria-checked={value === c.id} key={c.id} class={`tab${value === c.id ? ' on' : ''}`} onClick={() => onChange(c.id)}>
            {c.name}
          </button>
        ))}
      </div>
    </div>
  );
}

function MoneyField({ label, value, onInput, autoFocus }: { label: string; value: string; onInput: (v: string) => void; autoFocus?: boolean }) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      <input
        class="input money-input"
        value={value}
        autoFocus={autoFocus}
        {...amountInput(onInput)}
      />
    </label>
  );
}

function NoteField({ value, onInput }: { value: string; onInput: (v: string) => void }) {
  return (
    <label class="field">
      <span class="field-label">یادداشت</span>
      <input class="input" value={value} onInput={(e) => onInput((e.target as HTMLInputElement).value)} />
    </label>
  );
}

interface DialogProps {
  customer: Customer;
  onClose: () => void;
  onDone: (c: Customer) => void;
}

// One money write at a time, sent once however often the network makes
// it go again; the changed customer goes to the opener.
function useMoneyWrite(send: (body: MoneyBody, key: string) => Promise<Sent<{ customer: Customer }>>, success: (c: Customer) => string, onDone: (c: Customer) => void) {
  const app = useApp();
  const w = useSubmit();
  function done(r: { customer: Customer } | null) {
    if (!r) return;
    play('success');
    void app.loadState();
    onDone(r.customer);
  }
  async function submit(body: MoneyBody) {
    if (w.busy || w.unsure) return;
    const r = await w.run((key) => send(body, key));
    if (r) app.notify(success(r.customer), 'success');
    done(r);
  }
  const resend = async () => done(await w.resend<{ customer: Customer }>());
  return { busy: w.busy || w.unsure, submit, retry: w.unsure ? <Resend busy={w.busy} onClick={() => void resend()} /> : null };
}

export function Resend({ busy, onClick }: { busy: boolean; onClick: () => void }) {
  return (
    <button type="button" class="btn btn-primary" disabled={busy} onClick={onClick}>
      {busy ? 'در حال بررسی…' : 'بررسی دوباره'}
    </button>
  );
}

// What the settlement dialog allows for an amount paid with a method.
export function settleCheck(debt: number, wallet: number, amount: number, method: string) {
  const over = amount > debt;
  const short = method === 'wallet' && amount > wallet;
  return {
    half: debt >= 2000,
    over,
    short,
    ok: amount > 0 && !over && !short && method !== '',
    rest: Math.max(0, debt - amount),
  };
}

const who = (c: Customer) => c.name || c.phone || `#${c.id}`;

export function WalletChargeDialog({ customer, onClose, onDone }: DialogProps) {
  const app = useApp();
  const { choices, initial } = methodChoices(app);
  const [amount, setAmount] = useState('');
  const [bonus, setBonus] = useState('');
  const [method, setMethod] = useState(initial);
  const [note, setNote] = useState('');
  const { busy, submit, retry } = useMoneyWrite((body, key) => customersApi.charge(customer.id, body, key), () => 'کیف پول شارژ شد', onDone);
  const a = parseMoney(amount);
  const b = parseMoney(bonus);
  const ok = a > 0 && !!method;
  return (
    <ModalBox
      title={`شارژ کیف پول — ${who(customer)}`}
      onClose={onClose}
      footer={
        <>
          {retry}
          <button type="button" class="btn btn-primary" disabled={!ok || busy} onClick={() => void submit({ amount: a, bonus: b, method_id: method, note: note.trim() })}>
            شارژ کیف پول
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </>
      }
    >
      <div class="muted">
        موجودی فعلی: <span class="money">{money(customer.wallet)}</span>
      </div>
      <MoneyField label="مبلغ دریافتی" value={amount} onInput={setAmount} autoFocus />
      <div class="w-pills">
        {[50000, 100000, 200000, 500000].map((v) => (
          <button type="button" key={v} class="tab" onClick={() => setAmount(number(v))}>
            {number(v)}
          </button>
        ))}
      </div>
      <MoneyField label="هدیه / اعتبار اضافه (اختیاری)" value={bonus} onInput={setBonus} />
      <MethodPick choices={choices} value={method} onChange={setMethod} />
      <NoteField value={note} onInput={setNote} />
      <dl class="w-sum">
        <dt>اعتبار افزوده</dt>
        <dd class="money">{money(a + b)}</dd>
        <dt>موجودی جدید</dt>
        <dd class="money w-total">{money(customer.wallet + a + b)}</dd>
      </dl>
    </ModalBox>
  );
}

export function WalletWithdrawDialog({ customer, onClose, onDone }: DialogProps) {
  const app = useApp();
  const { choices, initial } = methodChoices(app);
  const [amount, setAmount] = useState(number(Math.max(0, customer.wallet)));
  const [method, setMethod] = useState(initial);
  const [note, setNote] = useState('');
  const { busy, submit, retry } = useMoneyWrite((body, key) => customersApi.withdraw(customer.id, body, key), () => 'مبلغ از کیف پول برگشت داده شد', onDone);
  const a = parseMoney(amount);
  const ok = a > 0 && a <= customer.wallet && !!method;
  return (
    <ModalBox
      title={`برداشت از کیف پول — ${who(customer)}`}
      onClose={onClose}
      footer={
        <>
          {retry}
          <button type="button" class="btn btn-primary" disabled={!ok || busy} onClick={() => void submit({ amount: a, method_id: method, note: note.trim() })}>
            برداشت
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </>
      }
    >
      <div class="muted">
        موجودی کیف پول: <span class="money">{money(customer.wallet)}</span>
      </div>
      <MoneyField label="مبلغ برداشت" value={amount} onInput={setAmount} autoFocus />
      {a > customer.wallet && <div class="w-neg small">بیشتر از موجودی کیف پول است</div>}
      <MethodPick choices={choices} value={method} onChange={setMethod} />
      <NoteField value={note} onInput={setNote} />
    </ModalBox>
  );
}

export function DebtSettleDialog({ customer, onClose, onDone }: DialogProps) {
  const app = useApp();
  const { choices, initial } = methodChoices(app, customer.wallet);
  const [amount, setAmount] = useState(number(Math.max(0, customer.debt)));
  const [method, setMethod] = useState(initial);
  const [note, setNote] = useState('');
  const a = parseMoney(amount);
  const { busy, submit, retry } = useMoneyWrite(
    (body, key) => customersApi.settle(customer.id, body, key),
    () => (a >= customer.debt ? 'بدهی کامل تسویه شد ✅' : 'بخشی از بدهی پرداخت شد'),
    onDone,
  );
  const { half, over, short, ok, rest } = settleCheck(customer.debt, customer.wallet, a, method);
  return (
    <ModalBox
      title={`تسویه بدهی — ${who(customer)}`}
      onClose={onClose}
      footer={
        <>
          {retry}
          <button type="button" class="btn btn-primary" disabled={!ok || busy} onClick={() => void submit({ amount: a, method_id: method, note: note.trim() })}>
            ثبت تسویه
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </>
      }
    >
      <div class="muted">
        بدهی فعلی: <span class="w-neg">{money(customer.debt)}</span>
      </div>
      <MoneyField label="مبلغ پرداخت" value={amount} onInput={setAmount} autoFocus />
      <div class="w-pills">
        <button type="button" class="tab" onClick={() => setAmount(number(customer.debt))}>
          کل بدهی
        </button>
        {half && (
          <button type="button" class="tab" onClick={() => setAmount(number(Math.round(customer.debt / 2)))}>
            نصف بدهی
          </button>
        )}
      </div>
      {over && <div class="w-neg small">بیشتر از بدهی مشتری است</div>}
      {!over && short && <div class="w-neg small">موجودی کیف پول کافی نیست</div>}
      <MethodPick choices={choices} value={method} onChange={setMethod} />
      <NoteField value={note} onInput={setNote} />
      <dl class="w-sum">
        <dt>بدهی باقیمانده بعد از پرداخت</dt>
        <dd class={rest > 0 ? 'w-neg' : 'w-pos'}>{rest > 0 ? money(rest) : `${money(0)} — تسویه کامل`}</dd>
      </dl>
    </ModalBox>
  );
}
