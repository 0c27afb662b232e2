// Open debts: every debtor, largest first, with settlement and a link to
// the customer.
import '../../ui/modal-box.css';
import { useEffect, useState } from 'preact/hooks';
import type { Customer } from '../../types';
import { dateTime, money, number } from '../../lib/format';
import { asciiDigits } from '../../lib/parse';
import { navigate } from '../../shell/pages';
import { useApp } from '../../state/app-state';
import { useAlive } from '../../ui/use-alive';
import { DebtSettleDialog } from '../../ui/money-dialogs';
import { customersApi, type Debts } from '../../endpoints/customers';
import { useAreas } from '../../state/use-areas';

export function DebtsPage({ param }: { param: string }) {
  void param;
  const app = useApp();
  const alive = useAlive();
  const [d, setD] = useState<Debts | null>(null);
  const [q, setQ] = useState('');
  const [settling, setSettling] = useState<Customer | null>(null);

  async function load() {
    try {
      const r = await customersApi.debts();
      if (alive.current) setD(r);
    } catch (e) {
      if (!alive.current) return;
      setD({ total: 0, count: 0, items: [] });
      app.notify((e as Error).message, 'error', 4500);
    }
  }
  useEffect(() => void load(), []);
  useAreas(['customers', 'bills'], () => void load());

  const items = [...(d?.items ?? [])].sort((a, b) => b.debt - a.debt);
  const needle = asciiDigits(q).trim().toLowerCase();
  const shown = needle ? items.filter((c) => (c.name || '').toLowerCase().includes(needle) || asciiDigits(c.phone || '').includes(needle)) : items;
  const largest = items[0]?.debt ?? 0;
  const total = d?.total ?? items.reduce((s, c) => s + c.debt, 0);

  return (
    <section class="page">
      <h1 class="page-title">نسیهها</h1>
      {!d ? (
        <div class="muted pad">در حال بارگذاری…</div>
      ) : items.length === 0 ? (
        <div class="empty">
          <p>هیچ بدهی باز وجود ندارد! 🎉</p>
          <p class="muted">همه مشتریها حسابشان را تسویه کردهاند.</p>
        </div>
      ) : (
        <>
          <div class="w-figs">
            <div class="w-fig">
              <span class="w-fig-label">جمع بدهیها</span>
              <span class="w-fig-value w-neg">{money(total)}</span>
            </div>
            <div class="w-fig">
              <span class="w-fig-label">تعداد بدهکاران</span>
              <span class="w-fig-value">{number(d.count ?? items.length)}</span>
            </div>
            <div class="w-fig">
              <span class="w-fig-label">بیشترین بدهی</span>
              <span class="w-fig-value">{money(largest)}</span>
            </div>
          </div>
          <div class="w-filters">
            <input class="input" type="search" value={q} placeholder="جستجو با نام یا شماره…" aria-label="جستجوی بدهکار" onInput={(e) => setQ((e.target as HTMLInputElement).value)} />
          </div>
          <div class="w-table-wrap">
            <table class="w-table w-cards">
              <thead>
                <tr>
                  <th>مشتری</th>
                  <th>موبایل</th>
                  <th>بدهی</th>
                  <th>آخرین نسیه</th>
                  <th>مراجعه</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {shown.map((c) => (
                  <tr key={c.id}>
                    <td data-l="مشتری">{c.name || 'بینام'}</td>
                    <td data-l="موبایل" class="ltr">{c.phone || '—'}</td>
                    <td data-l="بدهی">
                      <div class="w-neg">{money(c.debt, false)}</div>
                      <div class="debt-bar">
                        <span style={{ width: `${Math.max(4, largest > 0 ? (c.debt / largest) * 100 : 0)}%` }} />
                      </div>
                    </td>
                    <td data-l="آخرین نسیه">{dateTime(c.last_credit_at)}</td>
                    <td data-l="مراجعه">{number(c.visits)}</td>
                    <td>
                      <div class="w-row">
                        <button type="button" class="btn" onClick={() => setSettling(c)}>
                          تسویه
                        </button>
                        <button type="button" class="btn btn-ghost" onClick={() => navigate('customers', c.id)}>
                          مشاهده
                        </button>
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
              <tfoot>
                <tr>
                  <td colSpan={2}>جمع</td>
                  <td class="w-neg">{money(shown.reduce((s, c) => s + c.debt, 0))}</td>
                  <td colSpan={3} />
                </tr>
              </tfoot>
            </table>
          </div>
        </>
      )}
      {settling && (
        <DebtSettleDialog
          customer={settling}
          onClose={() => setSettling(null)}
          onDone={() => {
            setSettling(null);
            void load();
          }}
        />
      )}
    </section>
  );
}
