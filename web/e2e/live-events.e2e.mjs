// Two browsers on the floor against the real server: what one operator
// does shows on the other's floor through the change stream (timed from
// the click to the other page's DOM), the stream survives the server's
// restart without leaving anything stale, and a busy floor costs a device
// little traffic while it only follows changes.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openBrowser, shot, sleep, startServer } from './bench.mjs';

// The tests run each change once and watch one change on the busy floor;
// make bench runs them at full length (LIVE_BENCH=1): 13 rounds of the four
// changes, whose median is the figure to keep under 300 ms, and a minute of
// the busy floor with a change every 10 s.
const full = process.env.LIVE_BENCH === '1';
const rounds = full ? 13 : 1;

// Resolves in the page, with the page's Date.now(), once pred(arg) holds
// for the DOM; installed before the action it waits for.
async function watch(page, pred, arg) {
  await page.evaluate(
    ([src, a]) => {
      const test = new Function('a', `return (${src})(a)`);
      window.__seen = new Promise((resolve) => {
        if (test(a)) return resolve(Date.now());
        const mo = new MutationObserver(() => {
          if (!test(a)) return;
          mo.disconnect();
          resolve(Date.now());
        });
        mo.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
    },
    [pred.toString(), arg],
  );
  return () => page.evaluate(() => window.__seen);
}

// DOM predicates on the floor, by station name (run in the page).
const cardOf = (name) => [...document.querySelectorAll('.station')].find((c) => c.querySelector('.station-name')?.textContent === name);
const busy = ({ name }) => !!cardOf(name)?.querySelector('.timer');
const free = ({ name }) => !!cardOf(name)?.querySelector('.station-status.free');
const withItems = ({ name }) => [...(cardOf(name)?.querySelectorAll('.chip') ?? [])].some((c) => c.textContent.includes('🍽️'));
const moved = ({ from, to }) => free({ name: from }) && busy({ name: to });
const preds = `const cardOf = ${cardOf}; const busy = ${busy}; const free = ${free};`;
const inPage = (fn) => `(a) => { ${preds} return (${fn})(a); }`;

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p90: q(0.9), max: s.at(-1) };
}

