#!/usr/bin/env node
// The client's size budget: what the browser fetches to show a page, built
// scripts and style sheets gzipped, at most 120 KB (the font is not
// counted). The landing part (what index.html loads: the shell and the
// floor) is fetched first; every other page is a chunk fetched the first
// time it opens, together with the chunks it imports. Each page is checked
// as landing + its chunks + every on-demand style sheet (counted for every
// page, which overstates a little rather than guess which sheet goes
// with which page).
// Usage: scripts/check-bundle-size.mjs [webdist folder]
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const budget = 120 * 1024;
const root = process.argv[2] ?? new URL('../webdist', import.meta.url).pathname;
const dir = join(root, 'assets');
const files = readdirSync(dir).filter((f) => f.endsWith('.js') || f.endsWith('.css'));
if (!files.some((f) => f.endsWith('.js')) || !files.some((f) => f.endsWith('.css'))) {
  console.error(`bundle size: no script or style sheet in ${dir}; build the client first`);
  process.exit(1);
}
const index = existsSync(join(root, 'index.html')) ? readFileSync(join(root, 'index.html'), 'utf8') : '';
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

const size = new Map();
const text = new Map();
for (const f of files) {
  const body = readFileSync(join(dir, f));
  size.set(f, gzipSync(body, { level: 9 }).length);
  if (f.endsWith('.js')) text.set(f, body.toString('utf8'));
}
const landingFiles = files.filter((f) => index.includes(`/assets/${f}`));
if (!landingFiles.length) {
  console.error('bundle size: index.html loads none of the built files');
  process.exit(1);
}

// Static imports ("./name.js" after from or import) and dynamic ones
// (import("./name.js")) of a built script, in any kind of quotes.
const staticRe = /(?:from|import)\s*["'`]\.\/([^"'`]+\.js)["'`]/g;
const dynamicRe = /import\(\s*["'`]\.\/([^"'`]+\.js)["'`]\s*\)/g;
const staticOf = (f) => [...(text.get(f) ?? '').matchAll(staticRe)].map((m) => m[1]);
function closure(start) {
  const seen = new Set();
  const todo = [...start];
  while (todo.length) {
    const f = todo.pop();
    if (seen.has(f) || !size.has(f)) continue;
    seen.add(f);
    todo.push(...staticOf(f));
  }
  return seen;
}

const landing = closure(landingFiles);
for (const f of landingFiles) landing.add(f);
const sum = (set) => [...set].reduce((n, f) => n + size.get(f), 0);
const landingSize = sum(landing);
const lazyCss = files.filter((f) => f.endsWith('.css') && !landing.has(f));
const lazyCssSize = lazyCss.reduce((n, f) => n + size.get(f), 0);

const pages = new Set();
for (const f of text.keys()) for (const m of text.get(f).matchAll(dynamicRe)) pages.add(m[1]);

let worst = landingSize;
let ok = landingSize <= budget;
console.log(`bundle size: landing ${kb(landingSize)} gzipped (${[...landing].sort().join(', ')})`);
for (const p of [...pages].filter((p) => !landing.has(p)).sort()) {
  const extra = [...closure([p])].filter((f) => !landing.has(f));
  const total = landingSize + sum(new Set(extra)) + lazyCssSize;
  worst = Math.max(worst, total);
  if (total > budget) ok = false;
  console.log(`bundle size: page ${p}: ${kb(total)} gzipped with the landing part${total > budget ? ' OVER' : ''}`);
}
const all = [...size.values()].reduce((a, b) => a + b, 0);
console.log(`bundle size: largest page ${kb(worst)} gzipped (every file together ${kb(all)}), ${ok ? 'within' : 'OVER'} the budget of ${kb(budget)}`);
process.exit(ok ? 0 : 1);
