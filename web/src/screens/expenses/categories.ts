// Expense categories the form offers, with their badge colours.
import type { Expense } from '../../endpoints/workday';
export const expenseCategories: { name: string; color: string }[] = [
  { name: 'اجاره', color: 'purple' },
  { name: 'حقوق', color: 'cyan' },
  { name: 'قبوض', color: 'amber' },
  { name: 'خرید بوفه', color: 'lime' },
  { name: 'تعمیرات', color: 'red' },
  { name: 'اینترنت', color: 'pink' },
  { name: 'سایر', color: '' },
];

export function categoryColor(name: string): string {
  return expenseCategories.find((c) => c.name === name)?.color ?? '';
}

// An expense as the list shows it.
export type ExpenseRow = Expense;

// Totals by category, largest first.
export function byCategory(items: ExpenseRow[]): { name: string; total: number }[] {
  const m = new Map<string, number>();
  for (const e of items) {
    const k = e.category || 'سایر';
    m.set(k, (m.get(k) ?? 0) + e.amount);
  }
  return [...m.entries()].map(([name, total]) => ({ name, total })).sort((a, b) => b.total - a.total);
}

// The title to send: the trimmed title, or the category when empty.
export function expenseTitle(title: string, category: string): string {
  return title.trim() || category || 'سایر';
}
