// Number, money, time and date formatting used by every screen. Pure
// functions over a small display configuration that the shell sets from the
// café's settings (currency label, Persian digits).
import { jalaliMonthNames, toJalali, weekdayNames } from './jalali';

export interface FormatConfig {
  currency: string;
  persianDigits: boolean;
}

const config: FormatConfig = { currency: 'تومان', persianDigits: true };

export function configureFormat(c: Partial<FormatConfig>): void {
  if (c.currency !== undefined) config.currency = c.currency || 'تومان';
  if (c.persianDigits !== undefined) config.persianDigits = c.persianDigits;
}

export function currencyLabel(): string {
  return config.currency;
}

const persian = '۰۱۲۳۴۵۶۷۸۹';

// Every ASCII digit in its Persian form, unless Persian digits are off.
export function digits(text: string | number): string {
  const s = String(text);
  if (!config.persianDigits) return s;
  return s.replace(/[0-9]/g, (d) => persian[d.charCodeAt(0) - 48]);
}

// Half away from zero, as the server rounds money.
export function roundHalfAway(x: number): number {
  return x < 0 ? -Math.round(-x) : Math.round(x);
}

function toNumber(n: unknown): number {
  const x = typeof n === 'number' ? n : typeof n === 'string' && n.trim() !== '' ? Number(n) : NaN;
  return Number.isFinite(x) ? x : 0;
}

function group(abs: number): string {
  return String(abs).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// A whole number with thousands separated by ",".
export function number(n: unknown): string {
  const r = roundHalfAway(toNumber(n));
  return digits((r < 0 ? '-' : '') + group(Math.abs(r)));
}

export function money(n: unknown, withLabel = true): string {
  return withLabel ? `${number(n)} ${config.currency}` : number(n);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

// Whole seconds as H:MM:SS (or H:MM), hours not padded.
export function clock(sec: number, withSeconds = true): string {
  const s = Math.max(0, Math.floor(toNumber(sec)));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return digits(withSeconds ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${h}:${pad2(m)}`);
}

export function duration(min: number): string {
  const total = Math.max(0, Math.round(toNumber(min)));
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (h > 0 && m > 0) return `${digits(h)} ساعت و ${digits(m)} دقیقه`;
  if (h > 0) return `${digits(h)} ساعت`;
  return `${digits(m)} دقیقه`;
}

// Hours of play: whole from 10 upward, one decimal below.
export function hours(sec: number): string {
  const h = toNumber(sec) / 3600;
  if (Math.abs(h) >= 10) return `${number(h)} ساعت`;
  return `${digits(Math.round(h * 10) / 10)} ساعت`;
}

// Local HH:MM, or HH:MM:SS.
export function time(ms: number, withSeconds = false): string {
  const d = new Date(ms);
  const t = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return digits(withSeconds ? `${t}:${pad2(d.getSeconds())}` : t);
}

// Jalali year/month/day of a local instant, or "—".
export function date(ms: number | null | undefined): string {
  if (!ms) return '—';
  const j = toJalali(new Date(ms));
  return digits(`${j.jy}/${pad2(j.jm)}/${pad2(j.jd)}`);
}

export function dateTime(ms: number | null | undefined): string {
  if (!ms) return '—';
  return `${date(ms)} ${time(ms)}`;
}

// Weekday, day, month name and year, e.g. "شنبه ۱ فروردین ۱۴۰۴".
export function longDate(ms: number): string {
  const d = new Date(ms);
  const j = toJalali(d);
  return `${weekdayNames[d.getDay()]} ${digits(j.jd)} ${jalaliMonthNames[j.jm - 1]} ${digits(j.jy)}`;
}

export function percent(x: number): string {
  return `${digits(roundHalfAway(toNumber(x)))}٪`;
}

// Chart-axis amounts: 12500 → "۱۲٫۵ هزار".
export function shortAmount(n: number): string {
  const x = toNumber(n);
  const abs = Math.abs(x);
  const steps: [number, string][] = [
    [1e9, 'میلیارد'],
    [1e6, 'میلیون'],
    [1e3, 'هزار'],
  ];
  for (const [size, word] of steps) {
    if (abs >= size) {
      const v = roundHalfAway((x / size) * 10) / 10;
      return `${digits(String(v).replace('.', '٫'))} ${word}`;
    }
  }
  return number(x);
}

// A percent as stored (7.5 stays 7.5): up to two decimals with the Persian
// decimal sign, no sign.
export function percentValue(x: number): string {
  const v = Math.round((Number.isFinite(x) ? x : 0) * 100) / 100;
  return digits(String(v).replace('.', '٫'));
}
