#!/usr/bin/env node
// The client's size budget: the built script plus style sheet, gzipped, at
// most 120 KB (the font is not counted).
// Usage: scripts/check-bundle-size.mjs [webdist folder]
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const budget = 120 * 1024;
const dir = join(process.argv[2] ?? new URL('../webdist', import.meta.url).pathname, 'assets');
const files = readdirSync(dir).filter((f) => f.endsWith('.js') || f.endsWith('.css'));
if (!files.some((f) => f.endsWith('.js')) || !files.some((f) => f.endsWith('.css'))) {
  console.error(`bundle size: no script or style sheet in ${dir}; build the client first`);
  process.exit(1);
}
let total = 0;
for (const f of files.sort()) {
  const gz = gzipSync(readFileSync(join(dir, f)), { level: 9 }).length;
  total += gz;
  console.log(`bundle size: ${f} ${(gz / 1024).toFixed(1)} KB gzipped`);
}
const verdict = total <= budget ? 'within' : 'OVER';
console.log(`bundle size: ${(total / 1024).toFixed(1)} KB gzipped, ${verdict} the budget of ${budget / 1024} KB`);
process.exit(total <= budget ? 0 : 1);
