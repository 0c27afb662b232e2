// Render time of the reports page over five years of a busy café, measured
// in the browser with the Performance API: from the report's arrival (or a
// tab change) to the rendered page. Run by hand (not part of the tests):
//
//   ZARVO_BIN=… ZARVO_WEB=… node e2e/reports-5y.bench.mjs [path/to/zarvo.db]
//
// The database (default /tmp/zarvo-bench-g3-5y-seed1/zarvo.db, made by the
// gendb benchmark tool) is copied into a temporary data folder and never
// changed; without it the script says so and exits.
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ZarvoServer, openBrowser, shot } from './bench.mjs';

const source = process.argv[2] || '/tmp/zarvo-bench-g3-5y-seed1/zarvo.db';
if (!existsSync(source)) {
  console.log(`reports-5y: skipped, no database at ${source}`);
  process.exit(0);
}

const port = await new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});
const dataDir = mkdtempSync(join(tmpdir(), 'zarvo-5y-'));
copyFileSync(source, join(dataDir, 'zarvo.db'));
const server = new ZarvoServer(dataDir, port);
await server.start();
const browser = await openBrowser();
const page = browser.page;
const result = {};
try {
  await page.goto(server.url + '#/reports');
  await page.locator('.report-body').waitFor({ timeout: 120_000 });
  // The history runs from 1 Farvardin 1399 to 30 Esfand 1403.
  await page.getByRole('button', { name: 'دلخواه' }).click();
  const pick = async (side, y, m, d) => {
    const box = page.locator('fieldset', { hasText: side });
    await box.getByLabel(`${side} سال`).selectOption(String(y));
    await box.getByLabel(`${side} ماه`).selectOption(String(m));
    await box.getByLabel(`${side} روز`).selectOption(String(d));
  };
  await pick('از', 1399, 1, 1);
  await pick('تا', 1403, 12, 30);
  const idle = () => page.getByRole('button', { name: 'بروزرسانی' }).and(page.locator(':enabled')).waitFor({ timeout: 600_000 });
  await idle();
  const runs = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => performance.clearMeasures());
    const t0 = Date.now();
    await page.getByRole('button', { name: 'بروزرسانی' }).click();
    await page.waitForFunction(() => performance.getEntriesByName('zarvo-report-render:overview').length > 0, null, { timeout: 600_000, polling: 50 });
    const ms = await page.evaluate(() => performance.getEntriesByName('zarvo-report-render:overview')[0].duration);
    runs.push({ render: ms, roundTrip: Date.now() - t0 });
    await idle();
  }
  result.overview = runs;
  for (const [tab, label] of [
    ['stations', 'ایستگاهها و ساعات'],
    ['buffet', 'بوفه و خدمات'],
    ['customers', 'مشتریان'],
    ['overview', 'خلاصه مالی'],
  ]) {
    await page.evaluate(() => performance.clearMeasures());
    await page.getByRole('tab', { name: label }).click();
    await page.waitForFunction((t) => performance.getEntriesByName(`zarvo-report-render:${t}`).length > 0, tab);
    result[`tab:${tab}`] = await page.evaluate((t) => performance.getEntriesByName(`zarvo-report-render:${t}`)[0].duration, tab);
  }
  result.rows = await page.evaluate(() => ({ text: document.querySelector('.range-text')?.textContent }));
  await shot(page, 'reports-5y');
} finally {
  await browser.close();
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
const renders = result.overview.map((r) => r.render).sort((a, b) => a - b);
console.log(JSON.stringify(result, null, 1));
console.log(`reports-5y: overview render median ${renders[Math.floor(renders.length / 2)].toFixed(1)} ms (min ${renders[0].toFixed(1)}, max ${renders.at(-1).toFixed(1)})`);
