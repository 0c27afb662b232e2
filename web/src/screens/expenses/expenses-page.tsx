// Expenses: recording one, the list of a range with totals by category,
// and deletion for admins.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dateTime, digits, money, number } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { DateRangePicker, useFollowingRange } from '../../ui/date-range-picker';
import { useAlive } from '../../ui/use-alive';
import { useSubmit } from '../../ui/use-submit';
import { workdayApi } from '../../endpoints/workday';
import { Resend } from '../../ui/money-dialogs';
import { MoneyField, typedMoney } from '../../ui/money-field';
import { byCategory, categoryColor, expenseCategories, expenseTitle, type ExpenseRow } from './categories';
import '../../ui/money-screens.css';
import { useAreas } from '../../state/use-areas';

function defaultMethod(app: ReturnType<typeof useApp>): string {
  const methods = app.methods.value;
  const def = app.settings.value.payment?.default_method;
  if (typeof def === 'string' && methods.some((m) => m.id === def)) return def;
  return methods[0]?.id ?? 'cash';
}

function ExpenseForm({ onSaved }: { onSaved: () => void }) {
  const app = useApp();
  const [category, setCategory] = useState('سایر');
  const [title, setTitle] = useState('');
  const [amount, setAmount] = useState('');
  const [method, setMethod] = useState(() => defaultMethod(app));
  const [note, setNote] = useState('');
  const w = useSubmit();
  const methods = app.methods.value;
  const submit = async (e: Event) => {
    e.preventDefault();
    if (w.busy || w.unsure) return;
    const value = typedMoney(amount) ?? 0;
    if (value <= 0) {
      app.notify('مبلغ هزینه را وارد کنید', 'warn');
      return;
    }
    const cat = category || 'سایر';
    const body = { title: expenseTitle(title, cat), category: cat, amount: value, method_id: method, note };
    saved(await w.run((key) => workdayApi.addExpense(body, key), 'هزینه ثبت شد', 'هزینه ثبت شده بود'));
  };
  const saved = (r: unknown) => {
    if (!r) return;
    setTitle('');
    setAmount('');
    setNote('');
    setCategory('سایر');
    void app.loadState();
    onSaved();
  };
  const busy = w.busy || w.unsure;
  return (
    <form class="sum-block" onSubmit={submit}>
      <h3>ثبت هزینه جدید</h3>
      <div class="tabs" role="radiogroup" aria-label="دسته">
        {expenseCategories.map((c) => (
          <button
            key={c.name}
            type="button"
            role="radio"
            aria-checked={category === c.name}
            class={`tab${category === c.name ? ' on' : ''}`}
            onClick={() => setCategory(c.name)}
          >
            {c.name}
          </button>
        ))}
      </div>
      <div class="form-grid">
        <label class="field" for="ex-title">
          <span class="field-label">عنوان</span>
          <input id="ex-title" class="input" value={title} maxLength={100} onInput={(e) => setTitle(e.currentTarget.value)} />
          <span class="hint">اگر خالی بماند، نام دسته ثبت میشود</span>
        </label>
        <MoneyField id="ex-amount" label="مبلغ" value={amount} onChange={setAmount} />
        <label class="field" for="ex-method">
          <span class="field-label">پرداخت از</span>
          <select id="ex-method" class="input" value={method} onChange={(e) => setMethod(e.currentTarget.value)}>
            {(methods.length ? methods : [{ id: 'cash', name: 'نقدی' }]).map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))}
          </select>
          <span class="hint">هزینه نقدی از موجودی صندوق کم میشود</span>
        </label>
        <label class="field" for="ex-note">
          <span class="field-label">یادداشت</span>
          <input id="ex-note" class="input" value={note} maxLength={300} onInput={(e) => setNote(e.currentTarget.value)} />
        </label>
      </div>
      {w.unsure && <Resend busy={w.busy} onClick={() => void w.resend().then(saved)} />}
      <button class="btn btn-primary" type="submit" disabled={busy}>
        ثبت هزینه
      </button>
    </form>
  );
}

