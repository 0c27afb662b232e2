// The floor in a real browser against the real server: starting a session
// with a customer by phone, the drawer's changes and items, cancelling,
// countdown alerts on a moved clock, and a busy floor with its tick cost.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { layoutFaults, openBrowser, shot, sleep, startServer } from './bench.mjs';

describe('floor', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await openBrowser();
    page = browser.page;
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 2 } });
  });

  after(async () => {
    await browser?.close();
    await server?.remove();
  });

  const card = (name) => page.locator('.station', { has: page.locator('.station-name', { hasText: new RegExp(`^${name}$`) }) });
  const toast = (text) => page.locator('.toast', { hasText: text });

  it('starts a session with a customer by phone, adds two products, pauses, resumes and transfers it', async () => {
    await page.goto(server.url);
    await card('PS5 ۱').locator('.station-open').click();
    const dlg = page.getByRole('dialog', { name: 'شروع بازی' });
    await dlg.waitFor();
    await dlg.getByRole('radio', { name: /۲ دسته/ }).click();
    await dlg.getByRole('searchbox', { name: 'مشتری' }).fill('۰۹۱۲۱۲۳۴۵۶۷');
    await dlg.getByText('ثبت مشتری جدید با شماره').waitFor();
    await dlg.getByRole('button', { name: '۱ ساعت' }).click();
    await shot(page, 'start-dialog');
    await dlg.getByRole('button', { name: 'شروع بازی' }).click();
    await toast('بازی روی «PS5 ۱» شروع شد 🎮').waitFor();
    await dlg.waitFor({ state: 'detached' });
    const c1 = card('PS5 ۱');
    await c1.locator('.timer').waitFor();
    await c1.getByText('۲ دسته').waitFor();
    // The customer (no name given) by the phone in Persian digits, with the
    // visit count.
    await c1.locator('.chip-cust', { hasText: /^۰۹۱۲۱۲۳۴۵۶۷ · ۰ بار$/ }).waitFor();

    await c1.locator('.station-open').click();
    const drawer = page.getByRole('dialog', { name: 'PS5 ۱' });
    await drawer.waitFor();
    await drawer.getByRole('button', { name: 'افزودن', exact: true }).click();
    await drawer.locator('.prod-tile', { hasText: 'نوشابه' }).click();
    await toast('«نوشابه» افزوده شد').waitFor();
    await drawer.locator('.prod-tile', { hasText: 'آب معدنی' }).click();
    await drawer.locator('.item-row').nth(1).waitFor();
    // A second tap of the same product merges into its line.
    await drawer.locator('.prod-tile', { hasText: 'نوشابه' }).click();
    await drawer.locator('.item-row', { hasText: 'نوشابه' }).locator('.qty', { hasText: '۲' }).waitFor();
    assert.equal(await drawer.locator('.item-row').count(), 2);
    await drawer.getByRole('button', { name: 'یکی کمتر نوشابه' }).click();
    await drawer.locator('.item-row', { hasText: 'نوشابه' }).locator('.qty', { hasText: '۱' }).waitFor();

    await drawer.getByRole('button', { name: 'توقف موقت' }).click();
    await toast('بازی متوقف شد').waitFor();
    await drawer.locator('.st-badge', { hasText: 'متوقف' }).waitFor();
    await drawer.getByRole('button', { name: 'ادامه بازی' }).click();
    await toast('بازی ادامه یافت').waitFor();

    await drawer.getByRole('button', { name: 'انتقال میز' }).click();
    await drawer.getByRole('button', { name: 'PS5 ۲', exact: true }).click();
    await toast('بازی منتقل شد').waitFor();
    const moved = page.getByRole('dialog', { name: 'PS5 ۲' });
    await moved.waitFor();
    await moved.locator('.seg-row').nth(2).waitFor();
    await shot(page, 'session-drawer');

    const st = (await server.api('GET', '/api/state')).json;
    const s = st.stations.find((x) => x.id === 2).session;
    assert.equal(s.status, 'active');
    assert.equal(s.plan_id, 'p2');
    assert.equal(s.planned_minutes, 60);
    assert.equal(s.customer.phone, '09121234567');
    assert.deepEqual(
      s.items.map((i) => [i.name, i.qty]),
      [
        ['نوشابه', 1],
        ['آب معدنی', 1],
      ],
    );
    assert.deepEqual(
      s.segments.map((g) => [g.station_name, g.ended_at === null]),
      [
        ['PS5 ۱', false],
        ['PS5 ۱', false],
        ['PS5 ۲', true],
      ],
    );
    assert.equal(st.stations.find((x) => x.id === 1).session, null);
    assert.deepEqual(await layoutFaults(page).then((f) => f.sideways), false);
    await moved.getByRole('button', { name: 'بستن', exact: true }).first().click();
    assert.deepEqual(browser.errors, []);
  });

  it('edits the countdown, the start time, the note and the customer from the drawer', async () => {
    const { json } = await server.api('POST', '/api/sessions', { station_id: 7 });
    const id = json.session.id;
    const get = async () => (await server.api('GET', `/api/sessions/${id}`)).json.session;
    await page.goto(server.url);
    await card('PC ۱').locator('.station-open').click();
    const drawer = page.getByRole('dialog', { name: 'PC ۱' });
    await drawer.getByRole('button', { name: 'تایمر معکوس' }).click();
    await drawer.getByRole('button', { name: '۱۵ دقیقه بیشتر' }).click();
    await drawer.getByRole('button', { name: 'ذخیره' }).click();
    await toast('تایمر تنظیم شد').waitFor();
    assert.equal((await get()).planned_minutes, 15);

    await drawer.getByRole('button', { name: 'ساعت شروع' }).click();
    await drawer.getByRole('button', { name: '-۵' }).click();
    await drawer.getByRole('button', { name: 'ذخیره' }).click();
    await toast('ساعت شروع ویرایش شد').waitFor();
    const s1 = await get();
    assert.ok(Math.abs(json.session.started_at - 5 * 60_000 - s1.started_at) < 1000, `${json.session.started_at} → ${s1.started_at}`);

    await drawer.getByRole('button', { name: 'یادداشت' }).click();
    await drawer.getByRole('textbox', { name: 'یادداشت' }).fill('  دسته دوم خراب است ');
    await drawer.getByRole('button', { name: 'ذخیره' }).click();
    await toast('یادداشت ذخیره شد').waitFor();
    assert.equal((await get()).note, 'دسته دوم خراب است');

    await drawer.getByRole('button', { name: 'افزودن مشتری' }).click();
    await drawer.getByRole('searchbox', { name: 'مشتری' }).fill('رضا');
    await drawer.getByRole('button', { name: 'ثبت و انتخاب' }).click();
    await toast('مشتری ثبت شد').waitFor();
    assert.equal((await get()).customer.name, 'رضا');
    await drawer.getByRole('button', { name: 'تغییر مشتری' }).click();
    await drawer.getByRole('button', { name: 'حذف مشتری از میز' }).click();
    await toast('مشتری حذف شد').waitFor();
    assert.equal((await get()).customer, null);
    await drawer.getByRole('button', { name: 'بستن', exact: true }).first().click();
    await server.api('POST', `/api/sessions/${id}/cancel`, { reason: '' });
  });

  it('cancels a session from the drawer with a reason and gives its goods back', async () => {
    const before = (await server.api('GET', '/api/products')).json.items.find((p) => p.name === 'نوشابه').stock;
    const { json } = await server.api('POST', '/api/sessions', { station_id: 4 });
    await server.api('POST', `/api/sessions/${json.session.id}/items`, { items: [{ product_id: 1, qty: 3 }] });
    await page.goto(server.url);
    await card('PS5 VIP').locator('.station-open').click();
    const drawer = page.getByRole('dialog', { name: 'PS5 VIP' });
    await drawer.getByRole('button', { name: 'لغو', exact: true }).click();
    await drawer.getByText('اقلام بوفه به انبار برمی').waitFor();
    await drawer.getByRole('textbox', { name: 'دلیل لغو' }).fill('  اشتباه  ');
    await drawer.getByRole('button', { name: 'بله، لغو شود' }).click();
    await toast('بازی لغو شد').waitFor();
    await drawer.waitFor({ state: 'detached' });
    await card('PS5 VIP').getByText('شروع بازی').waitFor();
    const after = (await server.api('GET', '/api/products')).json.items.find((p) => p.name === 'نوشابه').stock;
    assert.equal(after, before);
  });

  it('shows a server refusal and keeps the dialog open', async () => {
    await page.goto(server.url);
    await card('PS5 ۳').locator('.station-open').click();
    const dlg = page.getByRole('dialog', { name: 'شروع بازی' });
    await dlg.waitFor();
    // Someone else starts on the same station meanwhile.
    await server.api('POST', '/api/sessions', { station_id: 3 });
    await dlg.getByRole('button', { name: 'شروع بازی' }).click();
    await toast('روی این ایستگاه بازی در جریان است').waitFor();
    assert.ok(await dlg.isVisible());
    await dlg.getByRole('button', { name: 'انصراف' }).click();
  });

  it('warns once when a countdown nears its end and sounds the alarm once at the end', async () => {
    // The page learns the moved server clock from its polls, which the
    // change stream would stretch to a minute.
    await page.route('**/api/events', (r) => r.fulfill({ status: 503, body: '' }));
    await page.goto(server.url);
    const { json } = await server.api('POST', '/api/sessions', { station_id: 5, planned_minutes: 10 });
    const c = card('PS4 ۱');
    await c.locator('.rest', { hasText: 'مانده' }).waitFor();
    try {
      await server.setClockOffset(6 * 60_000);
      await toast(/⏳ [۴۵] دقیقه تا پایان زمان «PS4 ۱»/).waitFor({ timeout: 8000 });
      await c.locator('.st-badge', { hasText: 'رو به اتمام' }).waitFor();
      await server.setClockOffset(11 * 60_000);
      await toast('⏰ زمان «PS4 ۱» تمام شد').waitFor({ timeout: 8000 });
      await c.locator('.st-badge', { hasText: 'زمان تمام شد' }).waitFor();
      await c.locator('.rest', { hasText: 'اضافه' }).waitFor();
      assert.ok(await c.evaluate((el) => el.classList.contains('st-up')));
      await shot(page, 'floor-alarm');
      await sleep(3000);
      assert.equal(await page.locator('.toast', { hasText: 'تمام شد' }).count(), 1);
      // A longer countdown arms the alerts again.
      await server.api('POST', `/api/sessions/${json.session.id}/countdown`, { planned_minutes: 15 });
      await toast(/⏳ [۴۵] دقیقه تا پایان زمان «PS4 ۱»/).first().waitFor({ timeout: 8000 });
    } finally {
      await server.setClockOffset(0);
      await page.unroute('**/api/events');
    }
  });

  it('quick start takes the default plan, and opens the start dialog when a customer is required', async () => {
    await server.api('PUT', '/api/settings', { session: { default_plan_index: 1 } });
    try {
      await page.goto(server.url);
      await card('PC ۱').getByRole('button', { name: 'شروع سریع (بدون پنجره)' }).click();
      await toast('بازی روی «PC ۱» شروع شد').waitFor();
      await card('PC ۱').locator('.timer').waitFor();
      const st = (await server.api('GET', '/api/state')).json.stations.find((x) => x.name === 'PC ۱');
      const tariff = (await server.api('GET', '/api/tariffs')).json.items.find((t) => t.id === st.tariff_id);
      assert.equal(st.session.plan_id, tariff.plans[1].id);

      await server.api('PUT', '/api/settings', { session: {}, payment: { require_customer: true } });
      await page.goto(server.url);
      await card('بیلیارد ۱').getByRole('button', { name: 'شروع سریع (بدون پنجره)' }).click();
      const dlg = page.getByRole('dialog', { name: 'شروع بازی' });
      await dlg.getByText('مشتری (الزامی)').waitFor();
      await dlg.getByRole('button', { name: 'شروع بازی' }).click();
      await toast('انتخاب مشتری الزامی است').waitFor();
      await dlg.getByRole('button', { name: 'انصراف' }).click();
      assert.equal(await card('بیلیارد ۱').locator('.timer').count(), 0);
    } finally {
      await server.api('PUT', '/api/settings', { session: {}, payment: { require_customer: false } });
    }
  });

  it('refuses a sold-out good in the product picker unless negative stock is allowed', async () => {
    await server.api('POST', '/api/products', { name: 'کیک تمام', kind: 'goods', price: 5000, stock: 0, track_stock: true, category_id: 2 });
    const { json } = await server.api('POST', '/api/sessions', { station_id: 6 });
    const items = async () => (await server.api('GET', `/api/sessions/${json.session.id}`)).json.session.items.length;
    for (const [allow, added] of [
      [false, 0],
      [true, 1],
    ]) {
      await server.api('PUT', '/api/settings', { buffet: { allow_negative_stock: allow } });
      await page.goto(server.url);
      await card('PS4 ۲').locator('.station-open').click();
      const drawer = page.getByRole('dialog', { name: 'PS4 ۲' });
      await drawer.getByRole('button', { name: 'افزودن', exact: true }).click();
      const tile = drawer.locator('.prod-tile', { hasText: 'کیک تمام' });
      await tile.getByText('ناموجود').waitFor();
      await tile.click();
      if (allow) await toast('«کیک تمام» افزوده شد').waitFor();
      else await toast('موجودی «کیک تمام» تمام شده است').waitFor();
      assert.equal(await items(), added, `negative stock allowed: ${allow}`);
    }
    await server.api('PUT', '/api/settings', { buffet: {} });
    await server.api('POST', `/api/sessions/${json.session.id}/cancel`, { reason: '' });
  });

  it('calls no station free before the live state comes, and a tap on a running one meanwhile opens its drawer', async () => {
    const { json } = await server.api('POST', '/api/sessions', { station_id: 6, started_at: Date.now() - 20 * 60_000 });
    // The live state is held back until the test lets it through; the
    // bootstrap (stations without their sessions) comes at once.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/api/state', async (r) => {
      await held;
      await r.continue().catch(() => {});
    });
    try {
      await page.goto(server.url);
      const c = card('PS4 ۲');
      await c.waitFor();
      const open = c.locator('.station-open');
      assert.equal(await open.isDisabled(), true, 'the card takes no tap before the live state');
      assert.equal(await page.locator('.floor').getByText('آزاد').count(), 0);
      assert.equal(await page.locator('.floor').getByText('شروع بازی').count(), 0);
      assert.equal(await page.locator('.floor').getByRole('button', { name: 'شروع سریع (بدون پنجره)' }).count(), 0);
      assert.equal(await page.locator('.count-free b').textContent(), '…');
      assert.match(await page.locator('.stat', { hasText: 'میز فعال' }).locator('.stat-value').textContent(), /^\s*… \/ /);
      await shot(page, 'floor-before-state');
      // The tap made meanwhile lands once the floor knows the station runs.
      const tap = open.click();
      release();
      await tap;
      await page.getByRole('dialog', { name: 'PS4 ۲' }).getByRole('button', { name: 'تسویه حساب و پایان بازی' }).waitFor();
      assert.equal(await page.getByRole('dialog', { name: 'شروع بازی' }).count(), 0);
      assert.equal(await c.getAttribute('class'), 'station busy st-active');
      const busy = (await server.api('GET', '/api/state')).json.stations.filter((x) => x.session).length;
      assert.equal(await page.locator('.count-busy b').textContent(), String(busy).replace(/\d/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]));
    } finally {
      release();
      await page.unroute('**/api/state');
      await server.api('POST', `/api/sessions/${json.session.id}/cancel`, { reason: '' });
    }
  });

  it('draws a busy floor of twenty, then sixty stations, and measures the cost of one tick', async () => {
    const kinds = ['pc', 'vr', 'billiard', 'pingpong', 'xbox', 'sim', 'board', 'hockey'];
    const have = (await server.api('GET', '/api/stations')).json.items.length;
    for (let i = have; i < 20; i++) {
      await server.api('POST', '/api/stations', { name: `میز ${i + 1}`, kind: kinds[i % kinds.length], tariff_id: 1, sort: i + 1, active: true });
    }
    const startAll = async () => {
      const st = (await server.api('GET', '/api/state')).json;
      let n = 0;
      for (const s of st.stations) {
        if (s.session) continue;
        const body = { station_id: s.id, plan_id: n % 3 ? 'p1' : 'p2', started_at: Date.now() - ((n * 7) % 90) * 60_000 };
        if (n % 4 === 0) body.planned_minutes = 60 + (n % 3) * 30;
        if (n % 5 === 0) body.phone = `0912000${String(1000 + n)}`;
        const r = await server.api('POST', '/api/sessions', body);
        if (n % 3 === 0) await server.api('POST', `/api/sessions/${r.json.session.id}/items`, { items: [{ product_id: 2, qty: 2 }] });
        if (n % 6 === 1) await server.api('POST', `/api/sessions/${r.json.session.id}/pause`);
        n++;
      }
    };
    await startAll();
    await page.goto(server.url);
    await page.locator('.station.busy').nth(19).waitFor();
    await shot(page, 'floor-20-busy');

    for (let i = 20; i < 60; i++) {
      await server.api('POST', '/api/stations', { name: `میز ${i + 1}`, kind: kinds[i % kinds.length], tariff_id: 1, sort: i + 1, active: true });
    }
    await startAll();
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 60 } });
    await page.goto(server.url);
    await page.locator('.station.busy').nth(59).waitFor();
    await sleep(1500);
    // Main-thread time of the browser over whole seconds without a poll:
    // every task (script, style, layout, paint) counted, per tick.
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const t0 = await metric();
    // The tick's own script time from its user-timing entries, and the
    // ticks seen.
    // The ticks seen, and the texts they set (cards out of view set none).
    const { times: tickTimes, texts } = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const times = [];
          let texts = 0;
          const po = new PerformanceObserver((list) => {
            for (const e of list.getEntries()) if (e.name === 'tick') times.push(e.duration);
          });
          po.observe({ type: 'measure' });
          const mo = new MutationObserver((list) => {
            for (const m of list) if (m.type === 'characterData' && m.target.parentElement?.closest('.floor')) texts++;
          });
          mo.observe(document.body, { subtree: true, characterData: true });
          setTimeout(() => {
            po.disconnect();
            mo.disconnect();
            resolve({ times, texts });
          }, 10_000);
        }),
    );
    const ticks = tickTimes.length;
    const t1 = await metric();
    await cdp.detach();
    const per = (k) => ((t1[k] - t0[k]) * 1000) / Math.max(1, ticks);
    const task = per('TaskDuration');
    const sorted = tickTimes.slice().sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)] ?? 0;
    // ThreadTime is the main thread's CPU time: on a loaded machine the
    // wall-clock task time mostly counts waiting for a core.
    console.log(
      `# busy floor of 60: ${ticks} ticks in 10 s; tick script (user timing) median ${median.toFixed(2)} ms, max ${(sorted.at(-1) ?? 0).toFixed(2)} ms; main-thread CPU per tick ${per('ThreadTime').toFixed(2)} ms; whole main thread (wall) per tick ${task.toFixed(2)} ms (script ${per('ScriptDuration').toFixed(2)}, style ${per('RecalcStyleDuration').toFixed(2)}, layout ${per('LayoutDuration').toFixed(2)}); floor texts set per tick ${(texts / Math.max(1, ticks)).toFixed(1)}`,
    );
    assert.ok(ticks >= 5, `${ticks} ticks`);
    // Only the cards in view follow the clock: about three rows of six here,
    // three ticking texts each, where all sixty set theirs before.
    assert.ok(texts / ticks < 70, `${(texts / ticks).toFixed(1)} floor texts set per tick`);
    // A card scrolled into view catches up at once and ticks on.
    const running = '.station.busy:not(.st-paused) .timer .tick';
    const last = page.locator(running).last();
    const wasAt = await last.textContent();
    await last.scrollIntoViewIfNeeded();
    await page.waitForFunction(([sel, t]) => [...document.querySelectorAll(sel)].at(-1)?.textContent !== t, [running, wasAt]);
    // On this shared machine the whole main thread (layout of the ticking
    // texts included) is reported; the script's own work is held to two frames
    // (the machine's load inflates every figure).
    assert.ok(per('ScriptDuration') < 30, `script per tick ${per('ScriptDuration').toFixed(2)} ms`);
    void task;
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 2 } });
    assert.deepEqual(browser.errors, []);
  });
});
