// The checkout arithmetic: what the dialog derives from the quote, the
// discount it was asked for and the amounts the operator typed. Pure.

export type Mode = 'session' | 'direct' | 'bill';
export type DiscountKind = 'amount' | 'percent';
export type Layout = 'quick' | 'split';

export interface QuoteFigures {
  game_amount?: number;
  buffet_amount?: number;
  service_amount?: number;
  customer_discount?: number;
  total?: number;
}

export interface PayIn {
  method_id: string;
  amount: number;
}

const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

// What a manual discount may take from: the priced goods and time less
// the customer's own discount.
export function discountBase(q: QuoteFigures | null | undefined): number {
  if (!q) return 0;
  return Math.max(0, n(q.game_amount) + n(q.buffet_amount) + n(q.service_amount) - n(q.customer_discount));
}

// The manual discount sent with the quote and the submit.
export function manualDiscount(mode: Mode, kind: DiscountKind, value: number, base: number): number {
  if (mode === 'bill') return 0;
  const v = n(value);
  if (kind === 'percent') {
    const p = Math.min(100, Math.max(0, v));
    return Math.round((base * p) / 100);
  }
  const a = Math.max(0, Math.round(v));
  return base > 0 ? Math.min(a, base) : a;
}

export function amountDue(mode: Mode, quote: QuoteFigures | null | undefined, bill: { due?: number } | null | undefined): number {
  return mode === 'bill' ? n(bill?.due) : n(quote?.total);
}

export interface QuoteKey {
  discount: number;
  customerId: number;
}

// A quote computed for another discount or customer than the dialog now
// holds (or no quote at all) must not be paid against.
export function isStale(quotedFor: QuoteKey | null, now: QuoteKey): boolean {
  return !quotedFor || quotedFor.discount !== now.discount || quotedFor.customerId !== now.customerId;
}

export function sum(amounts: Record<string, number>): number {
  let t = 0;
  for (const v of Object.values(amounts)) t += n(v);
  return t;
}

export function leftOf(due: number, entered: number, credit: number): number {
  return due - entered - credit;
}

// The money the customer hands over in cash against this bill.
export function cashPart(layout: Layout, amounts: Record<string, number>, cashIds: string[], due: number): number {
  if (layout === 'quick') return due;
  let t = 0;
  for (const id of cashIds) t += n(amounts[id]);
  return t;
}

// Positive: change to give back ("باقی پول"); negative: still short ("کسری").
export function changeOf(received: number, cash: number): number {
  return n(received) - cash;
}

// "باقیمانده" for one method: what the other entries and the credit leave.
export function restFor(due: number, amounts: Record<string, number>, id: string, credit: number): number {
  const others = sum(amounts) - n(amounts[id]);
  return Math.max(0, due - others - credit);
}

// The wallet's fill, capped at the balance.
export function walletFill(due: number, amounts: Record<string, number>, credit: number, balance: number): number {
  return Math.max(0, Math.min(balance, restFor(due, amounts, 'wallet', credit)));
}

export function creditFill(due: number, entered: number): number {
  return Math.max(0, due - entered);
}

export type LeftState = 'done' | 'short' | 'over';

export function leftState(left: number): LeftState {
  return left === 0 ? 'done' : left > 0 ? 'short' : 'over';
}

// Whether "ثبت پرداخت" of the split layout is enabled.
export function canSubmitSplit(stale: boolean, left: number, entered: number, credit: number, allowUnpaid: boolean): boolean {
  if (stale || left < 0) return false;
  if (!allowUnpaid && (left > 0 || entered + credit === 0)) return false;
  return true;
}

export interface SubmitInput {
  payments: PayIn[];
  credit: number;
  hasCustomer: boolean;
  walletBalance: number;
  due: number;
  allowUnpaid: boolean;
}

export type SubmitRefusal = { kind: 'need-customer'; message: string } | { kind: 'error'; message: string };

// The checks made before a submit leaves the browser; null when it may go.
export function submitRefusal(x: SubmitInput): SubmitRefusal | null {
  if (x.credit > 0 && !x.hasCustomer) return { kind: 'need-customer', message: 'برای ثبت نسیه ابتدا مشتری را انتخاب کنید' };
  const wallet = x.payments.filter((p) => p.method_id === 'wallet').reduce((t, p) => t + p.amount, 0);
  if (wallet > 0 && (!x.hasCustomer || wallet > x.walletBalance)) return { kind: 'error', message: 'موجودی کیف پول مشتری کافی نیست' };
  const paid = x.payments.reduce((t, p) => t + p.amount, 0) + x.credit;
  if (paid > x.due) return { kind: 'error', message: 'مبلغ پرداختی بیشتر از مبلغ فاکتور است' };
  if (paid < x.due && !x.allowUnpaid) return { kind: 'error', message: 'مبلغ پرداختی کمتر از مبلغ فاکتور است' };
  return null;
}

// The entered amounts as the request's payment list: positive ones only.
export function paymentsOf(amounts: Record<string, number>): PayIn[] {
  return Object.entries(amounts)
    .filter(([, v]) => n(v) > 0)
    .map(([method_id, amount]) => ({ method_id, amount: Math.round(amount) }));
}

export function doneMessage(status: string): string {
  if (status === 'open') return 'فاکتور ثبت شد (مانده پرداختنشده)';
  if (status === 'credit') return 'فاکتور بهصورت نسیه ثبت شد';
  return 'پرداخت با موفقیت ثبت شد';
}

export const statusBadge: Record<string, string> = {
  paid: 'تسویه کامل',
  credit: 'ثبت بهصورت نسیه',
  open: 'پرداختنشده (باز)',
  void: 'باطل',
};
