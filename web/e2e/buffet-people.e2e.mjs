// The counter sale, the inventory, customers, debts and bills in a real
// browser against the real server: a sale with a custom line across a
// reload, a purchase, a customer's wallet and debt, and voiding a bill.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { countRequests, desktop, layoutFaults, openBrowser, phone, shot, sleep, startServer } from './bench.mjs';

describe('buffet, customers, debts and bills', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await openBrowser();
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  const toast = (text) => page.locator('.toast', { hasText: text });
  // Screenshots at both sizes, and no sideways scrolling on a phone.
  async function shots(name) {
    await shot(page, name);
    await page.setViewportSize(phone);
    const { sideways } = await layoutFaults(page);
    await page.setViewportSize(desktop);
    assert.equal(sideways, false, `${name} scrolls sideways on a phone`);
  }
  const product = async (id) => (await server.api('GET', '/api/products')).json.items.find((p) => p.id === id);

  it('sells two products and a custom line over the counter, the cart surviving a reload', async () => {
    await page.goto(`${server.url}#/sale`);
    const tile = (name) => page.locator('.prod-tile', { hasText: name });
    await tile('نوشابه').click();
    await tile('نوشابه').click();
    await tile('چیپس').click();
    await page.getByLabel('نام آیتم').fill('شارژ هدست');
    await page.getByLabel('مبلغ آیتم').fill('۱۵٬۰۰۰');
    await page.getByLabel('مبلغ آیتم').press('Enter');
    const cart = page.getByRole('complementary', { name: 'سبد خرید' });
    await cart.locator('.cart-line').nth(2).waitFor();
    await page.reload();
    await cart.locator('.cart-line', { hasText: 'شارژ هدست' }).waitFor();
    assert.equal(await cart.locator('.cart-line').count(), 3);
    await cart.locator('.cart-line', { hasText: 'نوشابه' }).locator('.qty', { hasText: '۲' }).waitFor();
    // 2 × 25 000 + 30 000 + 15 000
    await cart.getByText('۹۵,۰۰۰ تومان').waitFor();
    // Switching to the floor and back keeps it too.
    await page.goto(`${server.url}#/stations`);
    await page.goto(`${server.url}#/sale`);
    await cart.locator('.cart-line').nth(2).waitFor();
    await shots('sale');

    await cart.getByRole('button', { name: 'پرداخت', exact: true }).click();
    const co = page.getByRole('dialog', { name: 'پرداخت فروش بوفه' });
    await co.waitFor();
    await co.getByRole('button', { name: /نقدی/ }).click();
    const done = page.getByRole('dialog', { name: 'فاکتور ثبت شد' });
    await done.getByRole('button', { name: 'بستن', exact: true }).click();
    await done.waitFor({ state: 'detached' });
    await cart.getByText('سبد خالی است').waitFor();

    const bills = (await server.api('GET', '/api/bills')).json.items;
    assert.equal(bills.length, 1);
    const b = (await server.api('GET', `/api/bills/${bills[0].id}`)).json.bill;
    assert.equal(b.total, 95000);
    assert.equal(b.status, 'paid');
    assert.deepEqual(
      b.items.map((i) => [i.product_id, i.name, i.qty, i.unit_price]),
      [
        [1, 'نوشابه', 2, 25000],
        [5, 'چیپس', 1, 30000],
        [0, 'شارژ هدست', 1, 15000],
      ],
    );
    assert.equal((await product(1)).stock, 22);
    assert.deepEqual(browser.errors, []);
  });

  it('refuses a third unit of a good with stock 2 when negative stock is not allowed', async () => {
    await server.api('PUT', '/api/settings', { buffet: { allow_negative_stock: false } });
    await server.api('POST', '/api/products/3/adjust', { stock: 2, note: 'شمارش انبار' });
    await page.goto(`${server.url}#/stations`);
    await page.reload();
    await page.goto(`${server.url}#/sale`);
    const tile = page.locator('.prod-tile', { hasText: 'انرژی' });
    for (let i = 0; i < 3; i++) await tile.click();
    await toast('کافی نیست').waitFor();
    const line = page.locator('.cart-line', { hasText: 'انرژی' });
    await line.locator('.qty', { hasText: '۲' }).waitFor();
    await line.getByRole('button', { name: /یکی بیشتر/ }).click();
    await line.locator('.qty', { hasText: '۲' }).waitFor();
    await page.getByRole('button', { name: 'پاک کردن' }).click();
    await page.getByText('سبد خالی است').waitFor();
    await server.api('PUT', '/api/settings', { buffet: { allow_negative_stock: true } });
    assert.deepEqual(browser.errors, []);
  });

  it('records a purchase that raises the stock and averages the cost', async () => {
    await page.goto(`${server.url}#/inventory`);
    const row = page.locator('.inv-row', { hasText: 'آب معدنی' });
    await row.waitFor();
    await shots('inventory');
    await row.getByRole('button', { name: 'خرید آب معدنی' }).click();
    const dlg = page.getByRole('dialog', { name: 'خرید / ورود کالا' });
    await dlg.getByRole('button', { name: '۲۴', exact: true }).click();
    await dlg.getByLabel('قیمت خرید هر واحد').fill('9000');
    await dlg.getByText('میانگین وزنی').waitFor();
    await shots('inventory-purchase');
    await dlg.getByRole('button', { name: 'ثبت خرید' }).click();
    await toast('۲۴ عدد به موجودی «آب معدنی» اضافه شد').waitFor();
    await dlg.waitFor({ state: 'detached' });
    await row.locator('.inv-qty', { hasText: '۴۸' }).waitFor();
    const p = await product(2);
    assert.equal(p.stock, 48);
    // (24 × 6 000 + 24 × 9 000) / 48
    assert.equal(p.cost, 7500);

    await row.getByRole('button', { name: 'گردش آب معدنی' }).click();
    const moves = page.getByRole('dialog', { name: 'گردش کالا — آب معدنی' });
    await moves.getByText('خرید / ورود کالا').waitFor();
    await shots('inventory-moves');
    await moves.getByRole('button', { name: 'بستن' }).click();
    assert.deepEqual(browser.errors, []);
  });

  it('creates a customer from Persian digits, charges the wallet with a bonus and settles a debt', async () => {
    await page.goto(`${server.url}#/customers`);
    await page.getByRole('button', { name: 'مشتری جدید' }).first().click();
    const ed = page.getByRole('dialog', { name: 'مشتری جدید' });
    await ed.getByLabel('شماره موبایل').fill('۰۹۱۲۳۴۵۶۷۸۹');
    await ed.getByLabel('نام (اختیاری)').fill('رضا');
    await ed.getByRole('button', { name: 'ذخیره' }).click();
    await toast('مشتری جدید ثبت شد').waitFor();
    const drawer = page.getByRole('dialog', { name: 'رضا' });
    await drawer.waitFor();
    const c = (await server.api('GET', '/api/customers?q=09123456789')).json.items[0];
    assert.equal(c.phone, '09123456789');
    assert.match(await page.evaluate(() => location.hash), new RegExp(`#/customers/${c.id}$`));

    await drawer.getByRole('button', { name: 'شارژ کیف پول' }).click();
    const charge = page.getByRole('dialog', { name: 'شارژ کیف پول — رضا' });
    await charge.getByRole('button', { name: '۱۰۰,۰۰۰' }).click();
    await charge.getByLabel('هدیه / اعتبار اضافه (اختیاری)').fill('۱۰۰۰۰');
    await charge.getByText('۱۱۰,۰۰۰ تومان').first().waitFor();
    await shots('customer-wallet-charge');
    await charge.getByRole('button', { name: 'شارژ کیف پول' }).click();
    await toast('کیف پول شارژ شد').waitFor();
    await drawer.locator('.cust-wallet', { hasText: '۱۱۰,۰۰۰' }).waitFor();

    // A debt from a sale put on credit.
    await server.api('POST', '/api/sales', { items: [{ product_id: 7, qty: 2 }], customer_id: c.id, payments: [], credit: 40000 });
    await drawer.getByRole('button', { name: 'بستن' }).click();
    await page.goto(`${server.url}#/debts`);
    const row = page.locator('tr', { hasText: 'رضا' });
    await row.waitFor();
    await shots('debts');
    await row.getByRole('button', { name: 'تسویه' }).click();
    const settle = page.getByRole('dialog', { name: 'تسویه بدهی — رضا' });
    await settle.getByRole('button', { name: 'نصف بدهی' }).click();
    await settle.getByText('۲۰,۰۰۰ تومان', { exact: true }).waitFor();
    await settle.getByRole('radio', { name: /کیف پول/ }).click();
    await settle.getByRole('button', { name: 'ثبت تسویه' }).click();
    await toast('بخشی از بدهی پرداخت شد').waitFor();
    const after = (await server.api('GET', `/api/customers/${c.id}`)).json.customer;
    assert.equal(after.debt, 20000);
    assert.equal(after.wallet, 90000);

    await page.goto(`${server.url}#/customers/${c.id}`);
    const again = page.getByRole('dialog', { name: 'رضا' });
    await again.getByRole('tab', { name: 'گردش حساب' }).click();
    await again.getByText('هدیه شارژ').first().waitFor();
    await shots('customer-drawer');
    await again.getByRole('button', { name: 'بستن' }).click();
    await page.locator('tr', { hasText: 'رضا' }).waitFor();
    await shots('customers');
    assert.deepEqual(browser.errors, []);
  });

  it('finds a bill by phone and voids it as an administrator: money and stock return', async () => {
    const c = (await server.api('POST', '/api/customers', { phone: '09350001122', name: 'مینا' })).json.customer;
    const sale = (
      await server.api('POST', '/api/sales', {
        items: [{ product_id: 3, qty: 1 }],
        customer_id: c.id,
        payments: [{ method_id: 'cash', amount: 60000 }],
        credit: 0,
      })
    ).json.bill;
    const stock = (await product(3)).stock;
    const before = (await server.api('GET', '/api/state')).json.today.sales;

    await page.goto(`${server.url}#/bills`);
    await page.getByLabel('جستجوی فاکتور').fill('۰۹۳۵۰۰۰۱۱۲۲');
    const rows = page.locator('.bill-row');
    await page.waitForFunction(() => document.querySelectorAll('.bill-row').length === 1);
    await rows.first().getByText('مینا').waitFor();
    await shots('bills');
    await rows.first().click();
    const dlg = page.getByRole('dialog', { name: 'جزئیات فاکتور' });
    await dlg.getByText('فروش مستقیم بوفه').waitFor();
    await shots('bill-detail');
    await dlg.getByRole('button', { name: 'ابطال فاکتور' }).click();
    await dlg.getByLabel('دلیل ابطال').fill('اشتباه صندوق');
    await dlg.getByRole('button', { name: 'باطل کن' }).click();
    await toast('فاکتور باطل شد').waitFor();
    await dlg.getByText('این فاکتور باطل شده است — اشتباه صندوق').waitFor();
    await dlg.getByRole('button', { name: 'بستن' }).click();
    await rows.first().locator('.w-void').waitFor();

    const b = (await server.api('GET', `/api/bills/${sale.id}`)).json.bill;
    assert.equal(b.status, 'void');
    assert.equal((await product(3)).stock, stock + 1);
    const afterSales = (await server.api('GET', '/api/state')).json.today.sales;
    assert.equal(afterSales, before - 60000);
    assert.deepEqual(browser.errors, []);
  });

  it('puts a cart on a running session', async () => {
    const { json } = await server.api('POST', '/api/sessions', { station_id: 1 });
    await page.goto(`${server.url}#/sale`);
    await page.locator('.prod-tile', { hasText: 'کیک' }).click();
    await page.getByRole('button', { name: 'افزودن به حساب میز' }).click();
    const dlg = page.getByRole('dialog', { name: 'افزودن سفارش به حساب میز' });
    await dlg.getByText('مشتری ناشناس').waitFor();
    await shots('sale-to-station');
    await dlg.getByRole('button', { name: /PS5 ۱/ }).click();
    await toast('سفارش به حساب «PS5 ۱» اضافه شد').waitFor();
    await dlg.waitFor({ state: 'detached' });
    await page.getByText('سبد خالی است').waitFor();
    const s = (await server.api('GET', `/api/sessions/${json.session.id}`)).json.session;
    assert.deepEqual(
      s.items.map((i) => [i.product_id, i.qty]),
      [[8, 1]],
    );
    await server.api('POST', `/api/sessions/${json.session.id}/cancel`, { reason: 'test' });
    assert.deepEqual(browser.errors, []);
  });

  it('edits a product without touching its stock, adds one, and warns before deleting a used category', async () => {
    await page.goto(`${server.url}#/inventory`);
    const row = page.locator('.inv-row', { hasText: 'دوغ' });
    await row.getByRole('button', { name: 'ویرایش دوغ' }).click();
    const ed = page.getByRole('dialog', { name: 'ویرایش «دوغ»' });
    await ed.getByLabel('قیمت فروش').fill('22000');
    await ed.getByText('سود هر واحد').waitFor();
    // The stock is counted meanwhile; saving the editor must not undo that.
    await server.api('POST', '/api/products/4/adjust', { stock: 7, note: 'شمارش انبار' });
    await shots('inventory-editor');
    await ed.getByRole('button', { name: 'ذخیره' }).click();
    await toast('تغییرات ذخیره شد').waitFor();
    const p = await product(4);
    assert.equal(p.price, 22000);
    assert.equal(p.stock, 7);

    await page.getByRole('button', { name: 'کالای جدید' }).click();
    const nw = page.getByRole('dialog', { name: 'تعریف کالا / خدمت جدید' });
    assert.equal(await nw.getByLabel('کد').inputValue(), '115');
    await nw.getByLabel('نام').fill('پاپکورن');
    await nw.getByLabel('قیمت فروش').fill('۴۰۰۰۰');
    await nw.getByLabel('موجودی اولیه').fill('6');
    await nw.getByRole('button', { name: 'ذخیره' }).click();
    await toast('کالا اضافه شد').waitFor();
    await page.locator('.inv-row', { hasText: 'پاپکورن' }).locator('.inv-qty', { hasText: '۶' }).waitFor();

    await page.getByRole('button', { name: 'دستهبندیها' }).click();
    const cats = page.getByRole('dialog', { name: 'دستهبندیهای بوفه' });
    await shots('inventory-categories');
    await cats.getByRole('button', { name: 'حذف دسته تنقلات' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'حذف دسته' });
    await confirm.getByText('«تنقلات» ۴ کالا دارد.').waitFor();
    await confirm.getByRole('button', { name: 'بله، انجام بده' }).click();
    await toast('دسته حذف شد').waitFor();
    const left = (await server.api('GET', '/api/products')).json.items.filter((x) => [5, 6, 7, 8].includes(x.id));
    assert.deepEqual(left.map((x) => x.category_id), [0, 0, 0, 0]);
    await cats.getByRole('button', { name: 'بستن' }).click();
    assert.deepEqual(browser.errors, []);
  });

  it('sorts by debt showing only debtors, and deletes only a customer who owes and holds nothing', async () => {
    await page.goto(`${server.url}#/customers`);
    const rows = page.locator('tbody tr');
    await rows.filter({ hasText: 'مینا' }).waitFor();
    await page.getByRole('radio', { name: 'بدهکار' }).click();
    await page.waitForFunction(() => document.querySelectorAll('tbody tr').length === 1);
    await rows.filter({ hasText: 'رضا' }).click();
    const reza = page.getByRole('dialog', { name: 'رضا' });
    await reza.getByRole('button', { name: 'حذف مشتری' }).click();
    await toast('برای حذف، کیف پول و بدهی مشتری باید صفر باشد').waitFor();
    await reza.getByRole('button', { name: 'بستن' }).click();

    await page.getByRole('radio', { name: 'اخیر' }).click();
    await rows.filter({ hasText: 'مینا' }).click();
    const mina = page.getByRole('dialog', { name: 'مینا' });
    await mina.getByRole('button', { name: 'حذف مشتری' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'بله، انجام بده' }).click();
    await toast('مشتری حذف شد').waitFor();
    await mina.waitFor({ state: 'detached' });
    await page.waitForFunction(() => !document.querySelector('tbody')?.textContent?.includes('مینا'));
    assert.deepEqual(browser.errors, []);
  });

  it('pays the rest of an open bill through the checkout dialog', async () => {
    const open = (
      await server.api('POST', '/api/sales', { items: [{ product_id: 15, qty: 2 }], payments: [{ method_id: 'cash', amount: 15000 }], credit: 0 })
    ).json.bill;
    assert.equal(open.status, 'open');
    await page.goto(`${server.url}#/bills/${open.id}`);
    const dlg = page.getByRole('dialog', { name: 'جزئیات فاکتور' });
    await dlg.getByText('مانده پرداختنشده').waitFor();
    await dlg.getByRole('button', { name: 'پرداخت مانده (۲۵,۰۰۰ تومان)' }).click();
    const co = page.getByRole('dialog', { name: /پرداخت فاکتور/ });
    await co.getByRole('button', { name: /کارت به کارت/ }).click();
    const done = page.getByRole('dialog', { name: 'فاکتور ثبت شد' });
    await done.getByRole('button', { name: 'بستن', exact: true }).click();
    await dlg.locator('.w-badge', { hasText: 'پرداختشده' }).waitFor();
    const b = (await server.api('GET', `/api/bills/${open.id}`)).json.bill;
    assert.equal(b.status, 'paid');
    assert.deepEqual(
      b.payments.map((p) => [p.method_id, p.amount]),
      [
        ['cash', 15000],
        ['c2c', 25000],
      ],
    );
    await dlg.getByRole('button', { name: 'بستن' }).click();
    assert.deepEqual(browser.errors, []);
  });

  it('pages through 450 bills 200 at a time and searches once per pause in typing', async () => {
    const version = async () => (await server.api('GET', '/api/state')).json.version;
    const v0 = await version();
    for (let i = 0; i < 450; i++) {
      await server.api('POST', '/api/sales', { items: [{ product_id: 14, qty: 1 }], payments: [{ method_id: 'cash', amount: 30000 }], credit: 0 });
    }
    // The server publishes the sales after their replies; on a busy machine
    // it may still be at it, and a page would re-read its bills for each.
    while ((await version()) < v0 + 450) await sleep(100);
    // A fresh page: the open one is still taking the 450 sales in from its
    // change stream (and its bills page would read them again).
    await page.goto(`${server.url}#/stations`);
    await page.reload();
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    const bills = countRequests(page, '/api/bills');
    await page.goto(`${server.url}#/bills`);
    const rows = page.locator('.bill-row');
    const shown = (n) => page.waitForFunction((k) => document.querySelectorAll('.bill-row').length === k, n);
    await shown(200);
    const more = page.getByRole('button', { name: /نمایش بیشتر/ });
    await more.getByText('۲۵۴').waitFor();
    await more.click();
    await shown(400);
    await more.click();
    await shown(454);
    assert.equal(await more.count(), 0);
    assert.equal(bills.n, 3);

    const search = page.getByLabel('جستجوی فاکتور');
    await search.click();
    await page.keyboard.type('09350001122', { delay: 40 });
    await shown(1);
    await rows.first().getByText('مینا').waitFor();
    assert.equal(bills.n, 4);
    assert.deepEqual(browser.errors, []);
  });

  it('an operator sees no void button', async () => {
    await server.api('PUT', '/api/users/1', { name: 'مدیر', role: 'admin', pin: '1234' });
    await server.api('POST', '/api/users', { name: 'سارا', role: 'operator', pin: '5678' });
    await server.api('PUT', '/api/settings', { security: { require_login: true } });
    await server.login(1, '1234');
    const id = (await server.api('GET', '/api/bills')).json.items[0].id;
    await page.goto(`${server.url}#/bills/${id}`);
    await page.reload();
    await page.getByRole('group', { name: 'کاربران' }).getByRole('button', { name: /سارا/ }).click();
    for (const k of ['۵', '۶', '۷', '۸']) await page.locator('.pin-pad').getByRole('button', { name: k, exact: true }).click();
    await page.getByRole('button', { name: 'ورود' }).click();
    const dlg = page.getByRole('dialog', { name: 'جزئیات فاکتور' });
    await dlg.getByRole('button', { name: 'چاپ' }).waitFor();
    assert.equal(await dlg.getByRole('button', { name: 'ابطال فاکتور' }).count(), 0);
    assert.deepEqual(browser.errors, []);
  });
});
