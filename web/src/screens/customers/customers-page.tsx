// Customers: a searched and sorted list (at most 300 rows from the server),
// the editor and the customer drawer, opened from the page parameter.
import '../../ui/modal-box.css';
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { Customer } from '../../types';
import { date, money, number, percentValue } from '../../lib/format';
import { latestRequest } from '../../lib/latest';
import { navigate } from '../../shell/pages';
import { useApp } from '../../state/app-state';
import { useHashParam } from '../../ui/hash-param';
import { CustomerDrawer } from './customer-drawer';
import { CustomerEditor } from './customer-editor';
import { customersApi } from '../../endpoints/customers';
import { useAreas } from '../../state/use-areas';

const sorts: [string, string][] = [
  ['recent', 'اخیر'],
  ['visits', 'بیشترین مراجعه'],
  ['spent', 'بیشترین خرید'],
  ['debt', 'بدهکار'],
  ['wallet', 'کیف پول'],
  ['name', 'نام'],
];

// Sorting by debt or wallet shows only the customers who have one.
export function visibleCustomers(items: Customer[], sort: string): Customer[] {
  if (sort === 'debt') return items.filter((c) => c.debt > 0);
  if (sort === 'wallet') return items.filter((c) => c.wallet > 0);
  return items;
}

export function CustomersPage({ param }: { param: string }) {
  const app = useApp();
  const [q, setQ] = useState('');
  const [sort, setSort] = useState('recent');
  const [items, setItems] = useState<Customer[] | null>(null);
  const [editing, setEditing] = useState<Customer | 'new' | null>(null);
  const [openId, openCustomer] = useHashParam('customers', param);

  const req = useMemo(
    () =>
      latestRequest(
        (a: { q: string; sort: string }) => customersApi.search({ q: a.q.trim(), sort: a.sort, limit: 300 }),
        (r) => setItems(r.items ?? []),
        (e) => {
          setItems([]);
          app.notify((e as Error).message, 'error', 4500);
        },
      ),
    [],
  );
  useEffect(() => () => req.cancel(), []);
  useEffect(() => void req.now({ q, sort }), [sort]);
  const refresh = () => void req.now({ q, sort });
  useAreas(['customers'], refresh);

  const shown = visibleCustomers(items ?? [], sort);
  const maxVisits = shown.reduce((m, c) => Math.max(m, c.visits), 0);
  const wallets = shown.reduce((s, c) => s + c.wallet, 0);
  const debtors = shown.filter((c) => c.debt > 0);
  const debts = debtors.reduce((s, c) => s + c.debt, 0);

  return (
    <section class="page">
      <div class="w-head">
        <h1 class="page-title">مشتریان</h1>
        <div class="w-actions">
          <button type="button" class="btn btn-primary" onClick={() => setEditing('new')}>
            مشتری جدید
          </button>
          <button type="button" class="btn" onClick={refresh}>
            بروزرسانی
          </button>
        </div>
      </div>
      <div class="w-filters">
        <input
          class="input"
          type="search"
          value={q}
          placeholder="جستجو با شماره موبایل یا نام…"
          aria-label="جستجوی مشتری"
          onInput={(e) => {
            const v = (e.target as HTMLInputElement).value;
            setQ(v);
            req.later({ q: v, sort });
          }}
        />
        <div class="w-pills" role="radiogroup" aria-label="مرتبسازی">
          {sorts.map(([id, label]) => (
            <button type="button" role="radio" aria-checked={sort === id} key={id} class={`tab${sort === id ? ' on' : ''}`} onClick={() => setSort(id)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <div class="w-figs">
        <div class="w-fig">
          <span class="w-fig-label">تعداد</span>
          <span class="w-fig-value">{number(shown.length)}</span>
        </div>
        <div class="w-fig">
          <span class="w-fig-label">موجودی کیف پولها</span>
          <span class="w-fig-value money">{money(wallets)}</span>
        </div>
        <button type="button" class="w-fig" onClick={() => navigate('debts')}>
          <span class="w-fig-label">جمع بدهیها ({number(debtors.length)} بدهکار)</span>
          <span class="w-fig-value w-neg">{money(debts)}</span>
        </button>
      </div>
      {items === null ? (
        <div class="muted pad">در حال بارگذاری…</div>
      ) : shown.length === 0 ? (
        q.trim() ? (
          <div class="empty">مشتری با این مشخصات پیدا نشد</div>
        ) : (
          <div class="empty">
            <p>هنوز مشتری ثبت نشده</p>
            <button type="button" class="btn btn-primary" onClick={() => setEditing('new')}>
              مشتری جدید
            </button>
          </div>
        )
      ) : (
        <div class="w-table-wrap">
          <table class="w-table w-cards">
            <thead>
              <tr>
                <th>مشتری</th>
                <th>موبایل</th>
                <th>مراجعه</th>
                <th>جمع خرید</th>
                <th>کیف پول</th>
                <th>بدهی</th>
                <th>آخرین مراجعه</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((c) => (
                <tr key={c.id} class="w-click" onClick={() => openCustomer(c.id)}>
                  <td data-l="مشتری">
                    <span class="avatar">{c.name ? c.name.trim().charAt(0) : '#'}</span> {c.name || 'بینام'}
                    {c.discount_percent > 0 && <span class="w-badge"> {percentValue(c.discount_percent)}٪</span>}
                    {maxVisits > 2 && c.visits === maxVisits && <span title="وفادارترین مشتری"> 👑</span>}
                  </td>
                  <td data-l="موبایل" class="ltr">{c.phone || '—'}</td>
                  <td data-l="مراجعه" class={c.visits >= 10 ? 'w-pos' : c.visits >= 3 ? 'warn-text' : ''}>{number(c.visits)}</td>
                  <td data-l="جمع خرید" class="money">{money(c.total_spent, false)}</td>
                  <td data-l="کیف پول" class="money">{money(c.wallet, false)}</td>
                  <td data-l="بدهی" class={c.debt > 0 ? 'w-neg' : ''}>{money(c.debt, false)}</td>
                  <td data-l="آخرین مراجعه">{date(c.last_visit)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {editing && (
        <CustomerEditor
          customer={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={(c) => {
            setEditing(null);
            refresh();
            if (!openId) openCustomer(c.id);
          }}
        />
      )}
      {openId > 0 && <CustomerDrawer id={openId} onClose={() => openCustomer(0)} onChanged={refresh} />}
    </section>
  );
}
