// The Jalali calendar (break-year algorithm of jalaali-js) over local
// calendar days, and the date ranges the list and report screens offer.
import { jalaaliMonthLength, toGregorian, toJalaali } from 'jalaali-js';

export const jalaliMonthNames = [
  'فروردین',
  'اردیبهشت',
  'خرداد',
  'تیر',
  'مرداد',
  'شهریور',
  'مهر',
  'آبان',
  'آذر',
  'دی',
  'بهمن',
  'اسفند',
];

// By Date.getDay(): 0 is Sunday.
export const weekdayNames = ['یکشنبه', 'دوشنبه', 'سهشنبه', 'چهارشنبه', 'پنجشنبه', 'جمعه', 'شنبه'];

export interface JDate {
  jy: number;
  jm: number;
  jd: number;
}

// The Jalali date of a local calendar day.
export function toJalali(d: Date): JDate {
  return toJalaali(d.getFullYear(), d.getMonth() + 1, d.getDate());
}

// Local midnight of a Jalali date.
export function fromJalali(jy: number, jm: number, jd: number): Date {
  const g = toGregorian(jy, jm, jd);
  return new Date(g.gy, g.gm - 1, g.gd);
}

// Months 1–6 have 31 days, 7–11 have 30, Esfand 29 or 30.
export function monthLength(jy: number, jm: number): number {
  return jalaaliMonthLength(jy, jm);
}

export type RangeKind = 'today' | 'yesterday' | 'week' | 'd7' | 'd30' | 'month' | 'last_month' | 'year' | 'custom';

export const rangeLabels: Record<RangeKind, string> = {
  today: 'امروز',
  yesterday: 'دیروز',
  week: 'این هفته',
  d7: '۷ روز',
  month: 'این ماه',
  last_month: 'ماه قبل',
  d30: '۳۰ روز',
  year: 'امسال',
  custom: 'دلخواه',
};

// The order the range selectors show.
export const rangeKinds: RangeKind[] = ['today', 'yesterday', 'week', 'd7', 'month', 'last_month', 'd30', 'year', 'custom'];

export interface Range {
  from: number; // Unix ms, start of a local day
  to: number; // Unix ms, inclusive end (…:59.999)
}

function midnight(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

function endOfDay(d: Date): number {
  return addDays(midnight(d), 1).getTime() - 1;
}

// A named range around the local day of today. Custom ranges come from
// customRange.
export function dateRange(kind: Exclude<RangeKind, 'custom'>, today: Date): Range {
  const t0 = midnight(today);
  const end = endOfDay(today);
  const j = toJalali(today);
  switch (kind) {
    case 'today':
      return { from: t0.getTime(), to: end };
    case 'yesterday':
      return { from: addDays(t0, -1).getTime(), to: t0.getTime() - 1 };
    case 'week':
      // Saturday (6) starts the week.
      return { from: addDays(t0, -((t0.getDay() + 1) % 7)).getTime(), to: end };
    case 'd7':
      return { from: addDays(t0, -6).getTime(), to: end };
    case 'd30':
      return { from: addDays(t0, -29).getTime(), to: end };
    case 'month':
      return { from: fromJalali(j.jy, j.jm, 1).getTime(), to: end };
    case 'last_month': {
      const first = fromJalali(j.jy, j.jm, 1);
      const py = j.jm === 1 ? j.jy - 1 : j.jy;
      const pm = j.jm === 1 ? 12 : j.jm - 1;
      return { from: fromJalali(py, pm, 1).getTime(), to: first.getTime() - 1 };
    }
    case 'year':
      return { from: fromJalali(j.jy, 1, 1).getTime(), to: end };
  }
}

// From the start of one Jalali day to the end of another.
export function customRange(from: JDate, to: JDate): Range {
  return {
    from: fromJalali(from.jy, from.jm, from.jd).getTime(),
    to: endOfDay(fromJalali(to.jy, to.jm, to.jd)),
  };
}

// Years a custom range offers: next year back to six years ago.
export function customYears(today: Date): number[] {
  const jy = toJalali(today).jy;
  const out: number[] = [];
  for (let y = jy + 1; y >= jy - 6; y--) out.push(y);
  return out;
}
