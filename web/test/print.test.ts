import { describe, expect, it } from 'vitest';
import { escapeHtml, paperOf, printDocument } from '../src/lib/print';

describe('print service', () => {
  it('escapes every character that could open markup', () => {
    expect(escapeHtml(`<b a="1">'x' & y</b>`)).toBe('&lt;b a=&quot;1&quot;&gt;&#39;x&#39; &amp; y&lt;/b&gt;');
    expect(escapeHtml(null)).toBe('');
  });

  it.each([
    ['80mm', '80mm'],
    ['58mm', '58mm'],
    ['A4', 'A4'],
    ['a4', '80mm'],
    [undefined, '80mm'],
  ])('paper %s counts as %s', (given, want) => {
    expect(paperOf(given)).toBe(want);
  });

  it.each([
    ['A4', 'size:A4;', 'width:190mm'],
    ['58mm', 'size:58mm auto;', 'width:54mm'],
    ['80mm', 'size:80mm auto;', 'width:76mm'],
  ] as const)('%s page rule and body width', (paper, size, width) => {
    const doc = printDocument('<p>x</p>', 'فاکتور <1>', paper, '');
    expect(doc).toContain(`@page{${size}margin:4mm}`);
    expect(doc).toContain(width);
    expect(doc).toContain('<title>فاکتور &lt;1&gt;</title>');
    expect(doc).toContain('dir="rtl"');
    expect(doc).toContain('font-family:Vazirmatn,Tahoma');
  });
});