export function ExpensesPage({ param }: { param: string }) {
  void param;
  const app = useApp();
  const alive = useAlive();
  const [range, setRange] = useFollowingRange('today', () => app.now.peek());
  const [data, setData] = useState<{ items: ExpenseRow[]; total: number } | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  const load = async () => {
    const my = ++seq.current;
    setLoading(true);
    try {
      const r = await workdayApi.expenses(range.from, range.to);
      if (alive.current && my === seq.current) setData({ items: r.items ?? [], total: r.total ?? 0 });
    } catch (e) {
      if (alive.current) app.notify((e as Error).message, 'error', 4500);
    } finally {
      if (alive.current && my === seq.current) setLoading(false);
    }
  };
  useEffect(() => {
    void load();
  }, [range.from, range.to]);
  useAreas(['expenses'], () => void load());

  const methodName = (e: ExpenseRow) => e.method_name || (app.settings.value.payment?.methods ?? []).find((m) => m.id === e.method_id)?.name || e.method_id;

  const remove = async (e: ExpenseRow) => {
    const ok = await app.confirm({ title: 'حذف هزینه', text: `هزینه «${e.title}» به مبلغ ${money(e.amount)} حذف شود؟`, danger: true });
    if (!ok) return;
    const r = await app.run(() => workdayApi.removeExpense(e.id), 'هزینه حذف شد');
    if (r !== undefined) {
      void app.loadState();
      void load();
    }
  };

  const items = data?.items ?? [];
  const cats = byCategory(items);
  const top = cats[0]?.total || 1;
  return (
    <section class="page expenses-page">
      <h1 class="page-title">هزینهها</h1>
      <ExpenseForm onSaved={() => void load()} />
      <div class="page-head">
        <DateRangePicker value={range} now={app.now.peek()} onChange={setRange} />
        <button class="btn" onClick={() => void load()} disabled={loading}>
          بروزرسانی
        </button>
      </div>
      <div class="money-grid">
        <div class="tile">
          <span class="tile-label">جمع هزینهها در این بازه</span>
          <b class="tile-value money neg">{money(data?.total ?? 0)}</b>
          <span class="tile-sub muted">{number(items.length)} ردیف</span>
        </div>
        <section class="sum-block">
          <h3>به تفکیک دسته</h3>
          {cats.length === 0 ? (
            <div class="empty">هزینهای ثبت نشده</div>
          ) : (
            <div class="bar-list">
              {cats.map((c) => (
                <div class="bar-item" key={c.name}>
                  <div class="bar-top">
                    <span>{c.name}</span>
                    <b class="money">{money(c.total)}</b>
                  </div>
                  <div class="bar-track">
                    <i style={{ width: `${Math.max(1, (c.total / top) * 100)}%`, background: categoryColor(c.name) ? `var(--${categoryColor(c.name)})` : undefined }} />
                  </div>
                </div>
              ))}
            </div>
          )}
        </section>
      </div>
      <section class="sum-block">
        <h3>لیست هزینهها</h3>
        {items.length === 0 ? (
          <div class="empty">در این بازه هزینهای ثبت نشده</div>
        ) : (
          <div class="table-wrap">
            <table class="table expense-list">
              <thead>
                <tr>
                  <th>زمان</th>
                  <th>عنوان</th>
                  <th>دسته</th>
                  <th>روش</th>
                  <th>مبلغ</th>
                  {app.admin.value && <th />}
                </tr>
              </thead>
              <tbody>
                {items.map((e) => (
                  <tr key={e.id}>
                    <td>{dateTime(e.created_at)}</td>
                    <td>
                      <div>{e.title}</div>
                      {e.note && <small class="muted">{e.note}</small>}
                    </td>
                    <td>
                      <span class={`pill${categoryColor(e.category) ? ` pill-${categoryColor(e.category)}` : ''}`}>{e.category || '—'}</span>
                    </td>
                    <td>{methodName(e)}</td>
                    <td class="money neg">{money(e.amount)}</td>
                    {app.admin.value && (
                      <td>
                        <button class="btn btn-ghost" aria-label={`حذف ${e.title}`} onClick={() => void remove(e)}>
                          حذف
                        </button>
                      </td>
                    )}
                  </tr>
                ))}
              </tbody>
              <tfoot>
                <tr>
                  <td colSpan={4}>جمع ({digits(items.length)})</td>
                  <td class="money neg">{money(data?.total ?? 0)}</td>
                  {app.admin.value && <td />}
                </tr>
              </tfoot>
            </table>
          </div>
        )}
      </section>
    </section>
  );
}
