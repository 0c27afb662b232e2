// The checkout dialog, mounted once by the shell: settles a running
// session, a counter sale or the rest of an open bill. It prices at the
// instant it opened, pays only against a quote made for the discount and
// customer it shows, and sends one request per submit.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dateTime, digits, duration, clock, currencyLabel, money, number } from '../lib/format';
import { parseMoney, parsePercent } from '../lib/parse';
import { play } from '../lib/sound';
import { useApp } from '../state/app-state';
import type { Bill, CustomerLite, PaymentMethod, Quote, Session } from '../types';
import { CustomerChip, CustomerPicker } from '../ui/customer-picker';
import { useDialogShell } from '../ui/dialog-shell';
import { useBackCloses } from '../ui/use-back';
import { useSubmit } from '../ui/use-submit';
import { unsureMessage } from '../lib/submit';
import { billsApi } from '../endpoints/bills';
import { customersApi } from '../endpoints/customers';
import { sessionsApi } from '../endpoints/sessions';
import {
  amountDue,
  canSubmitSplit,
  cashPart,
  changeOf,
  creditFill,
  discountBase,
  doneMessage,
  isStale,
  leftOf,
  leftState,
  manualDiscount,
  paymentsOf,
  restFor,
  statusBadge,
  submitRefusal,
  sum,
  walletFill,
  type DiscountKind,
  type Layout,
  type PayIn,
  type QuoteKey,
} from './checkout-calc';
import { checkoutAvailable, checkoutCall, type CheckoutCall, type SaleItem } from './checkout-link';
import { printReceipt, setReceiptSettings } from './print-receipt';
import './checkout.css';
import { amountInput } from '../ui/amount-input';

const printFailed = 'چاپ فاکتور ممکن نشد؛ اتصال را بررسی کنید و دوباره چاپ کنید';

// One key per opening, so every opening starts with fresh state.
const keys = new WeakMap<CheckoutCall, number>();
let keySeq = 0;

export const unsureCloseText = 'پاسخ پرداخت نرسیده و معلوم نیست ثبت شده یا نه. پیش از بستن «بررسی دوباره» را بزنید. بسته شود؟';

export function CheckoutDialog() {
  const app = useApp();
  useEffect(() => {
    checkoutAvailable.value = true;
    return () => {
      checkoutAvailable.value = false;
    };
  }, []);
  setReceiptSettings(app.settings.value);
  const call = checkoutCall.value;
  if (!call || !app.boot.value) return null;
  if (!keys.has(call)) keys.set(call, ++keySeq);
  const done = (bill: Bill | null) => {
    if (checkoutCall.peek() === call) checkoutCall.value = null;
    call.onDone?.(bill);
  };
  return <Checkout key={keys.get(call)} call={call} onClose={done} />;
}

const methodIcon: Record<string, string> = { cash: '💵', card: '💳', transfer: '🔁', wallet: '👛' };

function Row({ label, value, cls }: { label: preact.ComponentChildren; value: preact.ComponentChildren; cls?: string }) {
  return (
    <div class={`co-row ${cls ?? ''}`}>
      <span>{label}</span>
      <span class="money">{value}</span>
    </div>
  );
}

interface Props {
  call: CheckoutCall;
  onClose: (bill: Bill | null) => void;
}

