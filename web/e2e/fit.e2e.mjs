// What must stay in reach on a small screen and what must not be lost on
// the way out: notices on a phone cover no control of the session drawer,
// the start window's button is in view at 1366x768, and leaving a form
// with typed input asks first.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, phone, desktop, screensDir, sleep, startServer } from './bench.mjs';

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('screens in reach', () => {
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

  it('keeps notices on a phone clear of the drawer controls and their taps', async () => {
    const st = (await server.api('GET', '/api/state')).json.stations[0];
    await server.api('POST', '/api/sessions', { station_id: st.id, planned_minutes: 60 });
    await page.setViewportSize(phone);
    await page.goto(server.url);
    await page.locator('.station', { hasText: st.name }).locator('.station-open').click();
    const drawer = page.getByRole('dialog', { name: st.name });
    await drawer.getByRole('button', { name: 'افزودن', exact: true }).click();
    // Three notices at once: pause, resume, and one more pause.
    await drawer.getByRole('button', { name: /توقف/ }).click();
    await page.locator('.toast', { hasText: 'بازی متوقف شد' }).waitFor();
    await drawer.getByRole('button', { name: /ادامه/ }).click();
    await page.locator('.toast', { hasText: 'بازی ادامه یافت' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await sleep(300);
    await page.screenshot({ path: join(screensDir, 'drawer-notices-390x844.png') });
    // The notices and the drawer's controls are measured in one go: a notice
    // that times out in between would move the drawer's edge.
    const { toasts, controls, d } = await page.evaluate(() => {
      const shown = (sel, root = document) => [...root.querySelectorAll(sel)].filter((e) => e.offsetParent);
      const d = document.querySelector('.session-drawer').getBoundingClientRect();
      const dialog = document.querySelector('.session-drawer').closest('[role="dialog"]') || document.querySelector('.session-drawer');
      return {
        d: dialog.getBoundingClientRect().toJSON(),
        toasts: shown('.toast').map((e) => e.getBoundingClientRect().toJSON()),
        // Every control, chip, search box and timer the drawer shows on the screen.
        controls: shown('button, input, textarea, select, .chip, .timer, .sd-estimate', dialog)
          .map((e) => ({ name: e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.textContent.trim().slice(0, 30), box: e.getBoundingClientRect().toJSON() }))
          // What the drawer's scrolled box shows: the part of each control
          // inside it (a tile cut by its lower edge is hidden below it).
          .filter((c) => c.box.bottom > d.top && c.box.top < d.bottom)
          .map((c) => {
            const top = Math.max(c.box.top, d.top);
            const bottom = Math.min(c.box.bottom, d.bottom);
            return { ...c, box: { ...c.box, y: top, top, bottom, height: bottom - top } };
          }),
      };
    });
    assert.ok(toasts.length >= 2, 'the notices are shown');
    assert.ok(controls.length > 5);
    for (const t of toasts) assert.ok(d.y + d.height <= t.y + 0.5, 'the drawer ends above the notices');
    for (const t of toasts) for (const c of controls) assert.ok(!overlap(t, c.box), `a notice covers «${c.name}»`);
    // The drawer scrolled to its end: its last control is above the notices.
    await drawer.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    const last = await drawer.locator('button').last().boundingBox();
    for (const t of toasts) assert.ok(last.y + last.height <= t.y, 'the last control of the drawer ends above the notices');
    // A tap on the search box reaches it.
    const search = drawer.getByRole('searchbox').or(drawer.locator('.sd-add input').first()).first();
    await search.scrollIntoViewIfNeeded();
    const sb = await search.boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.tagName, [sb.x + sb.width / 2, sb.y + sb.height / 2]);
    assert.equal(hit, 'INPUT');
    // The header's × asks before throwing typed input away.
    await drawer.getByRole('textbox', { name: 'مبلغ' }).fill('۲۰۰۰۰');
    await drawer.getByRole('button', { name: 'بستن' }).first().click();
    const ask = page.getByRole('alertdialog', { name: 'بستن' });
    await ask.getByRole('button', { name: 'انصراف' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(await drawer.getByRole('textbox', { name: 'مبلغ' }).inputValue(), '۲۰,۰۰۰');
    await drawer.getByRole('button', { name: 'بستن' }).first().click();
    await ask.getByRole('button', { name: 'بله، بسته شود' }).click();
    await drawer.waitFor({ state: 'detached' });
    await page.setViewportSize(desktop);
  });

  it('keeps the start window button in view at 1366x768 with a note and a customer typed', async () => {
    await page.setViewportSize(desktop);
    const st = (await server.api('GET', '/api/state')).json.stations.find((x) => !x.session);
    await page.goto(server.url);
    await page.locator('.station', { hasText: st.name }).locator('.station-open').click();
    const dlg = page.getByRole('dialog', { name: 'شروع بازی' });
    await dlg.getByRole('searchbox', { name: 'مشتری' }).fill('۰۹۱۲۱۲۳۴۵۶۷');
    await dlg.getByRole('button', { name: 'افزودن یادداشت' }).click();
    await dlg.getByRole('textbox', { name: 'یادداشت' }).fill('میز کنار پنجره');
    await page.evaluate(() => document.fonts.ready);
    await sleep(200);
    await page.screenshot({ path: join(screensDir, 'start-dialog-fold-1366x768.png') });
    const b = await dlg.getByRole('button', { name: 'شروع بازی' }).boundingBox();
    assert.ok(b.y >= 0 && b.y + b.height <= desktop.height, `the start button is in view (${b.y}+${b.height})`);
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent?.trim(), [b.x + b.width / 2, b.y + b.height / 2]);
    assert.equal(hit, 'شروع بازی');
    await dlg.getByRole('button', { name: 'شروع بازی' }).click();
    await dlg.waitFor({ state: 'detached' });
  });

  it('asks before leaving settings from the sidebar with an unsaved draft', async () => {
    await page.setViewportSize(desktop);
    await page.goto(`${server.url}#/settings/general`);
    const name = page.getByRole('textbox', { name: 'نام گیمنت' });
    await name.fill('گیمنت تازه');
    const ask = page.getByRole('alertdialog', { name: 'تغییرات ذخیره نشده' });
    const nav = page.getByRole('navigation', { name: 'بخشها' });
    // Staying keeps the page, the address and the draft.
    await nav.getByRole('link', { name: 'هزینه' }).first().click();
    await ask.getByRole('button', { name: 'انصراف' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(new URL(page.url()).hash, '#/settings/general');
    assert.equal(await name.inputValue(), 'گیمنت تازه');
    // Leaving without saving goes to the page asked for.
    await nav.getByRole('link', { name: 'هزینه' }).first().click();
    await ask.getByRole('button', { name: 'خروج بدون ذخیره' }).click();
    await page.waitForURL(/#\/expenses/);
    await page.getByRole('heading', { name: /هزینه/ }).first().waitFor();
    assert.notEqual((await server.api('GET', '/api/settings')).json.general.shop_name, 'گیمنت تازه');
  });

  it('asks before closing checkout while a payment outcome is unknown', async () => {
    await page.setViewportSize(desktop);
    const st = (await server.api('GET', '/api/state')).json.stations.find((x) => !x.session);
    await server.api('POST', '/api/sessions', { station_id: st.id });
    await server.setClockOffset(30 * 60_000);
    await page.goto(server.url);
    await page.locator('.station', { hasText: st.name }).locator('.station-open').click();
    await page.getByRole('dialog', { name: st.name }).getByRole('button', { name: /تسویه/ }).first().click();
    const co = page.getByRole('dialog', { name: /تسویه حساب/ });
    await co.locator('.co-due').waitFor();
    const billCount = async () => (await server.api('GET', '/api/bills')).json.items.length;
    const billsBefore = await billCount();
    // Every answer to the payment is lost (the server does it the first time).
    await page.route('**/api/sessions/*/checkout', async (route) => {
      await route.fetch();
      await route.abort('connectionreset');
    });
    await co.locator('.co-method').first().click();
    await co.locator('.co-unsure').waitFor({ timeout: 20000 });
    await co.getByRole('button', { name: 'بستن', exact: true }).click();
    const ask = page.getByRole('alertdialog', { name: 'بستن' });
    await ask.getByText('معلوم نیست').waitFor();
    await ask.getByRole('button', { name: 'انصراف' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(await co.count(), 1, 'checkout stays open');
    // The check finds the payment made, once.
    await page.unroute('**/api/sessions/*/checkout');
    await co.getByRole('button', { name: 'بررسی دوباره' }).click();
    await page.locator('.toast', { hasText: 'پرداخت ثبت شده بود' }).waitFor();
    assert.equal(await billCount(), billsBefore + 1);
    await server.setClockOffset(0);
  });
});
