// Text colours of every palette against the surfaces they sit on: WCAG AA
// asks for 4.5:1 for body text.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const css = readFileSync(new URL('../src/style.css', import.meta.url), 'utf8');

function palette(theme: string): Record<string, string> {
  const base = /:root,\s*\[data-theme='zarvo'\]\s*\{([^}]*)\}/.exec(css)![1];
  const own = theme === 'zarvo' ? '' : new RegExp(`\\[data-theme='${theme}'\\]\\s*\\{([^}]*)\\}`).exec(css)![1];
  const vars: Record<string, string> = {};
  for (const block of [base, own]) {
    for (const m of block.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})/gi)) vars[m[1]] = m[2];
  }
  return vars;
}

function luminance(hex: string): number {
  const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const [r, g, b] = c.map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function ratio(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

describe.each(['zarvo', 'stadium', 'outlaw', 'toxic'])('%s palette', (theme) => {
  const p = palette(theme);
  const pairs: [string, string][] = [];
  for (const fg of ['text', 'muted', 'dim', 'accent', 'accent2', 'money', 'green']) {
    for (const bg of ['bg', 'bg2', 'panel', 'panel2']) pairs.push([fg, bg]);
  }
  pairs.push(['on-accent', 'accent']);
  it.each(pairs)('%s on %s reaches 4.5:1', (fg, bg) => {
    expect(ratio(p[fg], p[bg])).toBeGreaterThanOrEqual(4.5);
  });
});
