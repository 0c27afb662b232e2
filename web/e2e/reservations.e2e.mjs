// Reservations in a real browser on the phone viewport against the real
// server: booking on the reservations page, the booking on the station's
// card, the question on a start that would run into it, the ten-minute
// alert, one-tap arrival and the waiting list on the floor.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import { openBrowser, phone, screensDir, shot, startServer } from './bench.mjs';

// 18:00 in Tehran (UTC+03:30) on the next day: the café's clock for the test.
function tomorrowAt1800() {
  const d = new Date();
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + 1, 14, 30);
}

describe('reservations', () => {
  let server;
  let browser;
  let page;
  let base = 0; // server instant of 18:00

  before(async () => {
    server = await startServer();
    browser = await openBrowser();
    page = browser.page;
    await page.setViewportSize(phone);
    base = tomorrowAt1800();
    await server.setClockOffset(base - Date.now());
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 1 } });
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  const card = (name) => page.locator('.station', { has: page.locator('.station-name', { hasText: new RegExp(`^${name}$`) }) });
  const toast = (text) => page.locator('.toast', { hasText: text });

  it('books on the phone, shows it on the card, asks before a start that runs into it, and arrives in one tap', async () => {
    // The page learns the moved server clock from its polls, which the
    // change stream would stretch to a minute.
    await page.route('**/api/events', (r) => r.fulfill({ status: 503, body: '' }));
    await page.goto(server.url + '#/reservations');
    await page.getByRole('heading', { name: 'رزروها' }).waitFor();
    await page.getByRole('button', { name: 'رزرو تازه', exact: true }).click();
    const dlg = page.getByRole('dialog', { name: 'رزرو تازه' });
    await dlg.getByLabel('ایستگاه').selectOption({ label: 'PS5 ۱' });
    await dlg.getByLabel('ساعت').fill('۱۸:۳۰');
    await dlg.getByRole('radio', { name: '۱ ساعت', exact: true }).click();
    await dlg.getByLabel('نام').fill('علی');
    await dlg.getByLabel('موبایل').fill('09121234567');
    await dlg.getByLabel('تعداد نفرات').fill('3');
    await shot(page, 'reservation-dialog');
    await dlg.getByRole('button', { name: 'ثبت رزرو' }).click();
    await toast('رزرو ثبت شد').waitFor();
    const chip = page.locator('.resv-row', { hasText: 'PS5 ۱' }).locator('.resv-chip');
    await chip.filter({ hasText: 'علی' }).waitFor();
    assert.match(await chip.innerText(), /۱۸:۳۰ تا ۱۹:۳۰/);
    await shot(page, 'reservations-day');

    // A second booking of the same station at an overlapping time is refused,
    // naming the first.
    await page.getByRole('button', { name: 'رزرو تازه', exact: true }).click();
    const dlg2 = page.getByRole('dialog', { name: 'رزرو تازه' });
    await dlg2.getByLabel('ایستگاه').selectOption({ label: 'PS5 ۱' });
    await dlg2.getByLabel('ساعت').fill('19:00');
    await dlg2.getByLabel('نام').fill('رضا');
    await dlg2.getByRole('button', { name: 'ثبت رزرو' }).click();
    await page.locator('.toast', { hasText: 'تداخل' }).filter({ hasText: 'علی' }).waitFor();
    await dlg2.getByRole('button', { name: 'بستن' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'بله، بسته شود' }).click();

    // The floor's card shows it.
    await page.goto(server.url + '#/stations');
    const line = card('PS5 ۱').getByTestId('resv-line');
    await line.waitFor();
    assert.match(await line.innerText(), /^رزرو ۱۸:۳۰ — علی/);
    await shot(page, 'reservation-card');

    // A start with no countdown would still run at 18:30: asked, naming it.
    await card('PS5 ۱').locator('.station-open').click();
    const start = page.getByRole('dialog', { name: 'شروع بازی' });
    await start.getByRole('button', { name: 'شروع بازی' }).click();
    const ask = page.getByRole('alertdialog');
    await ask.waitFor();
    assert.match(await ask.innerText(), /علی/);
    await shot(page, 'reservation-start-question');
    await ask.getByRole('button', { name: 'انصراف' }).click();
    await start.getByRole('button', { name: 'انصراف' }).click();
    assert.equal((await server.api('GET', '/api/state')).json.stations.find((s) => s.name === 'PS5 ۱').session, null);

    // Five minutes before: the alert of a countdown's end.
    await server.setClockOffset(base + 25 * 60_000 - Date.now());
    await toast('رزرو «علی» ساعت ۱۸:۳۰').waitFor({ timeout: 10_000 });

    // One tap on the card starts the booked session.
    await card('PS5 ۱').getByRole('button', { name: 'آمد — شروع رزرو' }).click();
    await toast('شروع شد').waitFor();
    await card('PS5 ۱').locator('.chip', { hasText: 'علی' }).waitFor();
    await card('PS5 ۱').locator('.countdown').waitFor();
    const st = (await server.api('GET', '/api/state')).json.stations.find((s) => s.name === 'PS5 ۱');
    assert.equal(st.session.planned_minutes, 60);
    assert.equal(st.next_reservation, null);
    await shot(page, 'reservation-arrived');
    assert.deepEqual(browser.errors, []);
    await page.unroute('**/api/events');
  });

  it('keeps walk-ins on the floor in order and says who is next', async () => {
    await page.goto(server.url + '#/stations');
    const panel = page.getByRole('region', { name: 'صف انتظار' });
    for (const name of ['سارا', 'مینا']) {
      await panel.getByRole('button', { name: 'افزودن به صف' }).click();
      await panel.getByLabel('نام').fill(name);
      await panel.getByLabel('نوع ایستگاه').selectOption({ label: 'PS5' });
      await panel.getByRole('button', { name: 'ثبت در صف' }).click();
      await panel.locator('li', { hasText: name }).waitFor();
    }
    assert.deepEqual(await panel.locator('li b').allInnerTexts(), ['سارا', 'مینا']);
    // Free PS5s remain: the first in the queue is next.
    await panel.locator('li.is-next', { hasText: 'سارا' }).waitFor();
    await shot(page, 'waitlist');
    // The panel itself at the phone size (below the cards).
    await panel.screenshot({ path: join(screensDir, 'waitlist-panel-390.png') });
    await panel.locator('li', { hasText: 'سارا' }).getByRole('button', { name: 'نشاندن' }).click();
    const start = page.getByRole('dialog', { name: 'شروع بازی' });
    await start.getByRole('button', { name: 'شروع بازی' }).click();
    await start.waitFor({ state: 'detached' });
    await panel.locator('li', { hasText: 'سارا' }).waitFor({ state: 'detached' });
    assert.deepEqual(await panel.locator('li b').allInnerTexts(), ['مینا']);
    assert.deepEqual(browser.errors, []);
  });

  it("counts the day's bookings and arrivals on the reports page", async () => {
    await page.goto(server.url + '#/reports');
    await page.getByRole('tab', { name: 'مشتریان' }).click();
    const block = page.locator('.sum-block', { has: page.getByRole('heading', { name: 'رزروها' }) });
    const tile = (label) => block.locator('.tile', { has: page.locator('.tile-label', { hasText: new RegExp(`^${label}$`) }) });
    await tile('رزروها').getByText('۱', { exact: true }).waitFor();
    await tile('آمدند').getByText('۱', { exact: true }).waitFor();
    await tile('نیامدند').getByText('۰', { exact: true }).waitFor();
    assert.equal(await block.locator('tbody tr').count(), 1);
    await shot(page, 'reports-reservations');
    assert.deepEqual(browser.errors, []);
  });
});
