// Checkout from the floor in a real browser against the real server: a
// session settled with cash and wallet, the receipt rendered on each paper,
// quick payment with change, and a refusal that leaves the session running.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { countRequests, layoutFaults, openBrowser, screensDir, shot, sleep, startServer } from './bench.mjs';

describe('checkout', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await openBrowser();
    page = browser.page;
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 2, shop_name: 'گیم‌نت <تست>', phone: '021-5555', address: 'خیابان آزادی' } });
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  const card = (name) => page.locator('.station', { has: page.locator('.station-name', { hasText: new RegExp(`^${name}$`) }) });
  const toast = (text) => page.locator('.toast', { hasText: text });
  const checkoutDlg = () => page.locator('.co-dialog');
  const dueShown = async () => Number(await checkoutDlg().locator('[data-due]').getAttribute('data-due'));

  // The receipt frame's document as printed, rendered to PDF (and to PNG
  // when pdftoppm is there) on its paper.
  async function printToPdf(paper) {
    await page.waitForFunction(() => document.querySelector('iframe[aria-hidden="true"]')?.contentDocument?.querySelector('.rc'));
    const html = await page.evaluate(() => document.querySelector('iframe[aria-hidden="true"]').contentDocument.documentElement.outerHTML);
    const p = await browser.context.newPage();
    try {
      await p.goto(server.url + 'api/health');
      await p.setContent(html, { waitUntil: 'load' });
      await p.evaluate(() => document.fonts.ready);
      mkdirSync(screensDir, { recursive: true });
      const file = join(screensDir, `receipt-${paper}.pdf`);
      await p.pdf({ path: file, preferCSSPageSize: true, printBackground: true });
      if (existsSync('/usr/bin/pdftoppm')) execFileSync('/usr/bin/pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', file, file.replace(/\.pdf$/, '')]);
      else {
        // The frame as the printer gets it, at the paper's width.
        await p.setViewportSize({ width: { '80mm': 302, '58mm': 219, A4: 794 }[paper], height: 600 });
        await p.screenshot({ path: file.replace(/\.pdf$/, '.png'), fullPage: true });
      }
      return p.evaluate(() => document.body.innerText);
    } finally {
      await p.close();
    }
  }

  it('settles a session between cash and wallet, with one request for a double click, and prints it', async () => {
    const { json } = await server.api('POST', '/api/customers', { name: 'مینا', phone: '09351112233' });
    await server.api('POST', `/api/customers/${json.customer.id}/wallet`, { amount: 50000, method_id: 'cash' });
    await page.goto(server.url);

    await card('PS5 ۱').locator('.station-open').click();
    const dlg = page.getByRole('dialog', { name: 'شروع بازی' });
    await dlg.getByRole('searchbox', { name: 'مشتری' }).fill('۰۹۳۵۱۱۱۲۲۳۳');
    await dlg.locator('.cust-list').getByText('مینا').click();
    await dlg.getByRole('button', { name: 'شروع بازی' }).click();
    await dlg.waitFor({ state: 'detached' });
    // The card names the customer, with the phone in Persian digits.
    await card('PS5 ۱').locator('.chip', { hasText: 'مینا' }).getByText('۰۹۳۵۱۱۱۲۲۳۳').waitFor();

    await card('PS5 ۱').locator('.station-open').click();
    const drawer = page.getByRole('dialog', { name: 'PS5 ۱' });
    await drawer.getByRole('button', { name: 'افزودن', exact: true }).click();
    await drawer.locator('.prod-tile', { hasText: 'نوشابه' }).click();
    await toast('«نوشابه» افزوده شد').waitFor();
    await drawer.locator('.prod-tile', { hasText: 'آب معدنی' }).click();
    await drawer.locator('.item-row').nth(1).waitFor();
    await drawer.getByRole('button', { name: 'توقف موقت' }).click();
    await drawer.getByRole('button', { name: 'ادامه بازی' }).click();
    await toast('بازی ادامه یافت').waitFor();
    await drawer.getByRole('button', { name: 'انتقال میز' }).click();
    await drawer.getByRole('button', { name: 'PS5 ۲', exact: true }).click();
    await toast('بازی منتقل شد').waitFor();
    const moved = page.getByRole('dialog', { name: 'PS5 ۲' });
    await moved.locator('.seg-row').nth(2).waitFor();
    // Forty minutes of play.
    await server.setClockOffset(40 * 60_000);
    await sleep(2500);

    await moved.getByRole('button', { name: 'تسویه حساب و پایان بازی' }).click();
    const co = checkoutDlg();
    await co.getByRole('heading', { name: 'تسویه حساب — PS5 ۲' }).waitFor();
    await co.getByText('جمع کل').waitFor();
    await co.locator('.co-row', { hasText: 'نوشابه' }).waitFor();
    const due = await dueShown();
    assert.ok(due > 20000, `due ${due}`);
    await shot(page, 'checkout-session');

    // The price stays that of the opening instant while the operator waits.
    await server.setClockOffset(50 * 60_000);
    await co.getByRole('button', { name: 'پرداخت ترکیبی' }).click();
    // The wallet field stops at the balance.
    await co.getByRole('textbox', { name: 'کیف پول' }).fill('90000');
    assert.equal(await co.getByRole('textbox', { name: 'کیف پول' }).inputValue(), '۵۰,۰۰۰');
    await co.getByRole('textbox', { name: 'کیف پول' }).fill('۲۰۰۰۰');
    await co.getByRole('button', { name: 'باقیمانده نقدی' }).click();
    await co.getByText('مبلغ کامل شد ✓').waitFor();
    await co.getByRole('textbox', { name: 'مبلغ دریافتی نقدی از مشتری' }).fill(String(due - 20000 + 5000));
    await co.getByText(/باقی پول: ۵٬?,?۰۰۰/).waitFor();
    await shot(page, 'checkout-split');
    const posts = countRequests(page, `/api/sessions/${(await server.api('GET', '/api/state')).json.stations.find((s) => s.id === 2).session.id}/checkout`);
    await co.getByRole('button', { name: 'ثبت پرداخت' }).dblclick();
    await co.getByRole('heading', { name: 'فاکتور ثبت شد' }).waitFor();
    await co.getByText('تسویه کامل').waitFor();
    await toast('پرداخت با موفقیت ثبت شد').waitFor();
    assert.equal(posts.n, 1);
    await shot(page, 'checkout-result');

    const bills = (await server.api('GET', '/api/bills')).json.items;
    const bill = (await server.api('GET', `/api/bills/${bills[0].id}`)).json.bill;
    assert.equal(bill.total, due, 'the amount shown is the amount billed');
    assert.equal(bill.status, 'paid');
    assert.deepEqual(
      bill.payments.map((p) => [p.method_id, p.amount]).sort(),
      [
        ['cash', due - 20000],
        ['wallet', 20000],
      ],
    );
    assert.equal((await server.api('GET', `/api/customers/${json.customer.id}`)).json.customer.wallet, 30000);

    await co.getByRole('button', { name: 'چاپ فاکتور' }).click();
    const text = await printToPdf('80mm');
    for (const want of ['گیم‌نت <تست>', 'تلفن: 021-5555', 'PS5 ۲', 'مینا', 'نوشابه', 'مبلغ کل', 'ممنون از حضورتان', 'زاروو']) assert.ok(text.includes(want), `receipt lacks ${want}:\n${text}`);
    await co.getByRole('button', { name: 'بستن', exact: true }).click();
    await co.waitFor({ state: 'detached' });
    await card('PS5 ۲').getByText('شروع بازی').waitFor();
    await server.setClockOffset(0);
    assert.deepEqual(browser.errors, []);
  });

  it('pays in one tap with change for cash on 58 mm paper, and puts an unpaid bill on A4', async () => {
    for (const [paper, station] of [
      ['58mm', 'PS5 ۳'],
      ['A4', 'PS4 ۱'],
    ]) {
      await server.api('PUT', '/api/settings', { print: { paper } });
      const st = (await server.api('GET', '/api/state')).json.stations.find((s) => s.name === station);
      const { json } = await server.api('POST', '/api/sessions', { station_id: st.id, started_at: Date.now() - 75 * 60_000 });
      await server.api('POST', `/api/sessions/${json.session.id}/items`, { items: [{ product_id: 1, qty: 3 }, { name: 'شارژ دسته', unit_price: 5000, qty: 1 }] });
      await page.goto(server.url);
      await card(station).locator('.station-open').click();
      await page.getByRole('dialog', { name: station }).getByRole('button', { name: 'تسویه حساب و پایان بازی' }).click();
      const co = checkoutDlg();
      await co.getByText('جمع کل').waitFor();
      const due = await dueShown();
      if (paper === '58mm') {
        await co.getByRole('textbox', { name: 'مبلغ دریافتی نقدی (برای محاسبه باقی پول)' }).fill(String(due + 15000));
        await co.getByText(/باقی پول: ۱۵/).waitFor();
        await co.getByRole('textbox', { name: 'مبلغ دریافتی نقدی (برای محاسبه باقی پول)' }).fill(String(due - 1000));
        await co.getByText(/کسری: ۱/).waitFor();
        await shot(page, 'checkout-quick');
        await co.locator('.co-method', { hasText: 'نقدی' }).click();
        await co.getByText('تسویه کامل').waitFor();
      } else {
        await co.getByRole('button', { name: 'درصد' }).click();
        await co.getByRole('textbox', { name: 'تخفیف دستی' }).fill('10');
        await co.getByText('معادل').waitFor();
        await co.locator('.co-row', { hasText: 'تخفیف دستی' }).waitFor();
        assert.ok((await dueShown()) < due);
        await co.locator('.co-method', { hasText: 'پرداخت بعداً' }).click();
        await co.getByText('پرداختنشده (باز)').waitFor();
        await toast('فاکتور ثبت شد (مانده پرداختنشده)').waitFor();
      }
      await co.getByRole('button', { name: 'چاپ فاکتور' }).click();
      const text = await printToPdf(paper);
      assert.ok(text.includes('شارژ دسته'), text);
      if (paper === 'A4') assert.ok(text.includes('مانده پرداختنشده'), text);
      await co.getByRole('button', { name: 'بستن', exact: true }).click();
    }
    await server.api('PUT', '/api/settings', { print: { paper: '80mm' } });
  });

  it('prints at once and closes without the result view when automatic printing is on', async () => {
    await server.api('PUT', '/api/settings', { print: { auto_print: true } });
    try {
      const st = (await server.api('GET', '/api/state')).json.stations.find((s) => s.name === 'PC ۱');
      const { json } = await server.api('POST', '/api/sessions', { station_id: st.id, started_at: Date.now() - 20 * 60_000 });
      await page.goto(server.url);
      await card('PC ۱').locator('.station-open').click();
      await page.getByRole('dialog', { name: 'PC ۱' }).getByRole('button', { name: 'تسویه حساب و پایان بازی' }).click();
      const co = checkoutDlg();
      await co.getByText('جمع کل').waitFor();
      await co.locator('.co-method', { hasText: 'نقدی' }).click();
      await toast('پرداخت با موفقیت ثبت شد').waitFor();
      await co.waitFor({ state: 'detached' });
      await page.waitForFunction(() => document.querySelector('iframe[aria-hidden="true"]')?.contentDocument?.querySelector('.rc'));
      assert.equal((await server.api('GET', `/api/sessions/${json.session.id}`)).json.session.status, 'closed');
    } finally {
      await server.api('PUT', '/api/settings', { print: { auto_print: false } });
    }
  });

  it('shows the server refusal and leaves the session running', async () => {
    const { json: c } = await server.api('POST', '/api/customers', { name: 'آرش', phone: '09121110000' });
    const { json } = await server.api('POST', '/api/sessions', { station_id: 6, customer_id: c.customer.id, started_at: Date.now() - 30 * 60_000 });
    // A page that has not heard of the change (its change stream is down):
    // with the stream the switched-off method would leave the dialog.
    await page.route('**/api/events', (r) => r.fulfill({ status: 503, body: '' }));
    await page.goto(server.url);
    await card('PS4 ۲').locator('.station-open').click();
    await page.getByRole('dialog', { name: 'PS4 ۲' }).getByRole('button', { name: 'تسویه حساب و پایان بازی' }).click();
    const co = checkoutDlg();
    await co.getByText('جمع کل').waitFor();
    // Credit is switched off elsewhere while the dialog is open.
    await server.api('PUT', '/api/settings', { payment: { allow_credit: false } });
    try {
      await co.locator('.co-method', { hasText: 'نسیه' }).click();
      await toast('ثبت نسیه در تنظیمات غیرفعال است').waitFor();
      assert.ok(await co.getByRole('heading', { name: /تسویه حساب/ }).isVisible());
      const s = (await server.api('GET', `/api/sessions/${json.session.id}`)).json.session;
      assert.equal(s.status, 'active');
      assert.equal((await server.api('GET', '/api/bills')).json.items.filter((b) => b.session_id === json.session.id).length, 0);

      // Credit without a customer is stopped in the browser and the picker opens.
      await co.getByRole('button', { name: 'تغییر' }).click();
      await co.getByRole('button', { name: 'حذف مشتری' }).click();
      await co.getByRole('button', { name: /انتخاب مشتری/ }).waitFor();
      assert.equal((await server.api('GET', `/api/sessions/${json.session.id}`)).json.session.customer, null);
      await server.api('PUT', '/api/settings', { payment: { allow_credit: true } });
      const posts = countRequests(page, `/api/sessions/${json.session.id}/checkout`);
      await co.locator('.co-method', { hasText: 'نسیه' }).click();
      await toast('برای ثبت نسیه ابتدا مشتری را انتخاب کنید').waitFor();
      await co.getByRole('searchbox', { name: 'مشتری' }).waitFor();
      assert.equal(posts.n, 0);
      assert.deepEqual(await layoutFaults(page).then((f) => f.sideways), false);
      // Escape closes the checkout only; the drawer under it stays, and
      // Tab stays inside the checkout meanwhile.
      await co.getByRole('button', { name: 'انصراف', exact: true }).click();
      await co.getByRole('button', { name: /انتخاب مشتری/ }).waitFor();
      for (let i = 0; i < 12; i++) await page.keyboard.press('Tab');
      assert.ok(await co.evaluate((el) => el.contains(document.activeElement)));
      await page.keyboard.press('Escape');
      await co.waitFor({ state: 'detached' });
      await page.getByRole('dialog', { name: 'PS4 ۲' }).waitFor();
    } finally {
      await server.api('PUT', '/api/settings', { payment: { allow_credit: true } });
      await page.unroute('**/api/events');
    }
    assert.deepEqual(browser.errors, []);
  });
});
