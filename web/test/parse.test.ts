import { describe, expect, it } from 'vitest';
import { asciiDigits, parseMoney, parseNumber, parsePercent } from '../src/lib/parse';
import { percentValue } from '../src/lib/format';

describe('money fields', () => {
  it.each([
    ['Persian digits and Arabic thousands separator', '۱۲٬۵۰۰', false, 12500],
    ['Arabic-Indic digits and Arabic comma', '١٢،٥٠٠', false, 12500],
    ['ASCII with commas', '12,500', false, 12500],
    ['spaces', ' 1 000 ', false, 1000],
    ['empty', '', false, 0],
    ['unreadable', 'abc', false, 0],
    ['negative becomes positive', '-300', false, 300],
    ['negative allowed', '-300', true, -300],
    ['rounded', '12.5', false, 13],
    ['Persian decimal sign', '۱۲٫۴', false, 12],
  ])('%s', (_name, text, neg, want) => {
    expect(parseMoney(text, neg)).toBe(want);
  });
});

describe('numbers', () => {
  it.each([
    ['۰۱۲۳۴۵۶۷۸۹', '0123456789'],
    ['٠١٢٣٤٥٦٧٨٩', '0123456789'],
    ['a۱b', 'a1b'],
  ])('%s', (text, want) => {
    expect(asciiDigits(text)).toBe(want);
  });

  it('reads typed numbers and refuses what is not one', () => {
    expect(parseNumber('۱۲٫۵')).toBe(12.5);
    expect(parseNumber(' 7 ')).toBe(7);
    expect(parseNumber('')).toBeNaN();
    expect(parseNumber('x')).toBeNaN();
  });
});

describe('percent fields keep what was typed', () => {
  it.each([
    ['7.5', 7.5, '۷٫۵'],
    ['۱۲٫۵', 12.5, '۱۲٫۵'],
    ['12.5%', 12.5, '۱۲٫۵'],
    ['10', 10, '۱۰'],
    ['', 0, '۰'],
    ['abc', 0, '۰'],
    ['150', 100, '۱۰۰'],
    ['-5', 5, '۵'],
  ])('%s', (text, want, shown) => {
    expect(parsePercent(text)).toBe(want);
    expect(percentValue(parsePercent(text))).toBe(shown);
  });
});
