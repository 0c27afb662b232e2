// The browser test bench: the real build/zarvo on a free loopback port with
// a temporary data folder and a clock that tests can move, and Debian's
// chromium driven by playwright-core.
//
//   const server = await startServer();
//   const { context, page } = await openBrowser();
//   await page.goto(server.url);
//   await shot(page, 'floor');             // build/screens/floor-1366x768.png and -390x844.png
//   await server.setClockOffset(5 * 60e3); // the server's clock 5 minutes ahead
//   await server.stop(); await server.start(); // away and back on the same port
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';

export const repoRoot = new URL('../..', import.meta.url).pathname;
export const zarvoBin = process.env.ZARVO_BIN || join(repoRoot, 'build', 'zarvo');
export const screensDir = process.env.ZARVO_SCREENS || join(dirname(zarvoBin), 'screens');
export const chromiumBin = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

export const desktop = { width: 1366, height: 768 };
export const phone = { width: 390, height: 844 };

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class ZarvoServer {
  constructor(dataDir, port) {
    this.dataDir = dataDir;
    this.port = port;
    this.proc = null;
    this.token = '';
    this.output = '';
  }

  get url() {
    return `http://127.0.0.1:${this.port}/`;
  }

  // Starts the program and waits for its banner; the same data folder and
  // port on every start.
  async start() {
    const args = ['-data', this.dataDir, '-port', String(this.port), '-no-browser', '-test-clock'];
    // Client files from a folder instead of the built-in ones (trying client
    // changes without rebuilding the server).
    if (process.env.ZARVO_WEB) args.push('-web', process.env.ZARVO_WEB);
    const proc = spawn(zarvoBin, args, {
      env: { ...process.env, TZ: process.env.TZ || 'Asia/Tehran' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.proc = proc;
    this.output = '';
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    proc.stdout.on('data', (d) => (this.output += d));
    proc.stderr.on('data', (d) => (this.output += d));
    const want = `Open in your browser:  ${this.url}`;
    const deadline = Date.now() + 30000;
    for (;;) {
      if (this.output.includes(want)) break;
      if (proc.exitCode !== null || Date.now() > deadline) {
        proc.kill('SIGKILL');
        await exited;
        throw new Error(`zarvo did not start on ${this.url}:\n${this.output}`);
      }
      await sleep(25);
    }
    this.exited = exited;
  }

  // The orderly stop of the program (as on an interrupt).
  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.kill('SIGTERM');
    const code = await Promise.race([this.exited, sleep(8000).then(() => 'timeout')]);
    if (code === 'timeout') {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
    this.proc = null;
  }

  // A JSON request as the test's own operator (bearer token once logged in).
  async api(method, path, body) {
    const headers = {};
    if (method !== 'GET') headers['Content-Type'] = 'application/json';
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const res = await fetch(this.url.slice(0, -1) + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // not JSON
    }
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return { status: res.status, json, headers: res.headers };
  }

  // Logs the bench's own API calls in as this user.
  async login(userId, pin) {
    const r = await this.api('POST', '/api/auth/login', { user_id: userId, pin });
    const cookie = r.headers.get('set-cookie') || '';
    this.token = /zv_token=([0-9a-f]+)/.exec(cookie)?.[1] || '';
    return r.json.user;
  }

  setClockOffset(ms) {
    return this.api('POST', '/api/test/clock', { offset_ms: ms });
  }
}

// A server on a free port with a fresh data folder; remove() deletes it.
export async function startServer() {
  const dataDir = mkdtempSync(join(tmpdir(), 'zarvo-e2e-'));
  const server = new ZarvoServer(dataDir, await freePort());
  await server.start();
  server.remove = async () => {
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  };
  return server;
}

// A fresh browser profile at the desktop size.
export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'zarvo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumBin,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    locale: 'fa-IR',
    timezoneId: 'Asia/Tehran',
    viewport: desktop,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, errors, close };
}

// Screenshots of the current screen at the desktop and the phone size.
export async function shot(page, name) {
  mkdirSync(screensDir, { recursive: true });
  const before = page.viewportSize();
  for (const size of [desktop, phone]) {
    await page.setViewportSize(size);
    // The fonts loaded and two frames painted at the new size.
    await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
    await page.screenshot({ path: join(screensDir, `${name}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(before ?? desktop);
}

// Makes the page believe its tab is hidden (or visible again).
export async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Counts the page's requests whose path is exactly this one.
export function countRequests(page, path) {
  const counter = { n: 0 };
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === path) counter.n++;
  });
  return counter;
}

export { sleep };

// Visible buttons and links smaller than a finger (44 px tall), and whether
// the page scrolls sideways.
export async function layoutFaults(page) {
  return page.evaluate(() => ({
    small: Array.from(document.querySelectorAll('button, a'))
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => ({ t: el.textContent || el.getAttribute('aria-label'), h: el.getBoundingClientRect().height }))
      .filter((x) => x.h < 44),
    sideways: document.documentElement.scrollWidth > window.innerWidth,
  }));
}
