// The inventory dialogs: product editor, purchase, stock correction,
// movement history and the category editor.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { dateTime, money, number } from '../../lib/format';
import { parseMoney, parseNumber } from '../../lib/parse';
import { useApp } from '../../state/app-state';
import { ModalBox } from '../../ui/modal-box';
import { useSubmit } from '../../ui/use-submit';
import { catalogApi, type StockMove } from '../../endpoints/catalog';
import { Resend } from '../../ui/money-dialogs';
import { useAlive } from '../../ui/use-alive';
import { methodChoices } from '../../ui/money-dialogs';
import { changedFields, nextCode, tracked, type Cat, type Prod } from './stock';
import { amountInput } from '../../ui/amount-input';

const palette =
  '🥤 🧃 🧋 ☕ 🍵 🧉 🥛 💧 🧊 🍺 🍫 🍬 🍭 🍪 🍩 🧁 🍰 🥐 🥨 🍿 🥜 🍟 🍔 🌭 🍕 🥪 🌯 🌮 🍝 🍜 🍗 🍦 🍨 🍎 🍌 🍉 🎮 🕹️ 🎧 🔋 🎟️ ⭐ 🛠️ 🧸 ⚡ 🎁'.split(' ');

// One request at a time; the boot is reloaded after every catalogue change.
function useSave(onDone: () => void) {
  const app = useApp();
  const [busy, setBusy] = useState(false);
  async function save(op: () => Promise<unknown>, success: string) {
    if (busy) return;
    setBusy(true);
    try {
      await op();
      app.notify(success, 'success');
      await app.reloadAll();
      onDone();
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }
  return { busy, save };
}

function Field({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      {children}
    </label>
  );
}

const val = (e: Event) => (e.target as HTMLInputElement).value;
const chars = (s: string, n: number) => Array.from(s).slice(0, n).join('');

interface Done {
  onClose: () => void;
}

export function ProductEditor({ product, all, cats, onClose }: Done & { product: Prod | null; all: Prod[]; cats: Cat[] }) {
  const app = useApp();
  const p = product;
  const [kind, setKind] = useState(p?.kind ?? 'goods');
  const [name, setName] = useState(p?.name ?? '');
  const [code, setCode] = useState(p?.code ?? nextCode(all));
  const [price, setPrice] = useState(p ? number(p.price) : '');
  const [cost, setCost] = useState(p ? number(p.cost) : '');
  const [cat, setCat] = useState(p?.category_id ?? 0);
  const [stock, setStock] = useState('0');
  const [sort, setSort] = useState(String(p?.sort ?? 0));
  const [icon, setIcon] = useState(p?.icon ?? '');
  const [track, setTrack] = useState(p ? p.track_stock : true);
  const [active, setActive] = useState(p ? p.active !== false : true);
  const { busy, save } = useSave(onClose);
  const goods = kind === 'goods';
  const pr = parseMoney(price, true);
  const co = parseMoney(cost, true);

  function submit() {
    if (!name.trim()) return app.notify('نام کالا را وارد کنید', 'warn');
    if (pr < 0 || co < 0) return app.notify('قیمت نمیتواند منفی باشد', 'warn');
    const s = parseNumber(sort);
    const st = parseNumber(stock);
    const body = {
      code: code.trim(),
      name: name.trim(),
      icon,
      category_id: cat || 0,
      kind,
      price: pr,
      cost: co,
      sort: Number.isFinite(s) ? Math.round(s) : 0,
      track_stock: goods && track,
      active,
      stock: goods && Number.isFinite(st) ? Math.round(st) : 0,
    };
    if (!p) return void save(() => catalogApi.saveProduct(null, { ...body }), 'کالا اضافه شد');
    // Only what the operator changed: the rest (the cost a purchase on
    // another device averaged, the stock) stays as the server has it.
    const changes = changedFields(p, body);
    if (Object.keys(changes).length === 0) return onClose();
    void save(() => catalogApi.saveProduct(p.id, changes), 'تغییرات ذخیره شد');
  }

  return (
    <ModalBox
      title={p ? `ویرایش «${p.name}»` : 'تعریف کالا / خدمت جدید'}
      wide
      onClose={onClose}
      footer={
        <>
          <button type="button" class="btn btn-primary" disabled={busy} onClick={submit}>
            ذخیره
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </>
      }
    >
      <div class="w-pills" role="radiogroup" aria-label="نوع">
        {[
          ['goods', 'کالا (بوفه)'],
          ['service', 'خدمات ویژه'],
        ].map(([k, l]) => (
          <button type="button" role="radio" aria-checked={kind === k} key={k} class={`tab${kind === k ? ' on' : ''}`} onClick={() => setKind(k)}>
            {l}
          </button>
        ))}
      </div>
      <div class="w-grid2">
        <Field label="نام">
          <input class="input" value={name} onInput={(e) => setName(val(e))} autoFocus />
        </Field>
        <Field label="کد">
          <input class="input ltr" value={code} onInput={(e) => setCode(val(e))} />
        </Field>
        <Field label="قیمت فروش">
          <input class="input" value={price} {...amountInput(setPrice)} />
        </Field>
        <Field label="قیمت خرید (بهای تمامشده)">
          <input class="input" value={cost} {...amountInput(setCost)} />
        </Field>
        <Field label="دسته">
          <select class="input" value={cat} onChange={(e) => setCat(Number(val(e)))}>
            <option value={0}>بدون دسته</option>
            {cats.map((c) => (
              <option value={c.id} key={c.id}>
                {c.icon} {c.name}
              </option>
            ))}
          </select>
        </Field>
        {!p && goods ? (
          <Field label="موجودی اولیه">
            <input class="input" inputMode="numeric" value={stock} onInput={(e) => setStock(val(e))} />
          </Field>
        ) : (
          <Field label="ترتیب نمایش">
            <input class="input" inputMode="numeric" value={sort} onInput={(e) => setSort(val(e))} />
          </Field>
        )}
        <Field label="آیکون">
          <input class="input" value={icon} onInput={(e) => setIcon(chars(val(e), 4))} />
        </Field>
      </div>
      <div class="icon-palette">
        {palette.map((e) => (
          <button type="button" key={e} class={`tab${icon === e ? ' on' : ''}`} aria-label={`آیکون ${e}`} onClick={() => setIcon(e)}>
            {e}
          </button>
        ))}
      </div>
      <div class="w-row">
        {goods && (
          <label class="w-row">
            <input type="checkbox" checked={track} onChange={(e) => setTrack((e.target as HTMLInputElement).checked)} /> کنترل موجودی انبار
          </label>
        )}
        <label class="w-row">
          <input type="checkbox" checked={active} onChange={(e) => setActive((e.target as HTMLInputElement).checked)} /> فعال (نمایش در فروش)
        </label>
      </div>
      {p && (
        <div class="muted">
          سود هر واحد: <span class={pr - co >= 0 ? 'w-pos' : 'w-neg'}>{money(pr - co)}</span>
        </div>
      )}
    </ModalBox>
  );
}

export function PurchaseDialog({ product: p, onClose }: Done & { product: Prod }) {
  const app = useApp();
  // Purchases default to the first enabled method.
  const { choices } = methodChoices(app);
  const initial = choices[0]?.id ?? 'cash';
  const [qty, setQty] = useState('10');
  const [unit, setUnit] = useState(number(p.cost || 0));
  const [asExpense, setAsExpense] = useState(true);
  const [method, setMethod] = useState(initial);
  const [note, setNote] = useState('');
  const w = useSubmit();
  const q = Math.round(parseNumber(qty) || 0);
  const u = parseMoney(unit);
  function submit() {
    if (q <= 0) return app.notify('تعداد را وارد کنید', 'warn');
    const body = { qty: q, unit_cost: u, as_expense: asExpense, method_id: asExpense ? method : '', note: note.trim() };
    void w.run((key) => catalogApi.purchase(p.id, body, key), `${number(q)} عدد به موجودی «${p.name}» اضافه شد`, 'خرید ثبت شده بود').then(bought);
  }
  const bought = async (r: unknown) => {
    if (!r) return;
    await app.reloadAll();
    onClose();
  };
  const busy = w.busy || w.unsure;
  return (
    <ModalBox
      title="خرید / ورود کالا"
      onClose={onClose}
      footer={
        <>
          {w.unsure && <Resend busy={w.busy} onClick={() => void w.resend().then(bought)} />}
          <button type="button" class="btn btn-primary" disabled={busy} onClick={submit}>
            ثبت خرید
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </>
      }
    >
      <div class="muted">
        {p.icon} {p.name}
      </div>
      <Field label="تعداد">
        <input class="input" inputMode="numeric" value={qty} onInput={(e) => setQty(val(e))} autoFocus />
      </Field>
      <div class="w-pills">
        {[6, 12, 24, 48].map((n) => (
          <button type="button" key={n} class="tab" onClick={() => setQty(String(n))}>
            {number(n)}
          </button>
        ))}
      </div>
      <Field label="قیمت خرید هر واحد">
        <input class="input" value={unit} {...amountInput(setUnit)} />
      </Field>
      <dl class="w-sum">
        <dt>مبلغ کل خرید</dt>
        <dd class="money w-total">{money(q * u)}</dd>
        <dt>موجودی</dt>
        <dd>
          {number(p.stock)} ← {number(p.stock + Math.max(0, q))}
        </dd>
      </dl>
      {u !== (p.cost || 0) && <div class="small warn-text">قیمت خرید کالا به میانگین وزنی قیمت قبلی و این خرید تغییر میکند.</div>}
      <label class="w-row">
        <input type="checkbox" checked={asExpense} onChange={(e) => setAsExpense((e.target as HTMLInputElement).checked)} /> ثبت به عنوان هزینه (پول از صندوق خارج شده)
      </label>
      {asExpense && (
        <div class="w-pills" role="radiogroup" aria-label="روش پرداخت">
          {choices.map((c) => (
            <button type="button" role="radio" aria-checked={method === c.id} key={c.id} class={`tab${method === c.id ? ' on' : ''}`} onClick={() => setMethod(c.id)}>
              {c.name}
            </button>
          ))}
        </div>
      )}
      <Field label="یادداشت">
        <input class="input" value={note} onInput={(e) => setNote(val(e))} />
      </Field>
    </ModalBox>
  );
}

export function AdjustDialog({ product: p, onClose }: Done & { product: Prod }) {
  const [stock, setStock] = useState(String(p.stock));
  const [note, setNote] = useState('');
  const { busy, save } = useSave(onClose);
  const s = Math.round(parseNumber(stock));
  const diff = Number.isFinite(s) ? s - p.stock : 0;
  return (
    <ModalBox
      title="اصلاح موجودی"
      onClose={onClose}
      footer={
        <>
          <button type="button" class="btn btn-primary" disabled={busy || diff === 0} onClick={() => void save(() => catalogApi.adjustStock(p.id, s, note.trim()), 'موجودی اصلاح شد')}>
            ذخیره
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </>
      }
    >
      <div class="muted">
        {p.icon} {p.name}، موجودی ثبتشده: {number(p.stock)}
      </div>
      <Field label="موجودی شمارششده">
        <input class="input" inputMode="numeric" value={stock} onInput={(e) => setStock(val(e))} autoFocus />
      </Field>
      <div class={diff > 0 ? 'w-pos' : diff < 0 ? 'w-neg' : 'muted'}>
        اختلاف: <span class="ltr">{diff > 0 ? '+' : ''}{number(diff)}</span>
      </div>
      <Field label="دلیل">
        <input class="input" value={note} onInput={(e) => setNote(val(e))} />
      </Field>
      <div class="w-pills">
        {['شمارش انبار', 'ضایعات / خراب شده', 'مصرف داخلی', 'هدیه به مشتری', 'اشتباه ثبت'].map((r) => (
          <button type="button" key={r} class="tab" onClick={() => setNote(r)}>
            {r}
          </button>
        ))}
      </div>
    </ModalBox>
  );
}

const reasons: Record<string, [string, string]> = {
  purchase: ['خرید / ورود کالا', 'var(--green)'],
  sale: ['فروش', 'var(--pink)'],
  return: ['برگشت', 'var(--cyan)'],
  adjust: ['اصلاح موجودی', 'var(--amber)'],
  void: ['ابطال فاکتور', 'var(--red)'],
};

export function MovesDialog({ product: p, onClose }: Done & { product: Prod }) {
  const app = useApp();
  const alive = useAlive();
  const [items, setItems] = useState<StockMove[] | null>(null);
  useEffect(() => {
    catalogApi
      .moves(p.id)
      .then((r) => alive.current && setItems(r.items ?? []))
      .catch((e) => {
        if (!alive.current) return;
        setItems([]);
        app.notify((e as Error).message, 'error', 4500);
      });
  }, [p.id]);
  return (
    <ModalBox title={`گردش کالا — ${p.name}`} wide onClose={onClose}>
      {items === null ? (
        <div class="muted pad">در حال بارگذاری…</div>
      ) : items.length === 0 ? (
        <div class="muted pad">گردشی ثبت نشده</div>
      ) : (
        <div class="w-table-wrap">
          <table class="w-table">
            <thead>
              <tr>
                <th>زمان</th>
                <th>نوع</th>
                <th>تعداد</th>
                <th>قیمت واحد</th>
                <th>یادداشت</th>
              </tr>
            </thead>
            <tbody>
              {items.map((m) => {
                const r = reasons[m.reason];
                return (
                  <tr key={m.id}>
                    <td>{dateTime(m.created_at)}</td>
                    <td>
                      <span class="w-badge" style={{ '--c': r?.[1] ?? 'var(--muted)' }}>
                        {r?.[0] ?? m.reason}
                      </span>
                    </td>
                    <td class={`ltr ${m.qty > 0 ? 'w-pos' : 'w-neg'}`}>
                      {m.qty > 0 ? '+' : ''}
                      {number(m.qty)}
                    </td>
                    <td>{m.unit_cost ? money(m.unit_cost, false) : '—'}</td>
                    <td>{m.note}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      <div class="muted">موجودی فعلی: {tracked(p) ? number(p.stock) : '∞'}</div>
    </ModalBox>
  );
}

const presets: [string, string][] = [
  ['🧊', 'یخچال'],
  ['🍫', 'تنقلات'],
  ['☕', 'کافیشاپ'],
  ['🍔', 'غذا'],
  ['✨', 'خدمات ویژه'],
];

function CatRow({ c, count, onChanged }: { c: Cat; count: number; onChanged: () => void }) {
  const app = useApp();
  const [icon, setIcon] = useState(c.icon ?? '');
  const [name, setName] = useState(c.name);
  const [color, setColor] = useState(c.color || '#00e5ff');
  const [sort, setSort] = useState(String(c.sort ?? 0));
  const { busy, save } = useSave(onChanged);
  function store() {
    if (!name.trim()) return app.notify('نام دسته را وارد کنید', 'warn');
    const s = parseNumber(sort);
    void save(() => catalogApi.saveCategory(c.id, { name: name.trim(), icon, color, sort: Number.isFinite(s) ? Math.round(s) : 0 }), 'دسته ذخیره شد');
  }
  async function remove() {
    const text = count > 0 ? `«${c.name}» ${number(count)} کالا دارد. با حذف دسته، این کالاها بدون دسته میشوند. ادامه میدهید؟` : `دسته «${c.name}» حذف شود؟`;
    if (!(await app.confirm({ title: 'حذف دسته', text, danger: true }))) return;
    void save(() => catalogApi.removeCategory(c.id), 'دسته حذف شد');
  }
  return (
    <div class="cat-row">
      <input class="input cat-icon" aria-label="آیکون دسته" value={icon} onInput={(e) => setIcon(chars(val(e), 4))} />
      <input class="input" aria-label="نام دسته" value={name} onInput={(e) => setName(val(e))} />
      <input class="cat-color" type="color" aria-label="رنگ دسته" value={color} onInput={(e) => setColor(val(e))} />
      <input class="input cat-sort" aria-label="ترتیب" inputMode="numeric" value={sort} onInput={(e) => setSort(val(e))} />
      <button type="button" class="btn" disabled={busy} onClick={store}>
        ذخیره
      </button>
      <button type="button" class="btn btn-ghost" aria-label={`حذف دسته ${c.name}`} disabled={busy} onClick={() => void remove()}>
        حذف
      </button>
    </div>
  );
}

export function CategoriesDialog({ cats, products, onClose }: Done & { cats: Cat[]; products: Prod[] }) {
  const app = useApp();
  const [name, setName] = useState('');
  const [icon, setIcon] = useState('🍿');
  const { busy, save } = useSave(() => {
    setName('');
    setIcon('🍿');
  });
  function add(n = name, i = icon) {
    if (!n.trim()) return app.notify('نام دسته را وارد کنید', 'warn');
    void save(() => catalogApi.saveCategory(null, { name: n.trim(), icon: i, color: '#00e5ff', sort: cats.length }), 'دسته اضافه شد');
  }
  return (
    <ModalBox title="دستهبندیهای بوفه" wide onClose={onClose}>
      {cats.map((c) => (
        <CatRow key={`${c.id}-${c.name}-${c.sort}-${c.icon}-${c.color}`} c={c} count={products.filter((p) => p.category_id === c.id).length} onChanged={() => {}} />
      ))}
      <div class="cat-row cat-new">
        <input class="input cat-icon" aria-label="آیکون دسته جدید" value={icon} onInput={(e) => setIcon(chars(val(e), 4))} />
        <input class="input" aria-label="نام دسته جدید" placeholder="نام دسته جدید" value={name} onInput={(e) => setName(val(e))} />
        <button type="button" class="btn btn-primary" disabled={busy} onClick={() => add()}>
          افزودن دسته
        </button>
      </div>
      <div class="w-pills">
        {presets.map(([i, n]) => (
          <button type="button" key={n} class="tab" disabled={busy} onClick={() => add(n, i)}>
            {i} {n}
          </button>
        ))}
      </div>
    </ModalBox>
  );
}
