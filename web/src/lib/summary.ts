// The money summary of a workday or a range as the screens read it, and the
// small rules that turn it into rows and labels.

import type { MethodSum, Summary } from '../types';

export const n = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

export interface MethodRow {
  id: string;
  name: string;
  type: string;
  bill: number;
  walletCharge: number;
  debtSettle: number;
  walletWithdraw: number;
  expenses: number;
  totalIn: number;
  net: number;
}

// Rows to show: never the wallet; a missing total or net is derived from
// the parts.
export function methodRows(methods: MethodSum[] | undefined | null): MethodRow[] {
  return (methods ?? [])
    .filter((m) => m.id !== 'wallet')
    .map((m) => {
      const bill = n(m.bill);
      const walletCharge = n(m.wallet_charge);
      const debtSettle = n(m.debt_settle);
      const walletWithdraw = n(m.wallet_withdraw);
      const expenses = n(m.expenses);
      const totalIn = m.total_in === undefined ? bill + walletCharge + debtSettle : n(m.total_in);
      const net = m.net === undefined ? totalIn - expenses - walletWithdraw : n(m.net);
      return { id: m.id, name: m.name || m.id, type: m.type, bill, walletCharge, debtSettle, walletWithdraw, expenses, totalIn, net };
    });
}

export function sumRows(rows: MethodRow[]): Omit<MethodRow, 'id' | 'name' | 'type'> {
  const t = { bill: 0, walletCharge: 0, debtSettle: 0, walletWithdraw: 0, expenses: 0, totalIn: 0, net: 0 };
  for (const r of rows) {
    t.bill += r.bill;
    t.walletCharge += r.walletCharge;
    t.debtSettle += r.debtSettle;
    t.walletWithdraw += r.walletWithdraw;
    t.expenses += r.expenses;
    t.totalIn += r.totalIn;
    t.net += r.net;
  }
  return t;
}

export type DiffKind = 'over' | 'short' | 'even';

export function diffKind(diff: number): DiffKind {
  return diff > 0 ? 'over' : diff < 0 ? 'short' : 'even';
}

// The cash block's difference line.
export const diffLabels: Record<DiffKind, string> = {
  over: 'اضافه صندوق',
  short: 'کسری صندوق',
  even: 'صندوق تراز است ✓',
};

// The result dialog's and history's short words.
export const diffBadges: Record<DiffKind, string> = { over: 'اضافه', short: 'کسری', even: 'تراز' };

export interface RingPart {
  label: string;
  value: number;
  color: string;
}

// Today's income mix: only the positive parts.
export function incomeMix(s: Summary): RingPart[] {
  return [
    { label: 'بازی (زمان دقیق)', value: n(s.game_exact), color: 'var(--pink)' },
    { label: 'بوفه', value: n(s.buffet_amount), color: 'var(--cyan)' },
    { label: 'خدمات ویژه', value: n(s.service_amount), color: 'var(--purple)' },
    { label: 'گرد کردن', value: n(s.rounding), color: 'var(--amber)' },
  ].filter((p) => p.value > 0);
}

const methodColors = ['var(--lime)', 'var(--cyan)', 'var(--pink)', 'var(--purple)', 'var(--amber)', 'var(--blue)', 'var(--orange)'];

export function receiptsMix(s: Summary): RingPart[] {
  return methodRows(s.methods)
    .map((r, i) => ({ label: r.name, value: r.totalIn, color: methodColors[i % methodColors.length] }))
    .filter((p) => p.value > 0);
}

// Method icon by type.
export function methodIcon(type: string): string {
  if (type === 'cash') return '💵';
  if (type === 'card') return '💳';
  return '🔁';
}
