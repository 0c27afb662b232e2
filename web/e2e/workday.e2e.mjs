// The money screens in a real browser against the real server: a day with
// a session, a counter sale and an expense on the dashboard, the expense
// form, the end of day with a short cash count (closed once, the next day
// open) and the printed day report as a PDF.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { countRequests, layoutFaults, openBrowser, setHidden, shot, sleep, startServer } from './bench.mjs';
import { printedPdf } from './print-capture.mjs';

const fa = (n) => Number(n).toLocaleString('en-US').replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);

describe('workday', () => {
  let server;
  let browser;
  let page;
  let sale = 0;
  let saleId = 0;
  let game = 0;

  before(async () => {
    server = await startServer();
    browser = await openBrowser();
    page = browser.page;
    const { json } = await server.api('POST', '/api/sessions', { station_id: 1 });
    await server.setClockOffset(45 * 60_000);
    const q = (await server.api('GET', `/api/sessions/${json.session.id}/quote`)).json.quote;
    const bill = (await server.api('POST', `/api/sessions/${json.session.id}/checkout`, { payments: [{ method_id: 'cash', amount: q.total }] })).json.bill;
    game = bill.total;
    const items = [{ product_id: 1, qty: 2 }];
    const sq = (await server.api('POST', '/api/sales/quote', { items })).json.quote;
    const sold = (await server.api('POST', '/api/sales', { items, payments: [{ method_id: 'cash', amount: sq.total }] })).json.bill;
    sale = sold.total;
    saleId = sold.id;
    assert.ok(game > 0 && sale > 0);
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  const toast = (text) => page.locator('.toast', { hasText: text });

  it('records an expense whose empty title takes the category', async () => {
    await page.goto(server.url + '#/expenses');
    const form = page.locator('form', { hasText: 'ثبت هزینه جدید' });
    await form.getByRole('radio', { name: 'قبوض' }).click();
    await form.getByLabel('مبلغ').fill('۲۰٬۰۰۰');
    await form.getByRole('button', { name: 'ثبت هزینه' }).dblclick();
    await toast('هزینه ثبت شد').waitFor();
    const row = page.locator('.expense-list tbody tr', { hasText: 'قبوض' });
    await row.waitFor();
    await row.getByText('۲۰,۰۰۰').waitFor();
    const list = (await server.api('GET', '/api/expenses')).json;
    assert.equal(list.items.length, 1, 'a double click records one expense');
    assert.equal(list.items[0].title, 'قبوض');
    assert.equal(list.items[0].category, 'قبوض');
    assert.equal(list.items[0].method_id, 'cash');
    await page.locator('.bar-item', { hasText: 'قبوض' }).waitFor();
    // An empty amount is refused in the page. (The double click's second
    // click may have met the emptied form and said so already: that notice
    // goes first, so the one looked for is this click's.)
    await toast('مبلغ هزینه را وارد کنید').waitFor({ state: 'hidden' });
    await form.getByRole('button', { name: 'ثبت هزینه' }).click();
    await toast('مبلغ هزینه را وارد کنید').waitFor();
    await shot(page, 'expenses');
    assert.equal((await layoutFaults(page)).sideways, false);
  });

  it('deletes an expense after confirmation', async () => {
    await server.api('POST', '/api/expenses', { title: 'تعمیر دسته', category: 'تعمیرات', amount: 5000 });
    await page.getByRole('button', { name: 'بروزرسانی' }).click();
    await page.getByRole('button', { name: 'حذف تعمیر دسته' }).click();
    const dlg = page.getByRole('alertdialog', { name: 'حذف هزینه' });
    await dlg.getByText('هزینه «تعمیر دسته» به مبلغ ۵,۰۰۰ تومان حذف شود؟').waitFor();
    await dlg.getByRole('button', { name: 'بله، انجام بده' }).click();
    await toast('هزینه حذف شد').waitFor();
    await page.locator('.expense-list tbody tr', { hasText: 'تعمیر دسته' }).waitFor({ state: 'detached' });
    assert.equal((await server.api('GET', '/api/expenses')).json.items.length, 1);
  });

  it('shows the day on the dashboard and stops reading it while the tab is hidden', async () => {
    // The page's timers follow a clock the test can move (it runs as usual
    // until moved), so the hidden spell is run through instead of waited out.
    await page.clock.install();
    await page.goto(server.url + '#/today');
    await page.getByRole('heading', { name: /روز کاری #۱/ }).waitFor();
    const tile = (label) => page.locator('.tile', { has: page.locator('.tile-label', { hasText: new RegExp(`^${label}$`) }) });
    await tile('فروش کل امروز').getByText(fa(game + sale)).waitFor();
    await tile('هزینهها').getByText('۲۰,۰۰۰').waitFor();
    await tile('موجودی مورد انتظار صندوق').getByText(fa(game + sale - 20000)).waitFor();
    await page.getByText('الان هیچ میزی فعال نیست').waitFor();
    await page.locator('.ring-card', { hasText: 'ترکیب درآمد امروز' }).locator('svg.ring').waitFor();
    await shot(page, 'today');
    assert.equal((await layoutFaults(page)).sideways, false);

    const reads = countRequests(page, '/api/workday');
    await setHidden(page, true);
    await page.clock.runFor(30_000);
    await sleep(200);
    assert.equal(reads.n, 0, 'no reads while hidden');
    const again = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/workday', { timeout: 5000 });
    await setHidden(page, false);
    await again;
  });

  it('closes the day once with a short count, prints the report and opens the next day', async () => {
    const expected = game + sale - 20000;
    const closes = countRequests(page, '/api/workday/close');
    await page.goto(server.url + '#/workday');
    await page.getByLabel('مبلغ نقدی شمارششده در صندوق').fill(String(expected - 10000));
    await page.getByLabel('موجودی صندوق برای شروع روز بعد').fill('۵۰۰۰۰');
    const cash = page.locator('.sum-block', { hasText: 'صندوق نقدی' });
    await cash.locator('[data-diff="short"]', { hasText: 'کسری صندوق' }).getByText('۱۰,۰۰۰').waitFor();
    await shot(page, 'workday');
    assert.equal((await layoutFaults(page)).sideways, false);

    await page.getByRole('button', { name: 'چاپ گزارش' }).click();
    const { doc } = await printedPdf(browser.context, page, server, 'workday-report');
    assert.match(doc, /گزارش لحظهای روز کاری/);
    assert.match(doc, /کسری صندوق/);

    await page.getByRole('button', { name: 'بستن روز کاری' }).dblclick();
    const confirm = page.getByRole('alertdialog', { name: 'بستن روز کاری' });
    await confirm.waitFor();
    const text = await confirm.locator('p').textContent();
    assert.match(text, new RegExp(`موجودی مورد انتظار: ${fa(expected)}`));
    assert.match(text, new RegExp(`شمارش شده: ${fa(expected - 10000)}`));
    assert.match(text, /کسری صندوق: ۱۰,۰۰۰/);
    await confirm.getByRole('button', { name: 'بستن روز کاری' }).click();
    await toast('روز کاری با موفقیت بسته شد و روز جدید شروع شد 🌙').waitFor();
    const result = page.getByRole('dialog', { name: 'روز کاری بسته شد' });
    await result.getByText('روز کاری #۱ بسته شد').waitFor();
    await result.locator('.pill-red', { hasText: 'کسری' }).waitFor();
    await shot(page, 'workday-closed');
    assert.equal(closes.n, 1, 'one close request');

    const closed = (await server.api('GET', '/api/workdays/1')).json.workday;
    assert.equal(closed.counted_cash, expected - 10000);
    assert.equal(closed.diff, -10000);
    const now = (await server.api('GET', '/api/workday')).json;
    assert.equal(now.workday.id, 2);
    assert.equal(now.workday.opening_cash, 50000);
    assert.equal(now.summary.sales_total, 0);

    await result.getByRole('button', { name: 'بستن' }).click();
    await page.locator('.history tbody tr').first().getByText(fa(game + sale)).first().waitFor();
    await page.getByText(/روز کاری #۲/).waitFor();
    // A close sent for a day that is no longer open changes nothing.
    await assert.rejects(server.api('POST', '/api/workday/close', { workday_id: 1 }), /409/);
  });

  it('asks twice when the drawer was not counted, sends 0 and prints the day when auto print is on', async () => {
    await server.api('PUT', '/api/settings', { print: { auto_print: true } });
    await page.goto(server.url + '#/workday');
    await page.reload();
    await page.getByRole('heading', { name: 'پایان روز', exact: true }).waitFor();
    await page.getByText(/روز کاری #۲/).waitFor();
    await page.getByRole('button', { name: 'بستن روز کاری' }).click();
    const first = page.getByRole('alertdialog', { name: 'مبلغ صندوق شمرده نشده' });
    await first.getByRole('button', { name: 'بله، ببند' }).click();
    const second = page.getByRole('alertdialog', { name: 'بستن روز کاری' });
    await second.getByRole('button', { name: 'بستن روز کاری' }).click();
    await page.getByRole('dialog', { name: 'روز کاری بسته شد' }).waitFor();
    const { doc } = await printedPdf(browser.context, page, server, 'workday-close-report');
    assert.match(doc, /گزارش پایان روز کاری/);
    assert.match(doc, /روز کاری #۲/);
    const w = (await server.api('GET', '/api/workdays/2')).json.workday;
    assert.equal(w.counted_cash, 0);
    assert.equal(w.closed_at > 0, true);
  });

  it('shows the money a void bill of a closed day handed back from the drawer', async () => {
    // The sale was paid on the first day, which is closed by now.
    await server.api('POST', `/api/bills/${saleId}/void`, { reason: 'برگشت کالا' });
    const refunds = (await server.api('GET', `/api/bills/${saleId}`)).json.bill.refunds;
    assert.equal(refunds.length, 1);
    await page.goto(`${server.url}#/bills/${saleId}`);
    const dlg = page.getByRole('dialog', { name: 'جزئیات فاکتور' });
    const block = dlg.getByTestId('bill-refunds');
    await block.getByRole('heading', { name: 'بازگشت وجه' }).waitFor();
    await block.getByText(`-${fa(sale)}`).waitFor();
    await block.getByText('نقدی').waitFor();
    await shot(page, 'bill-refund');
    assert.deepEqual(browser.errors, []);
  });

  it('shows operators the expenses without delete buttons', async () => {
    await server.api('PUT', '/api/users/1', { name: 'مدیر', role: 'admin', pin: '1234' });
    await server.api('POST', '/api/users', { name: 'سارا', role: 'operator', pin: '5678' });
    await server.api('PUT', '/api/settings', { security: { require_login: true } });
    await page.goto(server.url + '#/expenses');
    await page.evaluate(() =>
      fetch('/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ user_id: 2, pin: '5678' }) }),
    );
    await page.reload();
    await page.locator('.expense-list tbody tr', { hasText: 'قبوض' }).waitFor();
    assert.equal(await page.getByRole('button', { name: /^حذف/ }).count(), 0);
  });
});
