// The client's layout rules, read from its sources: a page folder imports
// only shared code (never another page), the shared folders import no page,
// and only the endpoint functions know the API's URLs.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const src = resolve(__dirname, '../src');

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return files(p);
    return /\.tsx?$/.test(e.name) ? [p] : [];
  });
}

const sources = files(src).map((path) => ({ path, rel: relative(src, path).split(sep).join('/'), text: readFileSync(path, 'utf8') }));

// Every relative import of a file (static or import()), as a path under src.
function importsOf(f: { path: string; text: string }): string[] {
  const out: string[] = [];
  for (const m of f.text.matchAll(/(?:from\s+|import\s*\(\s*|import\s+)'(\.{1,2}\/[^']+)'/g)) {
    out.push(relative(src, resolve(dirname(f.path), m[1])).split(sep).join('/'));
  }
  return out;
}

const pageOf = (rel: string) => /^screens\/([^/]+)\//.exec(rel)?.[1] ?? null;

describe('layout', () => {
  it('finds the sources it checks', () => {
    expect(sources.length).toBeGreaterThan(50);
    expect(sources.some((f) => f.rel === 'screens/stations/stations-page.tsx')).toBe(true);
  });

  it('pages import no other page, and shared code imports no page', () => {
    const wrong: string[] = [];
    for (const f of sources) {
      const own = pageOf(f.rel);
      for (const target of importsOf(f)) {
        const page = pageOf(target + '/');
        if (page === null || page === own) continue;
        // The shell is the one place that lists the pages.
        if (f.rel.startsWith('shell/')) continue;
        wrong.push(`${f.rel} → ${target}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('API URLs are written only by the endpoint functions', () => {
    const inline = sources
      .filter((f) => f.rel !== 'api.ts' && !f.rel.startsWith('endpoints/'))
      .flatMap((f) =>
        f.text
          .split('\n')
          .map((line, i) => ({ line, at: `${f.rel}:${i + 1}` }))
          .filter(({ line }) => /['"`]\/api\//.test(line) && !/^\s*\/\//.test(line))
          .map(({ at }) => at),
      );
    expect(inline).toEqual([]);
  });
});
