import { describe, expect, it } from 'vitest';
import { typedAmount } from '../src/ui/amount-input';

describe('typedAmount', () => {
  it.each([
    // name, typed, caret, shown, caret after
    ['Latin digits become grouped Persian', '12000', 5, '۱۲,۰۰۰', 6],
    ['Persian digits grouped as typed', '۱۲۰۰۰', 5, '۱۲,۰۰۰', 6],
    ['a mix of Persian and Latin digits', '۱2٬0۰0', 7, '۱۲,۰۰۰', 6],
    ['a digit typed in the middle keeps its place', '۱,۲۳۰۰', 4, '۱۲,۳۰۰', 4],
    ['Latin grouping replaced', '1,234,567', 9, '۱,۲۳۴,۵۶۷', 9],
    ['a digit deleted regroups', '۱۲٬۰۰', 5, '۱,۲۰۰', 5],
    ['leading zeros dropped', '007', 3, '۷', 1],
    ['letters dropped', '12a', 3, '۱۲', 2],
    ['empty stays empty', '', 0, '', 0],
    ['a minus kept', '-1500', 5, '-۱,۵۰۰', 6],
  ] as const)('%s', (_name, typed, caret, shown, after) => {
    expect(typedAmount(typed, caret)).toEqual({ text: shown, caret: after });
  });
});