describe('live events', () => {
  let server;
  let one;
  let two;

  before(async () => {
    server = await startServer();
    // Polling alone would bring a change only after this long.
    await server.api('PUT', '/api/settings', { general: { poll_seconds: 30 } });
    one = await openBrowser();
    two = await openBrowser();
  });

  after(async () => {
    await one?.close();
    await two?.close();
    await server?.remove();
  });

  const card = (page, name) => page.locator('.station', { has: page.locator('.station-name', { hasText: new RegExp(`^${name}$`) }) });
  const toast = (page, text) => page.locator('.toast', { hasText: text }).first();

  it(`shows a start, a drink, a transfer and a checkout on the other floor through the stream${full ? ' within 300 ms (median of 52)' : ''}`, async () => {
    const a = one.page;
    const b = two.page;
    await a.goto(server.url);
    await b.goto(server.url);
    await card(b, 'PS5 ۱').waitFor();
    await card(a, 'PS5 ۱').waitFor();
    const took = { start: [], drink: [], transfer: [], checkout: [] };
    // The time from a on the click (or, for the drink, the request the
    // drawer sends after its tap pause) to the DOM of b.
    async function timed(kind, fn, pred, arg, sent) {
      const seen = await watch(b, inPage(pred), arg);
      const t0 = Date.now();
      const t1 = await fn();
      const t = await seen();
      took[kind].push(t - (sent ? t1 : t0));
    }
    for (let i = 0; i < rounds; i++) {
      await card(a, 'PS5 ۱').locator('.station-open').click();
      const dlg = a.getByRole('dialog', { name: 'شروع بازی' });
      await timed('start', () => dlg.getByRole('button', { name: 'شروع بازی' }).click(), busy, { name: 'PS5 ۱' });
      await dlg.waitFor({ state: 'detached' });

      await card(a, 'PS5 ۱').locator('.station-open').click();
      const drawer = a.getByRole('dialog', { name: 'PS5 ۱' });
      await drawer.getByRole('button', { name: 'افزودن', exact: true }).click();
      await timed(
        'drink',
        async () => {
          const req = a.waitForRequest((r) => r.url().endsWith('/items') && r.method() === 'POST');
          await drawer.locator('.prod-tile', { hasText: 'نوشابه' }).click();
          await req;
          return Date.now();
        },
        withItems,
        { name: 'PS5 ۱' },
        true,
      );
      await toast(a, '«نوشابه» افزوده شد').waitFor();

      await drawer.getByRole('button', { name: 'انتقال میز' }).click();
      await timed('transfer', () => drawer.getByRole('button', { name: 'PS5 ۲', exact: true }).click(), moved, { from: 'PS5 ۱', to: 'PS5 ۲' });
      const there = a.getByRole('dialog', { name: 'PS5 ۲' });
      await there.getByRole('button', { name: 'تسویه حساب و پایان بازی' }).click();
      const co = a.locator('.co-dialog');
      await co.getByText('جمع کل').waitFor();
      await timed('checkout', () => co.locator('.co-method', { hasText: 'نقدی' }).click(), free, { name: 'PS5 ۲' });
      await co.getByText('تسویه کامل').waitFor();
      await co.getByRole('button', { name: 'بستن', exact: true }).click();
      await co.waitFor({ state: 'detached' });
      if (i === 0) await shot(b, 'live-floor-second');
    }
    const all = stats(Object.values(took).flat());
    const per = Object.entries(took)
      .map(([k, xs]) => `${k} ${stats(xs).median}`)
      .join(', ');
    console.log(`# click to the other page's DOM over ${all.n} changes: median ${all.median} ms, p90 ${all.p90} ms, max ${all.max} ms (medians: ${per})`);
    assert.equal(all.n, 4 * rounds);
    if (full) assert.ok(all.median < 300, `median ${all.median} ms`);
    // Nothing came by polling: no change waited for a poll period.
    assert.ok(all.max < 5000, `max ${all.max} ms`);
    assert.deepEqual(one.errors, []);
    assert.deepEqual(two.errors, []);
  });

  it('reconnects after the server restarts, reads bootstrap and state once and shows nothing stale', async () => {
    const b = two.page;
    await b.goto(server.url);
    const { json } = await server.api('POST', '/api/sessions', { station_id: 3 });
    await card(b, 'PS5 ۳').locator('.timer').waitFor();
    const reads = { '/api/state': 0, '/api/bootstrap': 0, '/api/events': 0 };
    b.on('request', (r) => {
      const p = new URL(r.url()).pathname;
      if (p in reads) reads[p]++;
    });
    await server.stop();
    await sleep(1500);
    await shot(b, 'live-server-away');
    await server.start();
    Object.keys(reads).forEach((k) => (reads[k] = 0));
    // Another device ends the session before this page is back.
    await server.api('POST', `/api/sessions/${json.session.id}/cancel`, { reason: 'آزمایش' });
    const t0 = Date.now();
    await card(b, 'PS5 ۳').locator('.station-status.free').waitFor({ timeout: 15000 });
    await b.locator('.offline').waitFor({ state: 'detached' });
    console.log(`# after the restart the floor showed the change in ${Date.now() - t0} ms`);
    await sleep(3000);
    assert.deepEqual(reads, { '/api/state': 1, '/api/bootstrap': 1, '/api/events': 1 });
    // And it follows the new run: a start shows long before a poll.
    await server.api('POST', '/api/sessions', { station_id: 3 });
    await card(b, 'PS5 ۳').locator('.timer').waitFor({ timeout: 2000 });
    await shot(b, 'live-server-back');
    assert.deepEqual(two.errors, []);
  });

  it('costs a device on a floor of sixty running stations under 2 KB/s with a change every 10 s', async () => {
    const have = (await server.api('GET', '/api/stations')).json.items.length;
    for (let i = have; i < 60; i++) {
      await server.api('POST', '/api/stations', { name: `میز ${i + 1}`, kind: 'pc', tariff_id: 1, sort: i + 1, active: true });
    }
    const sessions = [];
    for (const s of (await server.api('GET', '/api/state')).json.stations) {
      const id = s.session?.id ?? (await server.api('POST', '/api/sessions', { station_id: s.id })).json.session.id;
      await server.api('POST', `/api/sessions/${id}/items`, { items: [{ product_id: 2, qty: 1 }] });
      sessions.push(id);
    }
    const b = two.page;
    const cdp = await two.context.newCDPSession(b);
    await cdp.send('Network.enable');
    // Bytes on the wire per request from the start of the count: a request
    // that finished by its total (head and body), the stream (still open)
    // by what it received.
    let counting = false;
    const got = new Map();
    const urls = new Map();
    const entry = (id) => got.get(id) ?? got.set(id, { streamed: 0, total: null }).get(id);
    cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, new URL(e.request.url).pathname));
    cdp.on('Network.dataReceived', (e) => {
      if (counting) entry(e.requestId).streamed += e.encodedDataLength;
    });
    cdp.on('Network.loadingFinished', (e) => {
      if (counting) entry(e.requestId).total = e.encodedDataLength;
    });
    await b.goto(server.url);
    await b.locator('.station.busy').nth(59).waitFor();
    await sleep(1000);
    const seconds = full ? 60 : 10;
    counting = true;
    const t0 = Date.now();
    const changes = [
      (id) => server.api('POST', `/api/sessions/${id}/items`, { items: [{ product_id: 2, qty: 1 }] }),
      (id) => server.api('POST', `/api/sessions/${id}/pause`, {}),
      (id) => server.api('POST', `/api/sessions/${id}/resume`, {}),
    ];
    for (let i = 0; i < seconds / 10; i++) {
      await changes[i % 3](sessions[(i * 7) % sessions.length]);
      await sleep(t0 + (i + 1) * 10_000 - Date.now());
    }
    counting = false;
    const took = (Date.now() - t0) / 1000;
    let bytes = 0;
    const per = {};
    for (const [id, r] of got) {
      const n = r.total ?? r.streamed;
      bytes += n;
      const p = urls.get(id) ?? '?';
      per[p] = (per[p] ?? 0) + n;
    }
    const rate = bytes / took / 1024;
    console.log(
      `# floor of 60 running stations, a change every 10 s for ${Math.round(took)} s: ${rate.toFixed(2)} KB/s (${Object.entries(per)
        .map(([p, n]) => `${p} ${(n / 1024).toFixed(1)} KB`)
        .join(', ')})`,
    );
    await shot(b, 'live-floor-60');
    assert.ok(per['/api/events'] > 0, 'the stream is counted');
    assert.ok(rate < 2, `${rate.toFixed(2)} KB/s`);
    assert.deepEqual(two.errors, []);
  });
});
