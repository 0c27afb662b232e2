// PIN login in a real browser while the café requires it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { layoutFaults, openBrowser, shot, startServer } from './bench.mjs';

describe('login required', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    // The seeded administrator gets a PIN, an operator joins, then login
    // becomes required.
    await server.api('PUT', '/api/users/1', { name: 'مدیر', role: 'admin', pin: '1234' });
    await server.api('POST', '/api/users', { name: 'سارا', role: 'operator', pin: '5678' });
    await server.api('PUT', '/api/settings', { security: { require_login: true } });
    await server.login(1, '1234');
    browser = await openBrowser();
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  const tile = (name) => page.getByRole('group', { name: 'کاربران' }).getByRole('button', { name: new RegExp(name) });
  // Keys as a Persian keyboard layout sends them (the browser's own key
  // events, which keyboard.type does not make for non-Latin characters).
  async function typeKeys(text) {
    const cdp = await browser.context.newCDPSession(page);
    for (const ch of text) {
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
    }
    await cdp.detach();
  }
  const pad = (key) => page.locator('.pin-pad').getByRole('button', { name: key, exact: true });

  it('asks who logs in, and logs in with the pad', async () => {
    await page.goto(server.url);
    await page.getByRole('heading', { name: 'چه کسی وارد میشود؟' }).waitFor();
    assert.deepEqual(await page.locator('.user-name').allTextContents(), ['مدیر', 'سارا']);
    assert.deepEqual(await page.locator('.user-role').allTextContents(), ['مدیر', 'اپراتور']);
    await shot(page, 'login');
    await tile('مدیر').click();
    for (const k of ['۱', '۲', '۳', '۴']) await pad(k).click();
    assert.equal(await page.locator('.dot.on').count(), 4);
    await shot(page, 'login-pin');
    await page.setViewportSize({ width: 360, height: 740 });
    assert.deepEqual(await layoutFaults(page), { small: [], sideways: false });
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.getByRole('button', { name: 'ورود' }).click();
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    await page.getByRole('button', { name: 'مدیر' }).waitFor();
    assert.ok(await page.getByRole('link', { name: 'تنظیمات' }).isVisible());
  });

  it('logs out with the user button', async () => {
    await page.getByRole('button', { name: 'مدیر' }).click();
    await page.getByRole('heading', { name: 'چه کسی وارد میشود؟' }).waitFor();
  });

  it('refuses a wrong PIN typed on the keyboard and clears it', async () => {
    await page.goto(server.url);
    await tile('سارا').click();
    await page.keyboard.type('9999');
    assert.equal(await page.locator('.dot.on').count(), 4);
    await page.keyboard.press('Enter');
    await page.getByRole('alert').filter({ hasText: 'رمز وارد شده اشتباه است' }).waitFor();
    assert.equal(await page.locator('.dot.on').count(), 0);
    await shot(page, 'login-wrong');
    // Escape goes back to the user list.
    await page.keyboard.press('Escape');
    await page.locator('.pin-pad').waitFor({ state: 'detached' });
  });

  it('logs in with Persian digits on the keyboard; an operator never sees the settings', async () => {
    await tile('سارا').click();
    await typeKeys('۵۶۷۸');
    assert.equal(await page.locator('.dot.on').count(), 4);
    await page.keyboard.press('Backspace');
    await page.keyboard.type('8');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    assert.equal(await page.getByRole('link', { name: 'تنظیمات' }).count(), 0);
    await page.goto(server.url + '#/settings');
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/settings');
  });

  it('returns to login on a 401 mid-use and back to the same page after it', async () => {
    // With Persian digits off the pad shows ASCII digits too (the settings
    // are known from the bootstrap before the login ended).
    await server.api('PUT', '/api/settings', { general: { persian_digits: false } });
    // Without the change stream the next poll comes within the set period.
    await page.route('**/api/events', (r) => r.fulfill({ status: 503, body: '' }));
    await page.goto(server.url + '#/customers');
    await page.reload();
    await page.getByRole('heading', { name: 'مشتریان' }).waitFor();
    // The login ends on the browser's side: the next poll answers 401.
    await browser.context.clearCookies();
    await page.getByRole('heading', { name: 'چه کسی وارد میشود؟' }).waitFor({ timeout: 10_000 });
    assert.equal(new URL(page.url()).hash, '#/customers');
    await tile('سارا').click();
    assert.deepEqual(await page.locator('.pin-key').allTextContents(), ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'پاک', '0', '']);
    await shot(page, 'login-ascii');
    await page.keyboard.type('5678');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'مشتریان' }).waitFor();
    await page.unroute('**/api/events');
    await server.api('PUT', '/api/settings', { general: {} });
    assert.deepEqual(browser.errors, []);
  });

  it('tells a phone what to do on the café PC when nobody has a PIN', async () => {
    // What a phone on the Wi-Fi hears before any user has a PIN.
    await browser.context.clearCookies();
    await page.route('**/api/bootstrap', (route) =>
      route.fulfill({ status: 401, contentType: 'application/json', body: '{"error":"لطفاً وارد حساب کاربری شوید"}' }),
    );
    await page.route('**/api/auth/me', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: '{"required":true,"user":null,"users":[]}' }),
    );
    await page.goto(server.url);
    await page.reload();
    const help = page.getByRole('note');
    await help.waitFor();
    assert.match(await help.textContent(), /روی رایانهٔ کافه در «تنظیمات ‹ کاربران» برای یک مدیر رمز تعیین کنید/);
    await shot(page, 'login-no-pin');
    await page.unroute('**/api/bootstrap');
    await page.unroute('**/api/auth/me');
  });
});
