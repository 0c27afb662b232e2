#!/usr/bin/env node
// The client's size budget: every built script and style sheet, gzipped,
// at most 120 KB together (the font is not counted). The landing part (what
// index.html loads) and the chunks fetched later by pages (import()) are
// listed apart; the budget holds for their sum.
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
let total = 0;
let landing = 0;
for (const f of files.sort()) {
  const gz = gzipSync(readFileSync(join(dir, f)), { level: 9 }).length;
  const onLanding = index.includes(`/assets/${f}`);
  total += gz;
  if (onLanding) landing += gz;
  console.log(`bundle size: ${f} ${(gz / 1024).toFixed(1)} KB gzipped${onLanding ? '' : ' (loaded on demand)'}`);
}
if (!landing) {
  console.error('bundle size: index.html loads none of the built files');
  process.exit(1);
}
console.log(`bundle size: landing ${(landing / 1024).toFixed(1)} KB, on demand ${((total - landing) / 1024).toFixed(1)} KB gzipped`);
const verdict = total <= budget ? 'within' : 'OVER';
console.log(`bundle size: ${(total / 1024).toFixed(1)} KB gzipped, ${verdict} the budget of ${budget / 1024} KB`);
process.exit(total <= budget ? 0 : 1);
