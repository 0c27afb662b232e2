// The reports page in a real browser against the real server: a range with
// data in every tab, a CSV download, the A4 financial report as a PDF and
// a custom range of Jalali days.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import * as jalaali from 'jalaali-js';
import { desktop, layoutFaults, openBrowser, phone, screensDir, shot, startServer } from './bench.mjs';
import { printedPdf } from './print-capture.mjs';

const faDigits = (s) => String(s).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const fa = (n) => faDigits(Number(n).toLocaleString('en-US'));

describe('reports', () => {
  let server;
  let browser;
  let page;
  let total = 0;

  before(async () => {
    server = await startServer();
    browser = await openBrowser();
    page = browser.page;
    const { json } = await server.api('POST', '/api/sessions', { station_id: 2, phone: '09125550000', name: 'سارا' });
    await server.api('POST', `/api/sessions/${json.session.id}/items`, { items: [{ product_id: 1, qty: 3 }] });
    await server.setClockOffset(70 * 60_000);
    const q = (await server.api('GET', `/api/sessions/${json.session.id}/quote`)).json.quote;
    total += (await server.api('POST', `/api/sessions/${json.session.id}/checkout`, { payments: [{ method_id: 'cash', amount: q.total }] })).json.bill.total;
    const items = [{ product_id: 2, qty: 1 }];
    const sq = (await server.api('POST', '/api/sales/quote', { items })).json.quote;
    total += (await server.api('POST', '/api/sales', { items, payments: [{ method_id: 'cash', amount: sq.total }] })).json.bill.total;
    await server.api('POST', '/api/expenses', { title: 'اینترنت ماه', category: 'اینترنت', amount: 30000 });
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  it('shows the month in every tab', async () => {
    await page.goto(server.url + '#/reports');
    const tile = (label) => page.locator('.tile', { has: page.locator('.tile-label', { hasText: new RegExp(`^${label}$`) }) });
    await tile('فروش کل').getByText(fa(total)).waitFor();
    await tile('هزینهها').getByText('۳۰,۰۰۰').waitFor();
    await page.locator('.chart-card', { hasText: 'فروش روزانه' }).locator('canvas').waitFor();
    await page.locator('.chart-card', { hasText: 'دریافتی و هزینهها' }).locator('canvas').waitFor();
    assert.equal(await page.locator('.tab.on', { hasText: 'این ماه' }).count(), 1);
    await shot(page, 'reports-overview');
    // The chart itself at both sizes (the scroll position differs per layout).
    for (const size of [desktop, phone]) {
      await page.setViewportSize(size);
      await page.locator('.chart-card', { hasText: 'فروش روزانه' }).scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(screensDir, `reports-chart-${size.width}x${size.height}.png`) });
    }
    await page.setViewportSize(desktop);
    assert.equal((await layoutFaults(page)).sideways, false);

    await page.getByRole('tab', { name: 'ایستگاهها و ساعات' }).click();
    const st = page.locator('.station-table tbody tr');
    await st.first().getByText('PS5 ۲').waitFor();
    assert.ok((await st.count()) >= 8, 'every station is listed');
    await page.locator('.heat .heat-day').first().getByText('شنبه', { exact: true }).waitFor();
    assert.ok((await page.locator('.heat .cell > i').count()) > 0);
    await shot(page, 'reports-stations');

    await page.getByRole('tab', { name: 'بوفه و خدمات' }).click();
    await page.locator('.product-table tbody tr').first().waitFor();
    assert.equal(await page.locator('.product-table tbody tr').count(), 2);
    await shot(page, 'reports-buffet');

    await page.getByRole('tab', { name: 'مشتریان' }).click();
    await page.locator('.customer-table tbody tr', { hasText: 'سارا' }).getByText('09125550000').waitFor();
    await shot(page, 'reports-customers');
    assert.equal((await layoutFaults(page)).sideways, false);
  });

  it('downloads the bills as CSV with a byte-order mark', async () => {
    // The button opens a new tab; chromium hands the file to the opener.
    const [popup, dl] = await Promise.all([
      browser.context.waitForEvent('page'),
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'فاکتورها', exact: true }).click(),
    ]);
    assert.ok(popup);
    assert.match(dl.suggestedFilename(), /^zarvo-bills-\d{8}\.csv$/);
    const bytes = readFileSync(await dl.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = bytes.toString('utf8').slice(1).trim().split('\n');
    assert.equal(lines.length, 3, 'the header and two bills');
  });

  it('prints the A4 financial report', async () => {
    await page.getByRole('button', { name: 'چاپ A4' }).click();
    const { doc } = await printedPdf(browser.context, page, server, 'reports-a4');
    assert.match(doc, /گزارش مالی/);
    assert.match(doc, /مشتریان برتر/);
    assert.doesNotMatch(doc, /صندوق نقدی/);
  });

  it('reads a custom range of Jalali days', async () => {
    const seen = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname === '/api/reports') seen.push({ from: Number(u.searchParams.get('from')), to: Number(u.searchParams.get('to')) });
    });
    const now = new Date(Date.now() + 70 * 60_000);
    const t = jalaali.toJalaali(now);
    // The previous month of this year (or of last year in Farvardin): no data.
    const py = t.jm === 1 ? t.jy - 1 : t.jy;
    const pm = t.jm === 1 ? 12 : t.jm - 1;
    await page.getByRole('button', { name: 'دلخواه' }).click();
    const from = page.locator('fieldset', { hasText: 'از' });
    const to = page.locator('fieldset', { hasText: 'تا' });
    await from.getByLabel('از سال').selectOption(String(py));
    await from.getByLabel('از ماه').selectOption(String(pm));
    await from.getByLabel('از روز').selectOption('2');
    await to.getByLabel('تا سال').selectOption(String(py));
    await to.getByLabel('تا ماه').selectOption(String(pm));
    await to.getByLabel('تا روز').selectOption('10');
    await page.locator('.range-text', { hasText: `${faDigits(py)}/${faDigits(String(pm).padStart(2, '0'))}/۰۲ تا` }).waitFor();
    await page.getByRole('tab', { name: 'ایستگاهها و ساعات' }).click();
    await page.getByText('هنوز بازی ثبت نشده').waitFor();
    const last = seen.at(-1);
    const g1 = jalaali.toGregorian(py, pm, 2);
    const g2 = jalaali.toGregorian(py, pm, 11);
    // Local midnight in Tehran (+03:30, no summer time).
    const tehran = (g) => Date.UTC(g.gy, g.gm - 1, g.gd) - 3.5 * 3600_000;
    assert.equal(last.from, tehran(g1));
    assert.equal(last.to, tehran(g2) - 1);
    await shot(page, 'reports-custom');
  });
});
