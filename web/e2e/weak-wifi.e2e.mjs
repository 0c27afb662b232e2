// The client on a slow, flaky Wi-Fi (Chromium's network emulation) against
// the real server: a sale whose reply is lost is stored once and the
// operator is told; the paid cart does not come back on a reload; every
// buffet tap counts; a floor of sixty stations keeps updating at 256 kbit/s;
// checkout on a phone can be closed. What the server stored is checked,
// not only the screen.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openBrowser, phone, desktop, shot, sleep, startServer } from './bench.mjs';

describe('weak Wi-Fi', () => {
  let server;
  let browser;
  let page;
  let cdp;

  before(async () => {
    server = await startServer();
    browser = await openBrowser();
    page = browser.page;
    cdp = await browser.context.newCDPSession(page);
    await cdp.send('Network.enable');
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  // latency in ms, throughput in kbit/s (both ways).
  const network = (latency, kbit) =>
    cdp.send('Network.emulateNetworkConditions', {
      offline: false,
      latency,
      downloadThroughput: (kbit * 1000) / 8,
      uploadThroughput: (kbit * 1000) / 8,
    });
  const goodNetwork = () => cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const toast = (text) => page.locator('.toast', { hasText: text });
  // The reply to the first request to path is lost: the request reaches the
  // server and is done there, then the connection fails.
  async function loseFirstReply(path) {
    const seen = { n: 0, keys: [] };
    await page.route(`**${path}`, async (route) => {
      seen.n++;
      seen.keys.push(route.request().headers()['idempotency-key'] ?? '');
      if (seen.n === 1) {
        await route.fetch();
        await route.abort('connectionreset');
      } else await route.continue();
    });
    return seen;
  }
  const bills = async () => (await server.api('GET', '/api/bills')).json.items;

  it('stores one bill for a counter sale whose reply was lost, and empties the cart at once', async () => {
    await page.goto(`${server.url}#/sale`);
    await network(800, 1000);
    const lost = await loseFirstReply('/api/sales');
    await page.locator('.prod-tile', { hasText: 'نوشابه' }).click();
    const cart = page.getByRole('complementary', { name: 'سبد خرید' });
    await cart.locator('.cart-line').first().waitFor();
    await cart.getByRole('button', { name: 'پرداخت', exact: true }).click();
    const co = page.getByRole('dialog', { name: 'پرداخت فروش بوفه' });
    await co.waitFor();
    await co.getByRole('button', { name: /نقدی/ }).click();
    // The retry under the same key gets the stored bill and says so.
    await toast('پرداخت ثبت شده بود').waitFor({ timeout: 20000 });
    await page.getByRole('dialog', { name: 'فاکتور ثبت شد' }).waitFor();
    assert.equal(lost.n, 2);
    assert.ok(lost.keys[0].length >= 16, 'the sale carries a key');
    assert.equal(lost.keys[1], lost.keys[0]);
    const stored = await bills();
    assert.equal(stored.length, 1);
    assert.equal(stored[0].total, 25000);
    assert.equal(stored[0].status, 'paid');
    await page.unroute('**/api/sales');

    // Reloaded before the result is closed: the cart is empty.
    await goodNetwork();
    await page.reload();
    await cart.getByText('سبد خالی است').waitFor();
    assert.equal((await bills()).length, 1);
  });

  it('shows the change to hand back after paying', async () => {
    await page.goto(`${server.url}#/sale`);
    await page.locator('.prod-tile', { hasText: 'نوشابه' }).click();
    const cart = page.getByRole('complementary', { name: 'سبد خرید' });
    await cart.getByRole('button', { name: 'پرداخت', exact: true }).click();
    const co = page.getByRole('dialog', { name: 'پرداخت فروش بوفه' });
    await co.getByLabel(/مبلغ دریافتی نقدی/).fill('۳۴۰۰۰');
    await co.getByRole('button', { name: /نقدی/ }).click();
    const done = page.getByRole('dialog', { name: 'فاکتور ثبت شد' });
    await done.getByTestId('hand-back').filter({ hasText: '۹,۰۰۰' }).waitFor();
    await done.getByRole('button', { name: 'بستن', exact: true }).click();
    await done.waitFor({ state: 'detached' });
  });

  it('counts five quick taps on a buffet item at 2000 ms latency as five units', async () => {
    const st = (await server.api('GET', '/api/stations')).json.items[0];
    const s = (await server.api('POST', '/api/sessions', { station_id: st.id })).json.session;
    await page.goto(server.url);
    await page.locator('.station', { hasText: st.name }).locator('.station-open').click();
    const drawer = page.getByRole('dialog', { name: st.name });
    await drawer.waitFor();
    await drawer.getByRole('button', { name: 'افزودن', exact: true }).click();
    await network(2000, 1000);
    const tile = drawer.locator('.prod-tile', { hasText: 'نوشابه' });
    for (let i = 0; i < 5; i++) {
      await tile.click();
      await sleep(150);
    }
    // Shown at once: five units, pending, or already on the session when a
    // busy machine spaced the taps past the drawer's pause and the first
    // ones came back by the change stream meanwhile.
    await page.waitForFunction(
      () => {
        const digits = (t) => Number((t ?? '').replace(/[^۰-۹]/g, '').replace(/[۰-۹]/g, (c) => '۰۱۲۳۴۵۶۷۸۹'.indexOf(c)));
        const pending = [...document.querySelectorAll('[data-testid=pending-item] .chip')].map((e) => digits(e.textContent));
        const shown = [...document.querySelectorAll('.item-row:not(.pending)')]
          .filter((r) => r.textContent.includes('نوشابه'))
          .map((r) => digits(r.querySelector('.qty')?.textContent));
        return [...pending, ...shown].reduce((a, n) => a + n, 0) === 5;
      },
      null,
      { timeout: 1000 },
    );
    await drawer.locator('.item-row', { hasText: 'نوشابه' }).locator('.qty', { hasText: '۵' }).waitFor({ timeout: 20000 });
    await goodNetwork();
    const items = (await server.api('GET', `/api/sessions/${s.id}`)).json.session.items;
    assert.deepEqual(
      items.map((i) => [i.name, i.qty]),
      [['نوشابه', 5]],
    );
    await drawer.getByRole('button', { name: 'بستن' }).first().click();
  });

  it('closes checkout on a phone: everything in reach, and Back closes it', async () => {
    const st = (await server.api('GET', '/api/state')).json.stations.find((x) => x.session);
    await page.setViewportSize(phone);
    await page.goto(server.url);
    await page.locator('.station', { hasText: st.name }).locator('.station-open').click();
    const drawer = page.getByRole('dialog', { name: st.name });
    await drawer.getByRole('button', { name: /تسویه/ }).first().click();
    const co = page.getByRole('dialog', { name: /تسویه حساب/ });
    await co.locator('.co-due').waitFor();
    await page.screenshot({ path: `${process.env.ZARVO_SCREENS || new URL('../../build/screens', import.meta.url).pathname}/checkout-phone-top-390x844.png` });
    const inView = async (loc) => {
      const b = await loc.boundingBox();
      return b !== null && b.y >= 0 && b.y + b.height <= phone.height;
    };
    assert.ok(await inView(co.getByRole('button', { name: 'بستن', exact: true })), 'the close button is on the screen');
    assert.ok(await inView(co.getByRole('button', { name: 'انصراف و بستن' })), 'the cancel button is on the screen');
    // Scrolled to the bottom, the head stays.
    await co.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: `${process.env.ZARVO_SCREENS || new URL('../../build/screens', import.meta.url).pathname}/checkout-phone-bottom-390x844.png` });
    assert.ok(await inView(co.getByRole('button', { name: 'بستن', exact: true })), 'the close button stays after scrolling');
    await page.goBack();
    await co.waitFor({ state: 'detached' });
    // The page stayed where it was.
    assert.equal(new URL(page.url()).hash || '#/', '#/');
    await page.setViewportSize(desktop);
  });

  it('keeps typed input: Escape goes to the customer picker first, then asks before the dialog is closed', async () => {
    await page.goto(server.url);
    const free = (await server.api('GET', '/api/state')).json.stations.find((x) => !x.session);
    await page.locator('.station', { hasText: free.name }).locator('.station-open').click();
    const dlg = page.getByRole('dialog', { name: 'شروع بازی' });
    await dlg.waitFor();
    const search = dlg.getByRole('searchbox', { name: 'مشتری' });
    await search.fill('۰۹۱۲');
    await search.press('Escape');
    assert.equal(await dlg.isVisible(), true, 'the picker took the first Escape');
    await search.press('Escape');
    const ask = page.getByRole('alertdialog', { name: 'بستن' });
    await ask.waitFor();
    await ask.getByRole('button', { name: 'انصراف' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(await search.inputValue(), '۰۹۱۲');
    // A click on the backdrop does not throw the input away either.
    await page.mouse.click(5, 5);
    assert.equal(await dlg.isVisible(), true);
    await dlg.getByRole('button', { name: 'انصراف', exact: true }).click();
    await ask.getByRole('button', { name: 'بله، بسته شود' }).click();
    await dlg.waitFor({ state: 'detached' });
    assert.ok(!(await server.api('GET', '/api/state')).json.stations.find((x) => x.id === free.id).session);
  });

  it('keeps a floor of sixty stations updating at 256 kbit/s', async () => {
    const have = (await server.api('GET', '/api/stations')).json.items.length;
    for (let i = have; i < 60; i++) {
      await server.api('POST', '/api/stations', { name: `میز ${i + 1}`, kind: 'pc', tariff_id: 1, sort: i + 1, active: true });
    }
    const st = (await server.api('GET', '/api/state')).json;
    for (const s of st.stations) {
      if (s.session) continue;
      const r = await server.api('POST', '/api/sessions', { station_id: s.id });
      await server.api('POST', `/api/sessions/${r.json.session.id}/items`, { items: [{ product_id: 2, qty: 1 }] });
    }
    const size = (await fetch(`${server.url}api/state`).then((r) => r.text())).length;
    // Polls every 2 s: one answer takes longer than that to arrive.
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 2 } });
    const poll = 2000;
    const transfer = (size * 8) / 256 + 500;
    await page.goto(server.url);
    await page.locator('.station.busy').nth(59).waitFor();
    await network(500, 256);
    const target = (await server.api('GET', '/api/state')).json.stations.at(-1);
    await server.api('POST', `/api/sessions/${target.session.id}/cancel`, { reason: 'آزمایش' });
    const t0 = Date.now();
    await page.locator('.station', { hasText: target.name }).locator('.station-status.free').waitFor({ timeout: 30000 });
    const took = Date.now() - t0;
    console.log(`# floor of 60 (${Math.round(size / 1024)} KB a state, polled every 2 s) at 256 kbit/s: a cancelled session left the floor after ${took} ms`);
    // The answer out at the change, then two polls.
    assert.ok(took < transfer + 2 * (poll + transfer) + 1000, `${took} ms (one answer ${Math.round(transfer)} ms)`);
    await goodNetwork();
    assert.deepEqual(browser.errors, []);
  });
});
