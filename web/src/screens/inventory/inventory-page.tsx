// The buffet stock: figures, filters, the product table and its dialogs.
// Catalogue and stock changes are for administrators; everyone sees the
// movements.
import '../../ui/modal-box.css';
import './inventory.css';
import { useState } from 'preact/hooks';
import { money, number } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { AdjustDialog, CategoriesDialog, MovesDialog, ProductEditor, PurchaseDialog } from './stock-dialogs';
import { filterProducts, stockFigures, tracked, type Cat, type Prod, type TypeFilter } from './stock';
import { catalogApi } from '../../endpoints/catalog';

type Dialog = null | 'cats' | 'new' | { edit: Prod } | { buy: Prod } | { adjust: Prod } | { moves: Prod };

const types: [TypeFilter, string][] = [
  ['all', 'همه'],
  ['goods', 'کالا'],
  ['service', 'خدمات'],
  ['low', 'رو به اتمام'],
  ['inactive', 'غیرفعال'],
];

export function InventoryPage({ param }: { param: string }) {
  void param;
  const app = useApp();
  const admin = app.admin.value;
  const products = (app.boot.value?.products ?? []) as Prod[];
  const cats = [...((app.boot.value?.categories ?? []) as Cat[])].sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0));
  const buffet = (app.settings.value.buffet ?? {}) as { low_stock_alert?: number };
  const low = typeof buffet.low_stock_alert === 'number' ? buffet.low_stock_alert : 5;
  const [text, setText] = useState('');
  const [type, setType] = useState<TypeFilter>('all');
  const [cat, setCat] = useState('all');
  const [dialog, setDialog] = useState<Dialog>(null);
  const close = () => setDialog(null);

  const f = stockFigures(products, low);
  const shown = filterProducts(products, { text, type, cat, low, cats });
  const catOf = (id: number) => cats.find((c) => c.id === id);
  const hasNone = products.some((p) => !catOf(p.category_id));

  async function remove(p: Prod) {
    const yes = await app.confirm({
      title: 'حذف کالا',
      text: `«${p.name}» حذف میشود؛ اگر فروش داشته باشد فقط غیرفعال میشود تا گزارشها درست بمانند.`,
      danger: true,
    });
    if (!yes) return;
    const ok = await app.run(() => catalogApi.removeProduct(p.id), 'کالا حذف شد');
    if (ok !== undefined) await app.reloadAll();
  }

  return (
    <section class="page">
      <div class="w-head">
        <h1 class="page-title">انبار بوفه</h1>
        {admin && (
          <div class="w-actions">
            <button type="button" class="btn" onClick={() => setDialog('cats')}>
              دستهبندیها
            </button>
            <button type="button" class="btn btn-primary" onClick={() => setDialog('new')}>
              کالای جدید
            </button>
          </div>
        )}
      </div>
      <div class="w-figs">
        <div class="w-fig">
          <span class="w-fig-label">تنوع کالا (فعال)</span>
          <span class="w-fig-value">{number(f.active)}</span>
          <span class="small muted">از {number(f.all)} کالا</span>
        </div>
        <div class="w-fig">
          <span class="w-fig-label">جمع موجودی</span>
          <span class="w-fig-value inv-stock">{number(f.stock)}</span>
        </div>
        <div class="w-fig">
          <span class="w-fig-label">ارزش موجودی (قیمت خرید)</span>
          <span class="w-fig-value money inv-value">{money(f.value, false)}</span>
        </div>
        <div class="w-fig">
          <span class="w-fig-label">سود فروش کل (تقریبی)</span>
          <span class="w-fig-value">{money(f.profit, false)}</span>
        </div>
        <button type="button" class="w-fig" onClick={() => setType('low')}>
          <span class="w-fig-label">کالاهای رو به اتمام</span>
          <span class={`w-fig-value${f.low > 0 ? ' warn-text' : ''}`}>{number(f.low)}</span>
        </button>
      </div>
      <div class="w-filters">
        <input class="input" type="search" value={text} placeholder="جستجوی نام یا کد…" aria-label="جستجوی کالا" onInput={(e) => setText((e.target as HTMLInputElement).value)} />
        <div class="w-pills" role="radiogroup" aria-label="نوع کالا">
          {types.map(([id, label]) => (
            <button type="button" role="radio" aria-checked={type === id} key={id} class={`tab${type === id ? ' on' : ''}`} onClick={() => setType(id)}>
              {label}
            </button>
          ))}
        </div>
        <select class="input inv-cat" aria-label="دسته" value={cat} onChange={(e) => setCat((e.target as HTMLSelectElement).value)}>
          <option value="all">همه دستهها</option>
          {cats.map((c) => (
            <option value={String(c.id)} key={c.id}>
              {c.icon} {c.name} ({number(products.filter((p) => p.category_id === c.id).length)})
            </option>
          ))}
          {hasNone && <option value="none">بدون دسته</option>}
        </select>
      </div>
      {shown.length === 0 ? (
        <div class="empty">کالایی پیدا نشد</div>
      ) : (
        <div class="w-table-wrap">
          <table class="w-table w-cards">
            <thead>
              <tr>
                <th>کالا</th>
                <th>دسته</th>
                <th>نوع</th>
                <th>قیمت فروش</th>
                <th>قیمت خرید</th>
                <th>موجودی</th>
                <th>فروخته</th>
                <th>سود فروش</th>
                <th>وضعیت</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {shown.map((p) => {
                const c = catOf(p.category_id);
                const t = tracked(p);
                return (
                  <tr key={p.id} class={`inv-row${p.active === false ? ' inv-off' : ''}`}>
                    <td data-l="کالا">
                      <span class="inv-icon">{p.icon}</span> <strong>{p.name}</strong>
                      <div class="small muted">کد {p.code}</div>
                    </td>
                    <td data-l="دسته" style={{ color: c?.color }}>{c ? `${c.icon ?? ''} ${c.name}` : '—'}</td>
                    <td data-l="نوع">{p.kind === 'goods' ? 'کالا' : 'خدمات'}</td>
                    <td data-l="قیمت فروش" class="money">{money(p.price, false)}</td>
                    <td data-l="قیمت خرید">{money(p.cost, false)}</td>
                    <td data-l="موجودی" class={`inv-qty${t && p.stock <= 0 ? ' w-neg' : t && p.stock <= low ? ' warn-text' : ''}`}>{t ? number(p.stock) : '∞'}</td>
                    <td data-l="فروخته">{number(p.sold)}</td>
                    <td data-l="سود فروش">{money((p.sold || 0) * (p.price - (p.cost || 0)), false)}</td>
                    <td data-l="وضعیت">{p.active === false ? <span class="muted">غیرفعال</span> : <span class="w-pos">فعال</span>}</td>
                    <td>
                      <div class="inv-actions">
                        {admin && p.kind === 'goods' && (
                          <button type="button" class="btn" aria-label={`خرید ${p.name}`} onClick={() => setDialog({ buy: p })}>
                            خرید
                          </button>
                        )}
                        {admin && t && (
                          <button type="button" class="btn" aria-label={`اصلاح موجودی ${p.name}`} onClick={() => setDialog({ adjust: p })}>
                            اصلاح
                          </button>
                        )}
                        <button type="button" class="btn" aria-label={`گردش ${p.name}`} onClick={() => setDialog({ moves: p })}>
                          گردش
                        </button>
                        {admin && (
                          <button type="button" class="btn" aria-label={`ویرایش ${p.name}`} onClick={() => setDialog({ edit: p })}>
                            ویرایش
                          </button>
                        )}
                        {admin && (
                          <button type="button" class="btn" aria-label={`حذف ${p.name}`} onClick={() => void remove(p)}>
                            حذف
                          </button>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {dialog === 'cats' && <CategoriesDialog cats={cats} products={products} onClose={close} />}
      {dialog === 'new' && <ProductEditor product={null} all={products} cats={cats} onClose={close} />}
      {dialog && typeof dialog === 'object' && 'edit' in dialog && <ProductEditor product={dialog.edit} all={products} cats={cats} onClose={close} />}
      {dialog && typeof dialog === 'object' && 'buy' in dialog && <PurchaseDialog product={dialog.buy} onClose={close} />}
      {dialog && typeof dialog === 'object' && 'adjust' in dialog && <AdjustDialog product={dialog.adjust} onClose={close} />}
      {dialog && typeof dialog === 'object' && 'moves' in dialog && <MovesDialog product={products.find((x) => x.id === dialog.moves.id) ?? dialog.moves} onClose={close} />}
    </section>
  );
}
