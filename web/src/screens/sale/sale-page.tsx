// The counter sale: products into a cart kept in the tab's session storage,
// paid at once through the checkout dialog or put on a running session.
import './sale.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { sessionsApi } from '../../endpoints/sessions';
import { newKey, untilAnswered } from '../../lib/submit';
import { checkoutAvailable, openCheckout } from '../../checkout/checkout-link';
import { money, number, time } from '../../lib/format';
import { parseMoney } from '../../lib/parse';
import { play } from '../../lib/sound';
import { navigate } from '../../shell/pages';
import { useApp } from '../../state/app-state';
import type { Product } from '../../types';
import { CustomerPicker } from '../../ui/customer-picker';
import { Icon } from '../../ui/icons';
import { ModalBox } from '../../ui/modal-box';
import { ProductPicker } from '../../ui/product-picker';
import { addCustom, addProduct, cartKey, cartTotals, emptyCart, liveLine, readCart, saleItems, setQty, stockCheck, type Cart } from './cart';
import { amountInput } from '../../ui/amount-input';

function loadCart(): Cart {
  try {
    return readCart(sessionStorage.getItem(cartKey));
  } catch {
    return emptyCart();
  }
}

function storeCart(cart: Cart): void {
  try {
    sessionStorage.setItem(cartKey, JSON.stringify(cart));
  } catch {
    // A full or blocked storage only loses the cart on reload.
  }
}

