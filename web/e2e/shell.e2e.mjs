// The operator client in a real browser against the real server, with
// login not required (anyone on the machine works as administrator).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { countRequests, layoutFaults, openBrowser, setHidden, shot, sleep, startServer } from './bench.mjs';

const connection = 'ارتباط با سرور برقرار نشد. آیا برنامه زاروو در حال اجراست؟';
const toAscii = (s) => s.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x06f0));

describe('client shell', () => {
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

  it('shows the splash, then the failure with a retry, then the floor', async () => {
    // The bootstrap held back: the splash with its spinner.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/api/bootstrap', async (route) => {
      await held;
      await route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"خطای سرور: disk I/O error"}' });
    });
    await page.goto(server.url);
    await page.getByRole('progressbar').waitFor();
    assert.equal(await page.locator('html').getAttribute('dir'), 'rtl');
    assert.equal(await page.locator('html').getAttribute('lang'), 'fa');
    assert.equal(await page.title(), 'زاروو | مدیریت گیمنت');
    await shot(page, 'splash');
    release();
    await page.getByText('خطای سرور: disk I/O error').waitFor();
    await shot(page, 'splash-error');
    await page.unroute('**/api/bootstrap');
    await page.getByRole('button', { name: 'تلاش دوباره' }).click();
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    assert.deepEqual(browser.errors, []);
  });

  // A cold load each time (the browser's cache emptied); the best of three
  // counts, so that one stall of a busy machine does not decide.
  it('paints the first screen in under a second', async () => {
    const cdp = await browser.context.newCDPSession(page);
    const runs = [];
    for (let i = 0; i < 3; i++) {
      await cdp.send('Network.clearBrowserCache');
      await page.goto('about:blank');
      await page.goto(server.url);
      await page.getByRole('heading', { name: 'میزها' }).waitFor();
      runs.push(
        await page.evaluate(() => ({
          fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? Infinity,
          floor: performance.now(),
        })),
      );
    }
    await cdp.detach();
    const best = runs.reduce((a, b) => (b.fcp < a.fcp ? b : a));
    const all = runs.map((r) => r.fcp.toFixed(0)).join(', ');
    console.log(`# first contentful paint ${best.fcp.toFixed(0)} ms (cold loads: ${all} ms); floor drawn by ${best.floor.toFixed(0)} ms`);
    assert.ok(best.fcp < 1000, `first paint took ${all} ms`);
    await shot(page, 'floor');
  });

  it('shows the top bar from the live state and the stations of the floor', async () => {
    await page.goto(server.url);
    const busy = page.locator('.stat', { hasText: 'میز فعال' });
    await busy.getByText('۰ / ۸').waitFor();
    await page.locator('.stat', { hasText: 'فروش امروز (تومان)' }).waitFor();
    await page.locator('.stat', { hasText: 'درآمد هر دقیقه' }).waitFor();
    assert.equal(await page.locator('.station').count(), 8);
  });

  it('navigates by the sidebar and the location hash, settings included for the administrator', async () => {
    await page.goto(server.url);
    const nav = page.getByRole('navigation', { name: 'بخشها' });
    const labels = await nav.getByRole('link').allTextContents();
    assert.deepEqual(labels, [
      'میزها',
      'رزروها',
      'داشبورد امروز',
      'فروش بوفه',
      'مشتریان',
      'نسیهها',
      'فاکتورها',
      'انبار بوفه',
      'هزینهها',
      'پایان روز',
      'گزارشات',
      'تنظیمات',
    ]);
    await nav.getByRole('link', { name: 'مشتریان' }).click();
    await page.getByRole('heading', { name: 'مشتریان' }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/customers');
    assert.equal(await nav.getByRole('link', { name: 'مشتریان' }).getAttribute('aria-current'), 'page');
    await page.goto(server.url + '#/settings');
    await page.getByRole('heading', { name: 'تنظیمات' }).waitFor();
    await page.goto(server.url + '#/nowhere');
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    // Every control of the frame is reachable with the keyboard.
    await page.goto(server.url + '#/stations');
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    let reached = false;
    for (let i = 0; i < 30 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => document.activeElement?.textContent?.includes('گزارشات') ?? false);
    }
    assert.ok(reached, 'the reports link was not reached with Tab');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'گزارشات' }).waitFor();
  });

  it('opens the menu as a drawer on a phone, keeps focus inside and closes on Escape', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await page.goto(server.url + '#/stations');
    assert.equal(await page.locator('.sidebar').isVisible(), false);
    await page.getByRole('button', { name: 'منو' }).click();
    const drawer = page.getByRole('dialog', { name: 'منو' });
    await drawer.waitFor();
    await shot(page, 'drawer');
    await page.setViewportSize({ width: 360, height: 740 });
    for (let i = 0; i < 15; i++) await page.keyboard.press('Tab');
    assert.ok(await drawer.evaluate((d) => d.contains(document.activeElement)), 'focus left the drawer');
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    // Touch targets of the frame are at least 44 px tall, and nothing
    // overflows the narrow screen sideways.
    assert.deepEqual(await layoutFaults(page), { small: [], sideways: false });
    await page.setViewportSize({ width: 1366, height: 768 });
  });

  it('follows a server clock five minutes ahead in the top-bar clock and the running timers', async () => {
    await server.api('POST', '/api/sessions', { station_id: 1 });
    await server.setClockOffset(5 * 60_000);
    // No poll in the middle: the ticking alone is watched below.
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 30 } });
    try {
      await page.goto(server.url);
      const timer = page.locator('.station.busy .timer');
      await timer.waitFor();
      // Played five minutes by the server's clock, counting on.
      assert.match(toAscii(await timer.textContent()), /^0:0[56]:\d\d$/);
      const shown = toAscii(await page.getByTestId('clock').textContent());
      const want = await page.evaluate(() => {
        const d = new Date(Date.now() + 5 * 60_000);
        return d.getHours() * 60 + d.getMinutes();
      });
      const [h, m] = shown.split(':').map(Number);
      const diff = Math.abs(h * 60 + m - want);
      assert.ok(diff <= 1 || diff >= 24 * 60 - 1, `clock shows ${shown}, browser time + 5 min is minute ${want} of the day`);
      await page.locator('.stat', { hasText: 'میز فعال' }).getByText('۱ / ۸').waitFor();
      // Each second changes the live texts (timer, amounts) and the clock and nothing else.
      const changes = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const elsewhere = [];
            let timerTicks = 0;
            const timer = document.querySelector('.station.busy .timer');
            const mo = new MutationObserver((records) => {
              for (const r of records) {
                const el = r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target;
                if (timer.contains(el)) timerTicks++;
                // The other live figures (estimated amounts) follow the clock too.
                else if (!el.closest('.clock, .live')) elsewhere.push(`${r.type} ${el.className || el.tagName}`);
              }
            });
            mo.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
            setTimeout(() => {
              mo.disconnect();
              resolve({ elsewhere, timerTicks });
            }, 3500);
          }),
      );
      assert.deepEqual(changes.elsewhere, []);
      assert.ok(changes.timerTicks >= 2, `timer changed ${changes.timerTicks} times in 3.5 s`);
      await shot(page, 'floor-busy');
    } finally {
      await server.setClockOffset(0);
      await server.api('PUT', '/api/settings', { general: {} });
    }
  });

  it('stops polling while the tab is hidden and resumes when it shows again', async () => {
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 1 } });
    // Without the change stream the page polls at the set period.
    await page.route('**/api/events', (r) => r.fulfill({ status: 503, body: '' }));
    // The page's timers follow a clock the test can move (it runs as usual
    // until moved), so the hidden spell is run through instead of waited out.
    await page.clock.install();
    await page.goto(server.url);
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    const states = countRequests(page, '/api/state');
    await sleep(4500);
    // Every two seconds when asked for one (four seconds would give one).
    assert.ok(states.n >= 2 && states.n <= 3, `visible: ${states.n} requests in 4.5 s`);
    await setHidden(page, true);
    states.n = 0;
    await page.clock.runFor(10_000);
    await sleep(200);
    assert.equal(states.n, 0, 'requests while hidden');
    const again = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/state', { timeout: 2500 });
    await setHidden(page, false);
    await again;
    await page.unroute('**/api/events');
    await server.api('PUT', '/api/settings', { general: {} });
  });

  it('says so when the server goes away and recovers when it comes back', async () => {
    await page.goto(server.url);
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    await server.stop();
    const banner = page.getByRole('alert').filter({ hasText: connection });
    await banner.waitFor({ timeout: 10_000 });
    await shot(page, 'offline');
    await server.start();
    await banner.waitFor({ state: 'detached', timeout: 10_000 });
    await page.locator('.stat', { hasText: 'میز فعال' }).getByText('۱ / ۸').waitFor();
  });

  it('shows ASCII digits everywhere when Persian digits are off', async () => {
    await server.api('PUT', '/api/settings', { general: { persian_digits: false }, buffet: { low_stock_alert: 1000 } });
    try {
      await page.goto(server.url);
      await page.locator('.stat', { hasText: 'میز فعال' }).getByText('1 / 8').waitFor();
      const badge = page.getByRole('link', { name: /انبار بوفه/ }).locator('.badge');
      await badge.waitFor();
      assert.match(await badge.textContent(), /^[0-9]+$/);
      assert.match(toAscii(await page.getByTestId('clock').textContent()), /^\d\d:\d\d:\d\d$/);
      // Formatted figures only: station names are the café's own text.
      for (const part of ['.topbar', '.nav', '.station.busy .timer', '.station.busy .station-amount']) {
        assert.doesNotMatch(await page.locator(part).first().innerText(), /[۰-۹]/, part);
      }
      assert.equal(await page.evaluate(() => document.body.classList.contains('fa-digits')), false);
      await shot(page, 'ascii-digits');
    } finally {
      await server.api('PUT', '/api/settings', { general: {}, buffet: {} });
    }
  });

  it('applies the theme of the settings to the document', async () => {
    await server.api('PUT', '/api/settings', { general: { theme: 'outlaw', animations: false } });
    try {
      await page.goto(server.url);
      await page.getByRole('heading', { name: 'میزها' }).waitFor();
      assert.equal(await page.locator('html').getAttribute('data-theme'), 'outlaw');
      assert.equal(await page.evaluate(() => document.body.classList.contains('no-anim')), true);
      await shot(page, 'theme-outlaw');
    } finally {
      await server.api('PUT', '/api/settings', { general: {} });
    }
    assert.deepEqual(browser.errors, []);
  });
});