function Checkout({ call, onClose }: Props) {
  const app = useApp();
  const req = call.req;
  const mode = req.mode;
  const pay = (app.settings.value.payment ?? {}) as Record<string, unknown>;
  const allowWallet = pay.allow_wallet !== false;
  const allowCredit = pay.allow_credit !== false;
  const allowUnpaid = pay.allow_unpaid !== false;
  const methods: PaymentMethod[] = app.methods.value;
  const cashIds = methods.filter((m) => m.type === 'cash').map((m) => m.id);
  const autoPrint = app.settings.value.print?.auto_print === true;

  // The end instant, taken once.
  const [endAt] = useState(() => Date.now() + app.clockOffset.peek());
  const [session, setSession] = useState<Session | null>(null);
  const [customer, setCustomer] = useState<CustomerLite | null>(() => (req.mode === 'direct' ? req.customer : req.mode === 'bill' ? (req.bill?.customer ?? null) : null));
  const [quote, setQuote] = useState<Quote | null>(null);
  const [quotedFor, setQuotedFor] = useState<QuoteKey | null>(null);
  const [quoteErr, setQuoteErr] = useState<string | null>(null);
  const [kind, setKind] = useState<DiscountKind>('amount');
  const [discText, setDiscText] = useState('');
  const [layout, setLayout] = useState<Layout>(pay.mode === 'split' ? 'split' : 'quick');
  const [amounts, setAmounts] = useState<Record<string, string>>({});
  const [creditText, setCreditText] = useState('');
  const [cashText, setCashText] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [result, setResult] = useState<Bill | null>(null);
  // The change to hand back, fixed when the payment was sent.
  const [handBack, setHandBack] = useState(0);
  const [quoteTry, setQuoteTry] = useState(0);
  const writer = useSubmit();
  const [picking, setPicking] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  // Escape closes (not while a request is out), reporting the bill if one
  // was made; the trap keeps its first callback, so it reads a ref.
  const resultRef = useRef<Bill | null>(null);
  resultRef.current = result;
  const closeNow = () => !busyRef.current && !writer.busy && onClose(resultRef.current);
  // Closing while a payment's outcome is unknown asks first: the check
  // («بررسی دوباره») can only be made from here.
  const shell = useDialogShell(box, closeNow, undefined, () => (writer.unsure && !resultRef.current ? unsureCloseText : null));
  useBackCloses(shell.close);

  const base = discountBase(quote);
  const md = manualDiscount(mode, kind, kind === 'percent' ? parsePercent(discText) : parseMoney(discText), base);
  const custId = customer?.id ?? 0;
  const stale = mode === 'bill' ? false : isStale(quotedFor, { discount: md, customerId: custId });
  const due = amountDue(mode, quote, mode === 'bill' ? req.bill : null);
  const nums: Record<string, number> = {};
  for (const [k, v] of Object.entries(amounts)) nums[k] = parseMoney(v);
  const credit = parseMoney(creditText);
  const entered = sum(nums);
  const left = leftOf(due, entered, credit);
  const wallet = customer?.wallet ?? 0;

  // The session and its customer (session mode).
  async function loadSession(): Promise<Session | null> {
    if (req.mode !== 'session') return null;
    try {
      const r = await sessionsApi.get(req.sessionId);
      setSession(r.session);
      setCustomer(r.session.customer ?? null);
      return r.session;
    } catch (e) {
      setQuoteErr((e as Error).message);
      return null;
    }
  }
  useEffect(() => {
    void loadSession();
    // The cart's customer may be an older copy: the wallet is read afresh.
    if (req.mode === 'direct' && req.customer)
      customersApi.detail(req.customer.id).then(
        (r) => r.customer && setCustomer((c) => (c && c.id === r.customer.id ? { ...c, wallet: r.customer.wallet, debt: r.customer.debt } : c)),
        () => undefined,
      );
  }, []);

  function fetchQuote(discount: number, customerId: number): Promise<Quote | null> {
    if (req.mode === 'session')
      return sessionsApi.quote(req.sessionId, endAt, discount).then((r) => r.quote);
    if (req.mode === 'direct') return billsApi.quoteSale({ items: req.items, customer_id: customerId || null, manual_discount: discount }).then((r) => r.quote);
    return Promise.resolve(null);
  }

  // Quoting: at once the first time, 280 ms after the last change later;
  // an answer for an older state is dropped.
  const quoteSeq = useRef(0);
  const quotedOnce = useRef(false);
  const ready = mode === 'direct' || (mode === 'session' && session !== null);
  useEffect(() => {
    if (mode === 'bill' || !ready) return;
    if (quotedFor && quotedFor.discount === md && quotedFor.customerId === custId) return;
    const seq = ++quoteSeq.current;
    const go = () =>
      fetchQuote(md, custId).then(
        (q) => {
          if (seq !== quoteSeq.current) return;
          setQuote(q);
          setQuotedFor({ discount: md, customerId: custId });
          setQuoteErr(null);
        },
        (e) => {
          if (seq !== quoteSeq.current) return;
          setQuoteErr((e as Error).message);
        },
      );
    if (!quotedOnce.current) {
      quotedOnce.current = true;
      void go();
      return;
    }
    const t = setTimeout(() => void go(), 280);
    return () => clearTimeout(t);
  }, [md, custId, ready, quoteTry]);

  async function changeCustomer(c: CustomerLite | null) {
    setPicking(false);
    if (req.mode === 'direct') return setCustomer(c);
    if (req.mode !== 'session' || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await sessionsApi.customer(req.sessionId, c ? c.id : null);
      await loadSession();
      void app.loadState();
    } catch (e) {
      app.notify((e as Error).message, 'error', 5000);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  async function submit(payments: PayIn[], cr: number) {
    if (busyRef.current || writer.busy || writer.unsure) return;
    const refusal = submitRefusal({ payments, credit: cr, hasCustomer: !!customer, walletBalance: wallet, due, allowUnpaid });
    if (refusal) {
      if (refusal.kind === 'need-customer') {
        app.notify(refusal.message, 'warn', 5000);
        if (mode !== 'bill') setPicking(true);
      } else app.notify(refusal.message, 'error', 5000);
      return;
    }
    // The server prices again; what it would bill must be what is shown.
    if (mode !== 'bill') {
      busyRef.current = true;
      setBusy(true);
      try {
        const q = await fetchQuote(md, custId);
        if (q && q.total !== due) {
          setQuote(q);
          setQuotedFor({ discount: md, customerId: custId });
          play('failure');
          app.notify('مبلغ فاکتور تغییر کرد؛ مبلغ جدید را بررسی کنید', 'warn', 5000);
          return;
        }
      } catch (e) {
        play('failure');
        app.notify((e as Error).message, 'error', 5000);
        return;
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    }
    const received = parseMoney(cashText);
    setHandBack(received > 0 ? Math.max(0, changeOf(received, cashPart(layout, nums, cashIds, due))) : 0);
    const send =
      req.mode === 'session'
        ? (key: string) => sessionsApi.checkout(req.sessionId, { end_at: endAt, manual_discount: md, note, payments, credit: cr }, key)
        : req.mode === 'direct'
          ? (key: string) => billsApi.sell({ items: req.items, customer_id: custId || null, manual_discount: md, note, payments, credit: cr }, key)
          : (key: string) => billsApi.pay(req.bill.id, { payments, credit: cr }, key);
    finish(await writer.run(send));
  }

  // After a lost answer: the same request under the same key.
  async function resend() {
    finish(await writer.resend<{ bill: Bill }>());
  }

  function finish(r: { bill: Bill } | null) {
    if (!r) {
      play('failure');
      return;
    }
    play('success');
    app.notify(doneMessage(r.bill.status), 'success');
    call.onRecorded?.(r.bill);
    shell.saved();
    void app.reloadAll();
    if (autoPrint) {
      printReceipt(r.bill).catch(() => app.notify(printFailed, 'error', 8000));
      onClose(r.bill);
    } else setResult(r.bill);
  }

  const segs = session?.segments ?? [];
  const title =
    mode === 'session'
      ? `تسویه حساب${segs.length ? ` — ${segs[segs.length - 1].station_name}` : ''}`
      : mode === 'direct'
        ? 'پرداخت فروش بوفه'
        : `پرداخت فاکتور #${digits(req.mode === 'bill' ? req.bill.number ?? req.bill.id : '')}`;

  const working = busy || writer.busy;
  const payOff = working || stale || writer.unsure;

  let body;
  if (result) body = <ResultView bill={result} handBack={handBack} />;
  else if (mode !== 'bill' && !quote)
    body = quoteErr ? (
      <p class="co-error" role="alert">
        {quoteErr}
      </p>
    ) : (
      <p class="muted">در حال محاسبه…</p>
    );
  else
    body = (
      <div class="co-cols">
        <div class="co-col">
          <h3>
            جزئیات فاکتور
            {mode === 'session' && (
              <span class="muted small">
                {' '}
                تا {dateTime(endAt)}
              </span>
            )}
          </h3>
          {req.mode === 'bill' ? <BillBreakdown bill={req.bill} /> : quote && <QuoteBreakdown mode={mode} quote={quote} session={session} items={req.mode === 'direct' ? req.items : null} />}
          {mode !== 'bill' && (
            <div class="co-box">
              <div class="co-box-head">
                <span class="field-label">تخفیف دستی</span>
                <div class="seg" role="group" aria-label="نوع تخفیف">
                  {(['amount', 'percent'] as const).map((k) => (
                    <button
                      type="button"
                      key={k}
                      class={`tab${kind === k ? ' on' : ''}`}
                      aria-pressed={kind === k}
                      onClick={() => {
                        if (kind !== k) {
                          setKind(k);
                          setDiscText('');
                        }
                      }}
                    >
                      {k === 'amount' ? 'مبلغ' : 'درصد'}
                    </button>
                  ))}
                </div>
              </div>
              <input class="input" inputMode="numeric" aria-label="تخفیف دستی" value={discText} onInput={(e) => setDiscText((e.target as HTMLInputElement).value)} />
              {kind === 'percent' && md > 0 && <span class="muted small">معادل {money(md)}</span>}
            </div>
          )}
          <div class="co-box">
            {customer && !picking ? (
              <div class="co-cust">
                <CustomerChip c={customer} />
                {mode !== 'bill' && (
                  <button type="button" class="btn btn-ghost" disabled={busy} onClick={() => setPicking(true)}>
                    تغییر
                  </button>
                )}
              </div>
            ) : mode === 'bill' ? (
              <p class="muted">این فاکتور مشتری ندارد (نسیه و کیف پول در دسترس نیست).</p>
            ) : picking ? (
              <div class="co-pick">
                <CustomerPicker value={null} onChange={(c) => void changeCustomer(c)} />
                <div class="dialog-actions">
                  {customer && (
                    <button type="button" class="btn btn-ghost" disabled={busy} onClick={() => void changeCustomer(null)}>
                      حذف مشتری
                    </button>
                  )}
                  <button type="button" class="btn btn-ghost" onClick={() => setPicking(false)}>
                    انصراف
                  </button>
                </div>
              </div>
            ) : (
              <button type="button" class="btn btn-block" onClick={() => setPicking(true)}>
                انتخاب مشتری{allowCredit ? ' (برای نسیه، کیف پول، تخفیف)' : ' (کیف پول، تخفیف)'}
              </button>
            )}
          </div>
        </div>

        <div class="co-col">
          <div class="co-due">
            <span>{mode === 'bill' ? 'مانده قابل پرداخت' : 'مبلغ قابل پرداخت'}</span>
            <b class="money" data-due={due}>
              {number(due)} <small>{currencyLabel()}</small>
            </b>
          </div>
          {stale && quote && !quoteErr && <p class="muted small">در حال محاسبه دوباره…</p>}
          {stale && quoteErr && (
            <div class="co-error" role="alert">
              {quoteErr}{' '}
              <button type="button" class="btn btn-ghost" onClick={() => setQuoteTry((n) => n + 1)}>
                تلاش دوباره
              </button>
            </div>
          )}
          {writer.unsure && (
            <div class="co-unsure" role="alert">
              <p>{unsureMessage}</p>
              <button type="button" class="btn btn-primary btn-block" disabled={writer.busy} onClick={() => void resend()}>
                {writer.busy ? 'در حال بررسی…' : 'بررسی دوباره'}
              </button>
            </div>
          )}
          {due <= 0 ? (
            <>
              <p class="muted">مبلغی برای پرداخت وجود ندارد.</p>
              <button type="button" class="btn btn-primary btn-block" disabled={payOff} onClick={() => void submit([], 0)}>
                ثبت و بستن
              </button>
            </>
          ) : layout === 'quick' ? (
            <>
              <div class="co-box-head">
                <span class="field-label">روش پرداخت (یک لمس = پرداخت کامل)</span>
                <button type="button" class="btn btn-ghost" onClick={() => setLayout('split')}>
                  پرداخت ترکیبی
                </button>
              </div>
              <div class="co-methods">
                {methods.map((m) => (
                  <button type="button" key={m.id} class={`co-method t-${m.type}`} disabled={payOff} onClick={() => void submit([{ method_id: m.id, amount: due }], 0)}>
                    <span class="co-icon">{methodIcon[m.type] ?? '💰'}</span>
                    <span>{m.name}</span>
                  </button>
                ))}
                {allowWallet && customer && wallet > 0 && (
                  <button type="button" class="co-method t-wallet" disabled={payOff || wallet < due} onClick={() => void submit([{ method_id: 'wallet', amount: due }], 0)}>
                    <span class="co-icon">{methodIcon.wallet}</span>
                    <span>کیف پول</span>
                    <small>{wallet < due ? 'موجودی کافی نیست' : `موجودی ${money(wallet)}`}</small>
                  </button>
                )}
                {allowCredit && (
                  <button type="button" class="co-method t-credit" disabled={payOff} onClick={() => void submit([], due)}>
                    <span class="co-icon">📒</span>
                    <span>نسیه</span>
                    <small>{customer ? 'به حساب مشتری' : 'نیاز به مشتری'}</small>
                  </button>
                )}
                {allowUnpaid && mode !== 'bill' && (
                  <button type="button" class="co-method t-later" disabled={payOff} onClick={() => void submit([], 0)}>
                    <span class="co-icon">⏳</span>
                    <span>پرداخت بعداً</span>
                    <small>فاکتور باز میماند</small>
                  </button>
                )}
              </div>
              {cashIds.length > 0 && <CashBox label="مبلغ دریافتی نقدی (برای محاسبه باقی پول)" text={cashText} onText={setCashText} change={changeOf(parseMoney(cashText), cashPart('quick', nums, cashIds, due))} />}
            </>
          ) : (
            <>
              <div class="co-box-head">
                <span class="field-label">پرداخت ترکیبی</span>
                <button
                  type="button"
                  class="btn btn-ghost"
                  onClick={() => {
                    setLayout('quick');
                    setAmounts({});
                    setCreditText('');
                  }}
                >
                  پرداخت سریع
                </button>
              </div>
              <div class="co-split">
                {methods.map((m) => (
                  <SplitRow
                    key={m.id}
                    icon={methodIcon[m.type] ?? '💰'}
                    type={m.type}
                    label={m.name}
                    text={amounts[m.id] ?? ''}
                    onText={(v) => setAmounts({ ...amounts, [m.id]: v })}
                    fill="باقیمانده"
                    onFill={() => setAmounts({ ...amounts, [m.id]: number(restFor(due, nums, m.id, credit)) })}
                  />
                ))}
                {allowWallet && customer && wallet > 0 && (
                  <SplitRow
                    icon={methodIcon.wallet}
                    type="wallet"
                    label="کیف پول"
                    text={amounts.wallet ?? ''}
                    clamp={(v) => (v.trim() === '' || parseMoney(v) <= wallet ? v : number(wallet))}
                    onText={(v) => setAmounts({ ...amounts, wallet: v })}
                    fill="باقیمانده"
                    onFill={() => setAmounts({ ...amounts, wallet: number(walletFill(due, nums, credit, wallet)) })}
                  />
                )}
                {allowCredit && (
                  <SplitRow
                    icon="📒"
                    type="credit"
                    label="نسیه"
                    hint={customer ? undefined : 'نیاز به مشتری'}
                    disabled={!customer}
                    text={creditText}
                    onText={setCreditText}
                    fill="باقیمانده"
                    onFill={() => setCreditText(number(creditFill(due, entered)))}
                  />
                )}
              </div>
              {customer && (
                <p class="muted small">
                  موجودی کیف پول: <span class="money">{money(wallet)}</span>
                </p>
              )}
              <div class={`co-left l-${leftState(left)}`} role="status">
                {left === 0 ? (
                  'مبلغ کامل شد ✓'
                ) : (
                  <>
                    {left > 0 ? (allowUnpaid ? 'مانده (پرداختنشده)' : 'مانده') : 'بیشتر از فاکتور'}: <span class="money">{money(Math.abs(left))}</span>
                  </>
                )}
              </div>
              {cashIds.length > 0 && <CashBox label="مبلغ دریافتی نقدی از مشتری" text={cashText} onText={setCashText} change={changeOf(parseMoney(cashText), cashPart('split', nums, cashIds, due))} />}
              <button type="button" class="btn btn-primary btn-block" disabled={payOff || !canSubmitSplit(stale, left, entered, credit, allowUnpaid)} onClick={() => void submit(paymentsOf(nums), credit)}>
                ثبت پرداخت
              </button>
            </>
          )}
          {mode !== 'bill' && (
            <label class="field">
              <span class="field-label">یادداشت فاکتور</span>
              <input class="input" value={note} maxLength={300} onInput={(e) => setNote((e.target as HTMLInputElement).value)} />
            </label>
          )}
        </div>
      </div>
    );

  return (
    <div class="backdrop co-backdrop">
      <div class="dialog co-dialog" role="dialog" aria-modal="true" aria-labelledby="co-title" ref={box} aria-busy={working}>
        <header class="co-head">
          <h2 id="co-title">{result ? 'فاکتور ثبت شد' : title}</h2>
          {!result && (
            <button type="button" class="icon-btn" aria-label="بستن" disabled={working} onClick={shell.close}>
              ×
            </button>
          )}
        </header>
        {body}
        {!result && (
          <div class="dialog-actions co-foot">
            <button type="button" class="btn btn-ghost" disabled={working} onClick={shell.close}>
              انصراف و بستن
            </button>
          </div>
        )}
        {result && (
          <div class="dialog-actions">
            <button type="button" class="btn btn-primary" onClick={() => printReceipt(result).catch(() => app.notify(printFailed, 'error', 8000))}>
              چاپ فاکتور
            </button>
            <button type="button" class="btn" onClick={() => onClose(result)}>
              بستن
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

function CashBox({ label, text, onText, change }: { label: string; text: string; onText: (v: string) => void; change: number }) {
  const has = parseMoney(text) > 0;
  return (
    <div class="co-box co-cash">
      <label class="field">
        <span class="field-label">{label}</span>
        <input class="input" value={text} {...amountInput(onText)} />
      </label>
      {has && (
        <div class={`co-change ${change >= 0 ? 'ok' : 'short'}`} role="status">
          {change >= 0 ? 'باقی پول' : 'کسری'}: <span class="money">{money(Math.abs(change))}</span>
        </div>
      )}
    </div>
  );
}

function SplitRow(p: { icon: string; type: string; label: string; text: string; onText: (v: string) => void; clamp?: (v: string) => string; fill: string; onFill: () => void; hint?: string; disabled?: boolean }) {
  return (
    <div class={`co-split-row t-${p.type}`}>
      <span class="co-icon">{p.icon}</span>
      <span class="co-split-label">
        {p.label}
        {p.hint && <small class="muted"> {p.hint}</small>}
      </span>
      <input class="input" aria-label={p.label} disabled={p.disabled} value={p.text}
        {...amountInput((text: string) => p.onText(p.clamp ? p.clamp(text) : text))}
      />
      <button type="button" class="btn btn-ghost" disabled={p.disabled} aria-label={`${p.fill} ${p.label}`} onClick={p.onFill}>
        {p.fill}
      </button>
    </div>
  );
}

function QuoteBreakdown({ mode, quote: q, session, items }: { mode: string; quote: Quote; session: Session | null; items: SaleItem[] | null }) {
  const app = useApp();
  const lines = q.lines ?? [];
  const showLines = lines.length > 1 || lines.some((l) => l.special_seconds > 0);
  const products = app.boot.value?.products ?? [];
  const rows =
    mode === 'session'
      ? (session?.items ?? []).map((i) => ({ icon: i.icon || (i.kind === 'service' ? '⭐' : '🍽️'), name: i.name, qty: i.qty, total: i.total }))
      : (items ?? []).map((i) => {
          if ('product_id' in i && i.product_id) {
            const p = products.find((x) => x.id === i.product_id);
            const qty = i.qty || 1;
            return { icon: p?.icon || '🍽️', name: p?.name ?? `#${i.product_id}`, qty, total: (p?.price ?? 0) * qty };
          }
          const c = i as { name: string; unit_price: number; qty: number };
          return { icon: '⭐', name: c.name, qty: c.qty || 1, total: c.unit_price * (c.qty || 1) };
        });
  return (
    <div class="co-lines">
      {mode === 'session' && (
        <>
          <Row label="زمان بازی" value={clock(q.played_seconds)} />
          <Row label="زمان محاسبهشده" value={duration(q.billed_minutes)} />
          {showLines &&
            lines.map((l, i) => (
              <Row
                key={i}
                cls="sub"
                label={
                  <>
                    {l.station_name} · {l.plan_label} <span class="muted">{clock(l.seconds, false)}</span>
                    {l.special_seconds > 0 && <span class="chip chip-special">ویژه {clock(l.special_seconds, false)}</span>}
                  </>
                }
                value={money(l.amount, false)}
              />
            ))}
          {q.free ? (
            <Row
              label={
                <>
                  بازی رایگان <span class="chip">کمتر از حداقل زمان</span>
                </>
              }
              value={money(0, false)}
            />
          ) : (
            <>
              <Row label="هزینه دقیق بازی" value={money(q.game_exact, false)} />
              {q.game_amount !== q.game_exact && <Row label="هزینه بازی (پس از گرد کردن)" value={money(q.game_amount, false)} />}
            </>
          )}
        </>
      )}
      {rows.map((r, i) => (
        <Row
          key={`i${i}`}
          cls="sub"
          label={
            <>
              {r.icon} {r.name} × {number(r.qty)}
            </>
          }
          value={money(r.total, false)}
        />
      ))}
      {q.buffet_amount > 0 && <Row label="بوفه" value={money(q.buffet_amount, false)} />}
      {q.service_amount > 0 && <Row label="خدمات ویژه" value={money(q.service_amount, false)} />}
      {q.customer_discount > 0 && <Row label="تخفیف مشتری" value={`− ${money(q.customer_discount, false)}`} cls="minus" />}
      {q.manual_discount > 0 && <Row label="تخفیف دستی" value={`− ${money(q.manual_discount, false)}`} cls="minus" />}
      {q.round_adjust !== 0 && <Row label="گرد کردن مبلغ کل" value={`${q.round_adjust > 0 ? '+ ' : '− '}${money(Math.abs(q.round_adjust), false)}`} />}
      <Row label="جمع کل" value={money(q.total)} cls="total" />
    </div>
  );
}

function BillBreakdown({ bill: b }: { bill: Bill }) {
  return (
    <div class="co-lines">
      <Row label="شماره فاکتور" value={`#${digits(b.number ?? b.id)}`} />
      <Row label="میز" value={b.station_name || '—'} />
      <Row label="تاریخ" value={dateTime(b.created_at)} />
      <Row label="هزینه بازی" value={money(b.game_amount, false)} />
      <Row label="بوفه" value={money(b.buffet_amount, false)} />
      <Row label="خدمات" value={money(b.service_amount, false)} />
      <Row label="تخفیف" value={money(b.discount, false)} />
      <Row label="جمع فاکتور" value={money(b.total)} cls="total" />
      <Row label="پرداختشده" value={money(b.paid, false)} />
      <Row label="نسیه" value={money(b.credit, false)} />
      <Row label="مانده" value={money(b.due)} cls="total" />
    </div>
  );
}

function ResultView({ bill: b, handBack }: { bill: Bill; handBack: number }) {
  return (
    <div class="co-result">
      {handBack > 0 && (
        <div class="co-handback" role="status">
          <span>باقی پول مشتری</span>
          <b class="money" data-testid="hand-back">
            {money(handBack)}
          </b>
        </div>
      )}
      <div class="co-row">
        <span>فاکتور شماره</span>
        <b>#{digits(b.number ?? b.id)}</b>
      </div>
      <div class="co-due">
        <span>جمع کل</span>
        <b class="money">{money(b.total)}</b>
      </div>
      <span class={`co-status s-${b.status}`}>{statusBadge[b.status] ?? b.status}</span>
      {(b.payments ?? []).map((p) => (
        <Row key={p.id} label={p.method_name || p.method_id} value={money(p.amount, false)} />
      ))}
      {b.credit > 0 && <Row label="نسیه" value={money(b.credit, false)} />}
      {b.due > 0 && <Row label="مانده پرداختنشده" value={money(b.due, false)} cls="total" />}
    </div>
  );
}
