// Reading what operators type: Persian (U+06F0–U+06F9) and Arabic-Indic
// (U+0660–U+0669) digits count as digits everywhere.
import { roundHalfAway } from './format';

export function asciiDigits(text: string): string {
  return text.replace(/[\u06F0-\u06F9\u0660-\u0669]/g, (c) => {
    const code = c.charCodeAt(0);
    return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660);
  });
}

// A number typed by an operator, or NaN when it is not one.
export function parseNumber(text: string): number {
  const s = asciiDigits(text).replace(/٫/g, '.').trim();
  if (s === '') return NaN;
  return Number(s);
}

// A money field: separators (",", "٬", "،") and white space are ignored,
// the value is rounded to a whole amount, negatives become positive unless
// the field allows them, and an empty or unreadable field reads as 0.
export function parseMoney(text: string, allowNegative = false): number {
  const s = asciiDigits(text).replace(/[,٬،\s]/g, '').replace(/٫/g, '.');
  if (s === '') return 0;
  const x = Number(s);
  if (!Number.isFinite(x)) return 0;
  const r = roundHalfAway(x);
  return (allowNegative ? r : Math.abs(r)) + 0;
}

// A percent field: decimals kept as typed (7.5, ۱۲٫۵), clamped to 0–100;
// an empty or unreadable field reads as 0.
export function parsePercent(text: string): number {
  const x = parseNumber(text.replace(/[٪%\s]/g, ''));
  if (!Number.isFinite(x)) return 0;
  return Math.min(100, Math.max(0, Math.abs(x)));
}
