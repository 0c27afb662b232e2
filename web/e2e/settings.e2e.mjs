// The settings page in a real browser against the real server: themes,
// a tariff with special hours used by a new station and started from the
// floor, reordering stations, an operator who logs in and is kept out of
// the settings, backups restored by name, and an upload that is no backup.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { layoutFaults, openBrowser, screensDir, shot, startServer } from './bench.mjs';

describe('settings', () => {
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
  const open = async (tab) => {
    await page.goto(`${server.url}#/settings/${tab}`);
    await page.getByRole('heading', { name: 'تنظیمات نرمافزار' }).waitFor();
  };
  const settings = async () => (await server.api('GET', '/api/settings')).json;
  const stations = async () => (await server.api('GET', '/api/stations')).json.items;

  it('previews a theme at once, brings the saved one back on leaving, and saves it', async () => {
    await open('general');
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    await page.getByRole('radio', { name: /یاغی/ }).click();
    assert.equal(await theme(), 'outlaw');
    await page.getByText('ذخیره نشده', { exact: true }).waitFor();
    // Leaving without saving asks first, then restores the saved theme.
    await page.getByRole('button', { name: 'محاسبه و گرد کردن' }).click();
    await page.getByRole('alertdialog', { name: 'تغییرات ذخیره نشده' }).getByRole('button', { name: 'خروج بدون ذخیره' }).click();
    await page.getByRole('heading', { name: 'ماشینحساب نمونه' }).waitFor();
    assert.equal(await theme(), 'zarvo');

    await open('general');
    await page.getByRole('radio', { name: /اسیدی/ }).click();
    await page.getByRole('textbox', { name: 'فاصله بهروزرسانی صفحه (ثانیه)' }).fill('۵۰');
    await page.getByRole('button', { name: 'ذخیره تغییرات' }).click();
    await toast('تنظیمات ذخیره شد ✔').waitFor();
    const s = await settings();
    assert.equal(s.general.theme, 'toxic');
    assert.equal(s.general.poll_seconds, 30);
    assert.equal(s.general.shop_name, 'گیمنت زاروو');
    assert.equal(await theme(), 'toxic');
    await page.reload();
    await page.getByRole('heading', { name: 'تنظیمات نرمافزار' }).waitFor();
    assert.equal(await theme(), 'toxic');
    // An empty shop name is refused before anything is sent.
    await page.getByRole('textbox', { name: 'نام گیمنت' }).fill('  ');
    await page.getByRole('button', { name: 'ذخیره تغییرات' }).click();
    await toast('نام مجموعه را وارد کنید').waitFor();
    assert.equal((await settings()).general.shop_name, 'گیمنت زاروو');
    await page.getByRole('button', { name: 'بازگردانی' }).click();
    await server.api('PUT', '/api/settings', { general: { theme: 'zarvo', poll_seconds: 2 } });
  });

  it('adds a tariff with a Friday night window and a station on it, and starts a session there from the floor', async () => {
    await open('tariffs');
    await page.getByRole('button', { name: 'تعرفه جدید' }).click();
    const dlg = page.getByRole('dialog', { name: 'تعرفه جدید' });
    await dlg.getByRole('textbox', { name: 'نام تعرفه' }).fill('  شبانه  ');
    await dlg.getByRole('textbox', { name: 'قیمت حالت ۱', exact: true }).fill('۶۰٬۰۰۰');
    await dlg.getByRole('textbox', { name: 'قیمت حالت ۲', exact: true }).fill('90000');
    await dlg.getByRole('textbox', { name: 'قیمت ویژه حالت ۱' }).fill('80000');
    await dlg.getByRole('switch', { name: 'ساعات ویژه فعال باشد' }).click();
    await dlg.getByRole('button', { name: 'جمعه' }).click();
    await dlg.getByRole('textbox', { name: 'شروع بازه ۱' }).fill('20:00');
    await dlg.getByText('تا بامداد روز بعد').waitFor();
    await shot(page, 'settings-tariff-editor');
    await dlg.getByRole('button', { name: 'ذخیره تعرفه' }).click();
    await toast('تعرفه ساخته شد').waitFor();
    const tariffs = (await server.api('GET', '/api/tariffs')).json.items;
    const t = tariffs.find((x) => x.name === 'شبانه');
    assert.ok(t, JSON.stringify(tariffs.map((x) => x.name)));
    assert.deepEqual(
      t.plans.map((p) => [p.label, p.price, p.special_price]),
      [
        ['۱ دسته', 60000, 80000],
        ['۲ دسته', 90000, 0],
      ],
    );
    assert.deepEqual(t.special, { enabled: true, label: 'ساعات ویژه', windows: [{ from: '20:00', to: '04:00', days: [5] }] });
    await page.locator('.tariff-card', { hasText: 'شبانه' }).getByText('۰ ایستگاه').waitFor();

    await page.getByRole('button', { name: 'ایستگاهها' }).click();
    await page.getByRole('button', { name: 'ایستگاه جدید' }).click();
    const ed = page.getByRole('dialog', { name: 'ایستگاه جدید' });
    await ed.getByRole('button', { name: 'ذخیره' }).click();
    await toast('نام ایستگاه را وارد کنید').waitFor();
    await ed.getByRole('textbox', { name: 'نام' }).fill('میز شب');
    await ed.getByRole('combobox', { name: 'تعرفه' }).selectOption({ label: 'شبانه' });
    await ed.getByRole('radio', { name: /XBOX/ }).click();
    await shot(page, 'settings-station-editor');
    await ed.getByRole('button', { name: 'ذخیره' }).click();
    await toast('ایستگاه اضافه شد').waitFor();
    const st = (await stations()).find((s) => s.name === 'میز شب');
    assert.equal(st.tariff_id, t.id);
    assert.equal(st.kind, 'xbox');

    await page.goto(`${server.url}#/stations`);
    const card = page.locator('.station', { has: page.locator('.station-name', { hasText: /^میز شب$/ }) });
    await card.locator('.station-open').click();
    const start = page.getByRole('dialog', { name: 'شروع بازی' });
    await start.getByRole('radio', { name: /۲ دسته/ }).click();
    await start.getByRole('button', { name: 'شروع بازی' }).click();
    await toast('بازی روی «میز شب» شروع شد 🎮').waitFor();
    const live = (await server.api('GET', '/api/state')).json.stations.find((s) => s.id === st.id);
    assert.equal(live.session.plan_id, t.plans[1].id);
    assert.equal(live.session.quote.rate_per_hour, 90000);

    // A station with a running session cannot be deleted; a used tariff neither.
    await open('stations');
    await page.getByRole('button', { name: 'حذف میز شب' }).click();
    await toast('این ایستگاه جلسه فعال دارد؛ ابتدا آن را تسویه یا لغو کنید').waitFor();
    await page.getByRole('button', { name: 'تعرفهها' }).click();
    await page.getByRole('button', { name: 'حذف شبانه' }).click();
    await toast('این تعرفه به ۱ ایستگاه اختصاص دارد').waitFor();
    await server.api('POST', `/api/sessions/${live.session.id}/cancel`, { reason: '' });
  });

  it('reorders stations with the buttons and by dragging', async () => {
    await open('stations');
    const before = (await stations()).map((s) => s.id);
    const rows = page.locator('.st-row .st-name');
    const first = await rows.nth(0).textContent();
    await page.getByRole('button', { name: `پایین ${first}` }).click();
    await page.locator('.st-row').nth(1).locator('.st-name', { hasText: first }).waitFor();
    const swapped = [before[1], before[0], ...before.slice(2)];
    assert.deepEqual((await stations()).map((s) => s.id), swapped);

    await page.locator('.station-list[aria-busy="false"]').waitFor();
    const fourth = await rows.nth(3).textContent();
    // The browser's own drag events, as a mouse drag makes them.
    const dataTransfer = await page.evaluateHandle(() => new DataTransfer());
    await page.locator('.st-row').nth(3).dispatchEvent('dragstart', { dataTransfer });
    await page.locator('.st-row').nth(0).dispatchEvent('dragover', { dataTransfer });
    await page.locator('.st-row').nth(0).dispatchEvent('drop', { dataTransfer });
    await page.locator('.st-row').nth(0).locator('.st-name', { hasText: fourth }).waitFor();
    const want = [swapped[3], ...swapped.slice(0, 3), ...swapped.slice(4)];
    const now = await stations();
    assert.deepEqual(
      now.map((s) => s.id),
      want,
    );
    assert.deepEqual(
      await rows.allTextContents(),
      now.map((s) => s.name),
    );
  });

  it('adds an operator who logs in and is sent from the settings to the floor', async () => {
    await open('users');
    // Login cannot be required while the administrator has no PIN.
    await page.getByRole('switch', { name: 'برای کار با برنامه، ورود با رمز لازم باشد' }).click();
    await toast('برای فعال کردن ورود، ابتدا حداقل یک «مدیر» فعال با رمز بسازید').waitFor();

    await page.getByRole('button', { name: 'کاربر جدید' }).click();
    const ed = page.getByRole('dialog', { name: 'کاربر جدید' });
    await ed.getByRole('textbox', { name: 'نام' }).fill('سارا');
    await ed.getByRole('radio', { name: 'اپراتور' }).click();
    await ed.getByRole('button', { name: 'ذخیره' }).click();
    await toast('برای کاربر جدید یک رمز عددی تعیین کنید').waitFor();
    await ed.getByLabel('رمز عددی (PIN)').fill('۵۶a۷۸');
    await ed.getByRole('button', { name: 'ذخیره' }).click();
    await toast('کاربر اضافه شد').waitFor();
    await page.locator('.user-card', { hasText: 'سارا' }).getByText('رمز دارد').waitFor();

    const admin = page.locator('.user-card', { hasText: 'بدون رمز' });
    await admin.getByRole('button', { name: 'ویرایش' }).click();
    const ea = page.getByRole('dialog', { name: /^ویرایش/ });
    await ea.getByLabel('رمز جدید (خالی = بدون تغییر)').fill('1234');
    await ea.getByRole('button', { name: 'ذخیره' }).click();
    await toast('کاربر ویرایش شد').waitFor();
    // The list is read again after the edit; login can be required once it
    // shows the administrator's PIN.
    await page.locator('.user-card', { hasText: 'بدون رمز' }).waitFor({ state: 'detached' });
    await shot(page, 'settings-users');

    await page.locator('.set-toggle', { hasText: 'ورود با رمز لازم باشد' }).click();
    await page.getByRole('button', { name: 'ذخیره تغییرات' }).click();
    await page.getByRole('alertdialog', { name: 'فعالسازی ورود با رمز' }).getByRole('button', { name: 'فعال شود' }).click();
    await page.getByRole('heading', { name: 'چه کسی وارد میشود؟' }).waitFor();
    await server.login(1, '1234');
    assert.equal((await settings()).security.require_login, true);

    await page.getByRole('group', { name: 'کاربران' }).getByRole('button', { name: /سارا/ }).click();
    for (const k of ['۵', '۶', '۷', '۸']) await page.locator('.pin-pad').getByRole('button', { name: k, exact: true }).click();
    await page.getByRole('button', { name: 'ورود' }).click();
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    assert.equal(await page.getByRole('link', { name: 'تنظیمات' }).count(), 0);
    await page.goto(`${server.url}#/settings/users`);
    await page.getByRole('heading', { name: 'میزها' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'تنظیمات نرمافزار' }).count(), 0);

    await server.api('PUT', '/api/settings', { security: { require_login: false } });
    // The operator's own login would still be refused the administrator's routes.
    await page.evaluate(() => fetch('/api/auth/logout', { method: 'POST', headers: { 'Content-Type': 'application/json' } }));
    await page.goto(`${server.url}#/settings/users`);
    await page.reload();
    await page.getByRole('heading', { name: 'تنظیمات نرمافزار' }).waitFor();
  });

  it('makes a backup and restores it by name, bringing the old data back', async () => {
    await open('backup');
    await page.getByRole('button', { name: 'تهیه نسخه پشتیبان الان' }).click();
    await toast('نسخه پشتیبان با موفقیت ساخته شد').waitFor();
    const { items } = (await server.api('GET', '/api/backups')).json;
    const manual = items.find((b) => b.name.includes('manual'));
    assert.ok(manual, JSON.stringify(items));
    const row = page.locator('tr', { hasText: manual.name });
    await row.waitFor();
    await shot(page, 'settings-backup');

    await server.api('POST', '/api/stations', { name: 'ایستگاه موقت', kind: 'pc', tariff_id: 1 });
    await page.reload();
    await row.getByRole('button', { name: 'بازیابی' }).click();
    const dlg = page.getByRole('alertdialog', { name: 'بازیابی اطلاعات' });
    const go = dlg.getByRole('button', { name: 'بازیابی کن' });
    assert.equal(await go.isDisabled(), true);
    await dlg.getByRole('textbox').fill('  بازیابی ');
    await shot(page, 'settings-restore');
    await go.click();
    await toast('اطلاعات با موفقیت بازیابی شد').waitFor();
    await dlg.waitFor({ state: 'detached' });
    assert.equal((await stations()).some((s) => s.name === 'ایستگاه موقت'), false);
    await page.locator('tr', { hasText: 'pre-restore' }).getByText('قبل از بازیابی').waitFor();
    await page.getByRole('button', { name: 'ایستگاهها' }).click();
    await page.locator('.st-name', { hasText: 'میز شب' }).waitFor();
    assert.equal(await page.locator('.st-name', { hasText: 'ایستگاه موقت' }).count(), 0);
  });

  it('refuses a file that is not a backup: by its extension, then by the server', async () => {
    await open('backup');
    const input = page.locator('input[type=file]');
    await input.setInputFiles({ name: 'backup.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await toast('فقط فایل پشتیبان با پسوند .db قابل بازیابی است').waitFor();
    assert.equal(await page.getByRole('alertdialog').count(), 0);

    await input.setInputFiles({ name: 'notes.db', mimeType: 'application/octet-stream', buffer: Buffer.alloc(300_000, 'x') });
    const dlg = page.getByRole('alertdialog', { name: 'بازیابی اطلاعات' });
    await dlg.getByRole('textbox').fill('بازیابی');
    await dlg.getByRole('button', { name: 'بازیابی کن' }).click();
    await toast('فایل پایگاه داده معتبر نیست').waitFor();
    // The dialog stays for another try; nothing was replaced.
    assert.ok(await dlg.isVisible());
    await dlg.getByRole('button', { name: 'انصراف' }).click();
    assert.ok((await stations()).some((s) => s.name === 'میز شب'));
  });

  it('restores an uploaded backup with its progress shown', async () => {
    const { items } = (await server.api('GET', '/api/backups')).json;
    const manual = items.find((b) => b.name.includes('manual'));
    const res = await fetch(`${server.url}api/backups/${encodeURIComponent(manual.name)}`);
    const buffer = Buffer.from(await res.arrayBuffer());
    await server.api('POST', '/api/stations', { name: 'بعد از پشتیبان', kind: 'pc', tariff_id: 1 });
    await open('backup');
    await page.locator('input[type=file]').setInputFiles({ name: 'copy.sqlite', mimeType: 'application/octet-stream', buffer });
    const dlg = page.getByRole('alertdialog', { name: 'بازیابی اطلاعات' });
    await dlg.getByRole('textbox').fill('بازیابی');
    // The server's answer is held back a little, so the bar is on screen
    // long enough to be seen whatever the speed of a local upload.
    await page.route('**/api/backups/restore', async (route) => {
      await new Promise((r) => setTimeout(r, 700));
      await route.continue();
    });
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/backups/restore'));
    const seen = dlg.getByRole('progressbar', { name: 'پیشرفت ارسال فایل' }).waitFor();
    await dlg.getByRole('button', { name: 'بازیابی کن' }).click();
    await seen;
    const answer = await answered;
    assert.equal(answer.status(), 200, await answer.text());
    await dlg.waitFor({ state: 'detached' });
    await page.unroute('**/api/backups/restore');
    assert.equal((await stations()).some((s) => s.name === 'بعد از پشتیبان'), false);
  });

  it('saves payment methods with the default moved to an enabled one', async () => {
    await open('payment');
    const cash = page.locator('.method-row').nth(0);
    await cash.getByRole('button', { name: 'حذف نقدی' }).click();
    await toast('روش نقدی قابل حذف نیست').waitFor();
    assert.equal(await cash.getByRole('combobox', { name: 'نوع روش' }).isDisabled(), true);
    for (const row of await page.locator('.method-row').all()) {
      const sw = row.getByRole('switch');
      if (await sw.isChecked()) await row.locator('.set-toggle').click();
    }
    await page.getByRole('button', { name: 'ذخیره تغییرات' }).click();
    await toast('حداقل یک روش پرداخت باید فعال باشد').waitFor();
    await page.locator('.method-row').nth(1).locator('.set-toggle').click();
    await page.getByRole('button', { name: 'ذخیره تغییرات' }).click();
    await toast('تنظیمات ذخیره شد ✔').waitFor();
    const p = (await settings()).payment;
    assert.equal(p.default_method, 'pos1');
    assert.deepEqual(
      p.methods.filter((m) => m.enabled).map((m) => m.id),
      ['pos1'],
    );
  });

  it('makes several stations at once with numbered names', async () => {
    await open('stations');
    const before = (await stations()).length;
    await page.getByRole('button', { name: 'افزودن چندتایی' }).click();
    const dlg = page.getByRole('dialog', { name: 'افزودن چند ایستگاه یکجا' });
    await dlg.getByRole('radio', { name: /PS4/ }).click();
    await dlg.getByRole('textbox', { name: 'تعداد' }).fill('۳');
    await dlg.getByRole('textbox', { name: 'شماره شروع' }).fill('7');
    await dlg.locator('.chip', { hasText: 'PS4 ۹' }).waitFor();
    await dlg.getByRole('button', { name: 'ساخت ۳ ایستگاه' }).click();
    await toast('۳ ایستگاه اضافه شد').waitFor();
    const all = await stations();
    assert.equal(all.length, before + 3);
    assert.deepEqual(
      all.slice(-3).map((s) => [s.name, s.kind, s.active]),
      [
        ['PS4 ۷', 'ps4', true],
        ['PS4 ۸', 'ps4', true],
        ['PS4 ۹', 'ps4', true],
      ],
    );
  });

  it('shows every tab at both sizes without sideways scrolling', async () => {
    for (const tab of ['general', 'stations', 'tariffs', 'billing', 'payment', 'session', 'users', 'backup', 'system']) {
      await open(tab);
      await page.reload();
      await page.locator('.set-card').first().waitFor();
      await page.evaluate(() => window.scrollTo(0, 0));
      if (tab === 'system') await page.getByText('گزارش رویدادها').waitFor();
      await shot(page, `settings-${tab}`);
      await page.setViewportSize({ width: 390, height: 844 });
      assert.equal((await layoutFaults(page)).sideways, false, tab);
      await page.setViewportSize({ width: 1366, height: 768 });
    }
    assert.deepEqual(browser.errors, []);
  });

  it('shows a QR code for each network address that a real decoder reads back', async () => {
    // The bench listens on loopback only: the answer gains two addresses
    // as a server started with -lan would list them.
    const lan = ['http://192.168.1.23:7777/', 'http://10.0.0.5:7777/'];
    await page.route('**/api/system', async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      route.fulfill({ response: res, json: { ...json, urls: [...json.urls, ...lan] } });
    });
    await open('system');
    await page.reload();
    const codes = page.locator('.lan-code img');
    await codes.nth(1).waitFor();
    assert.equal(await codes.count(), 2);
    mkdirSync(screensDir, { recursive: true });
    for (let i = 0; i < lan.length; i++) {
      const path = join(screensDir, `settings-system-qr-${i}.png`);
      await codes.nth(i).screenshot({ path });
      assert.equal(execFileSync('zbarimg', ['--raw', '-q', path], { encoding: 'utf8' }).trim(), lan[i]);
      assert.equal(await page.locator('.lan-code figcaption').nth(i).textContent(), lan[i]);
    }
    await shot(page, 'settings-system-lan');
    await page.unroute('**/api/system');
  });

  it('shuts the program down and shows only the closing message', async () => {
    await open('system');
    await page.getByRole('button', { name: 'خروج از برنامه' }).click();
    await page.getByRole('alertdialog', { name: 'خروج از برنامه' }).getByRole('button', { name: 'خاموش کن' }).click();
    await page.getByRole('heading', { name: 'برنامه بسته شد' }).waitFor();
    let requests = 0;
    page.on('request', () => requests++);
    await page.waitForTimeout(2500);
    assert.equal(requests, 0);
    assert.equal(await page.locator('.sidebar').count(), 0);
  });
});