export function SalePage({ param }: { param: string }) {
  void param;
  const app = useApp();
  const [cart, setCart] = useState<Cart>(loadCart);
  const [customName, setCustomName] = useState('');
  const [customPrice, setCustomPrice] = useState('');
  const [toStation, setToStation] = useState(false);
  const products = app.boot.value?.products ?? [];
  const buffet = (app.settings.value.buffet ?? {}) as { allow_negative_stock?: boolean };
  const allowNegative = buffet.allow_negative_stock !== false;
  const running = app.stations.value.filter((s) => s.session);

  useEffect(() => storeCart(cart), [cart]);

  const lines = cart.lines.map((l) => liveLine(l, products));
  const { total, count } = cartTotals(lines);
  const taken: Record<number, number> = {};
  for (const l of lines) if (l.product_id !== null) taken[l.product_id] = l.qty;
  const productOf = (id: number | null) => (id === null ? undefined : products.find((p) => p.id === id));

  // Refuses (false) or allows a tracked good to reach `want`.
  function stockAllows(p: Product | undefined, want: number): boolean {
    const r = stockCheck(p, want, allowNegative);
    if (r === 'short') {
      play('warning');
      app.notify(`موجودی «${p!.name}» کافی نیست`, 'warn');
      return false;
    }
    if (r === 'ran_out') app.notify(`موجودی «${p!.name}» تمام شده است`, 'warn', 2200);
    return true;
  }

  function pick(p: Product) {
    if (!stockAllows(p, (taken[p.id] ?? 0) + 1)) return;
    setCart((c) => addProduct(c, p));
  }

  function step(key: string, qty: number) {
    const line = lines.find((l) => l.key === key);
    if (!line) return;
    if (qty > line.qty && !stockAllows(productOf(line.product_id), qty)) return;
    setCart((c) => setQty(c, key, qty));
  }

  function addCustomLine(e?: Event) {
    e?.preventDefault();
    const name = customName.trim();
    const price = parseMoney(customPrice);
    if (!name) return app.notify('نام آیتم را وارد کنید', 'warn');
    if (price <= 0) return app.notify('مبلغ آیتم را وارد کنید', 'warn');
    setCart((c) => addCustom(c, name, price));
    setCustomName('');
    setCustomPrice('');
    play('tap');
  }

  function pay() {
    openCheckout(
      { mode: 'direct', items: saleItems(lines), customer: cart.customer },
      (bill) => {
        if (bill) void app.reloadAll();
      },
      // The cart is paid: emptied at once, in storage too, so that neither a
      // reload nor a page left meanwhile brings it back.
      () => {
        storeCart(emptyCart());
        setCart(emptyCart());
      },
    );
  }

  const activeProducts = products.filter((p) => p.active !== false);

  return (
    <section class="page sale-page">
      <div class="w-head">
        <div>
          <h1 class="page-title">فروش بوفه</h1>
          <div class="muted small">
            روی هر کالا بزنید تا به سبد اضافه شود
            {running.length > 0 && <span>، {number(running.length)} میز فعال</span>}
          </div>
        </div>
      </div>
      <div class="sale-grid">
        <div class="sale-products">
          {activeProducts.length === 0 ? (
            <div class="empty">
              <p>هنوز کالایی تعریف نشده</p>
              <button type="button" class="btn btn-primary" onClick={() => navigate('inventory')}>
                انبار بوفه
              </button>
            </div>
          ) : (
            <ProductPicker onPick={pick} taken={taken} />
          )}
          <form class="sd-block custom-item" onSubmit={addCustomLine}>
            <h3>افزودن آیتم دلخواه / خدمات</h3>
            <div class="w-row">
              <input class="input sale-cname" value={customName} placeholder="نام آیتم" aria-label="نام آیتم" onInput={(e) => setCustomName((e.target as HTMLInputElement).value)} />
              <input class="input sale-cprice" value={customPrice} placeholder="مبلغ" aria-label="مبلغ آیتم" {...amountInput(setCustomPrice)} />
              <button type="submit" class="btn">
                افزودن
              </button>
            </div>
          </form>
        </div>

        <aside class="sd-block sale-cart" aria-label="سبد خرید">
          <div class="sd-block-head">
            <h3>
              سبد خرید <span class="muted small">({number(count)} قلم)</span>
            </h3>
            <button type="button" class="btn btn-ghost" disabled={!lines.length && !cart.customer} onClick={() => setCart(emptyCart())}>
              پاک کردن
            </button>
          </div>
          <CustomerPicker value={cart.customer} onChange={(c) => setCart((x) => ({ ...x, customer: c }))} />
          {lines.length === 0 ? (
            <div class="muted pad">سبد خالی است</div>
          ) : (
            <ul class="item-list">
              {lines.map((l) => (
                <li class="item-row cart-line" key={l.key}>
                  <span class="item-name">
                    {l.icon} {l.name}
                    {l.product_id === null && <span class="badge-soft"> آیتم دلخواه</span>}
                    <span class="muted small">
                      {' '}
                      {money(l.unit_price, false)} × {number(l.qty)}
                    </span>
                  </span>
                  <span class="stepper">
                    <button type="button" class="icon-btn" aria-label={`یکی بیشتر ${l.name}`} onClick={() => step(l.key, l.qty + 1)}>
                      +
                    </button>
                    <span class="qty">{number(l.qty)}</span>
                    <button type="button" class="icon-btn" aria-label={`یکی کمتر ${l.name}`} onClick={() => step(l.key, l.qty - 1)}>
                      −
                    </button>
                  </span>
                  <span class="money">{money(l.qty * l.unit_price, false)}</span>
                  <button type="button" class="icon-btn" aria-label={`حذف ${l.name}`} onClick={() => step(l.key, 0)}>
                    <Icon name="close" size={18} />
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div class="sale-total">
            <span>جمع سبد</span>
            <span class="money big">{money(total)}</span>
          </div>
          <div class="w-row">
            <button type="button" class="btn btn-primary sale-pay" disabled={!lines.length || !checkoutAvailable.value} onClick={pay}>
              پرداخت
            </button>
            <button type="button" class="btn" disabled={!lines.length} onClick={() => setToStation(true)}>
              افزودن به حساب میز
            </button>
          </div>
        </aside>
      </div>
      {lines.length > 0 && (
        <a class="sale-bar" href="#/sale" onClick={(e) => {
          e.preventDefault();
          document.querySelector('.sale-cart')?.scrollIntoView({ behavior: 'smooth' });
        }}>
          <span>سبد خرید ({number(count)} قلم)</span>
          <span class="money">{money(total)}</span>
        </a>
      )}
      {toStation && (
        <ToStationDialog
          total={total}
          onClose={() => setToStation(false)}
          send={async (sessionId, stationName, key) => {
            await untilAnswered(() => sessionsApi.addItems(sessionId, saleItems(lines), key));
            play('success');
            app.notify(`سفارش به حساب «${stationName}» اضافه شد`, 'success');
            setCart(emptyCart());
            setToStation(false);
            void app.reloadAll();
          }}
        />
      )}
    </section>
  );
}

function ToStationDialog({ total, onClose, send }: { total: number; onClose: () => void; send: (sessionId: number, name: string, key: string) => Promise<void> }) {
  const app = useApp();
  const [busy, setBusy] = useState(false);
  // One key per opening: the order goes onto a bill once.
  const key = useRef(newKey());
  const running = app.stations.value.filter((s) => s.session);
  async function choose(id: number, name: string) {
    if (busy) return;
    setBusy(true);
    try {
      await send(id, name, key.current);
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }
  return (
    <ModalBox title="افزودن سفارش به حساب میز" onClose={onClose}>
      <div class="sale-total">
        <span>جمع سفارش</span>
        <span class="money">{money(total)}</span>
      </div>
      <p class="muted">اقلام سبد روی فاکتور همان میز ثبت میشوند و هنگام تسویهٔ آن میز پرداخت میشوند.</p>
      {running.length === 0 ? (
        <div class="empty">هیچ میز فعالی وجود ندارد</div>
      ) : (
        <div class="plan-tiles">
          {running.map((st) => {
            const s = st.session!;
            const c = s.customer;
            return (
              <button type="button" key={st.id} class="plan-tile" disabled={busy} onClick={() => void choose(s.id, st.name)}>
                <span class="plan-label">
                  {st.name}
                  {s.status === 'paused' && <span class="warn-text small"> متوقف</span>}
                </span>
                <span class="small">{c ? c.name || c.phone : 'مشتری ناشناس'}</span>
                <span class="small muted">
                  {s.plan_label}، شروع: {s.started_at ? time(s.started_at) : '—'}
                </span>
                <span class="small muted">
                  {number((s.items ?? []).length)} سفارش قبلی
                </span>
              </button>
            );
          })}
        </div>
      )}
    </ModalBox>
  );
}
