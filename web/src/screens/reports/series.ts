// Turning the period report into chart points and table figures.
import { digits } from '../../lib/format';
import { jalaliMonthNames, toJalali, weekdayNames } from '../../lib/jalali';

export type { CustAgg, Day, PlanAgg, ProdAgg, Report, StationAgg } from '../../endpoints/reports';
import type { Day, Report } from '../../endpoints/reports';

export const valueKeys = ['game', 'buffet', 'service', 'received', 'expenses', 'sales', 'sessions'] as const;
export type ValueKey = (typeof valueKeys)[number];
export type Values = Record<ValueKey, number>;

export interface Point extends Values {
  label: string;
  tooltip: string;
}

const pad2 = (x: number) => String(x).padStart(2, '0');

// The server's day key of a local date: 2024-03-19.
export function dayKey(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const zero = (): Values => ({ game: 0, buffet: 0, service: 0, received: 0, expenses: 0, sales: 0, sessions: 0 });

function add(into: Values, d: Day | Values | undefined) {
  if (!d) return;
  for (const k of valueKeys) {
    const v = (d as Record<string, unknown>)[k];
    if (typeof v === 'number' && Number.isFinite(v)) into[k] += v;
  }
}

// The days the chart covers: from the range's first day up to now.
function chartDates(from: number, to: number, now: number): Date[] {
  const end = Math.min(to, now);
  const dates: Date[] = [];
  const start = new Date(from);
  for (let d = new Date(start.getFullYear(), start.getMonth(), start.getDate()); d.getTime() <= end && dates.length < 800; d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)) {
    dates.push(d);
  }
  return dates;
}

const maxDailyPoints = 62;

// The sales chart's title: daily points or monthly ones.
export function salesChartTitle(from: number, to: number, now: number): string {
  return chartDates(from, to, now).length <= maxDailyPoints ? 'فروش روزانه' : 'فروش ماهانه';
}

// One point per day up to 62 days, else one per Jalali month.
export function chartSeries(daily: Day[], from: number, to: number, now: number): Point[] {
  const byDate = new Map<string, Day>();
  for (const d of daily) byDate.set(d.date, d);
  const dates = chartDates(from, to, now);
  if (dates.length <= maxDailyPoints) {
    return dates.map((d) => {
      const j = toJalali(d);
      const v = zero();
      add(v, byDate.get(dayKey(d)));
      return { ...v, label: digits(`${pad2(j.jm)}/${pad2(j.jd)}`), tooltip: `${weekdayNames[d.getDay()]} ${digits(`${j.jy}/${pad2(j.jm)}/${pad2(j.jd)}`)}` };
    });
  }
  const months = new Map<string, Point>();
  for (const d of dates) {
    const j = toJalali(d);
    const key = `${j.jy}-${j.jm}`;
    let p = months.get(key);
    if (!p) {
      const name = jalaliMonthNames[j.jm - 1];
      p = { ...zero(), label: name, tooltip: `${name} ${digits(j.jy)}` };
      months.set(key, p);
    }
    add(p, byDate.get(dayKey(d)));
  }
  return [...months.values()];
}

// An axis maximum: 1, 2, 2.5, 5 or 10 times a power of ten, at least v.
export function niceMax(v: number): number {
  if (!(v > 0)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 2.5, 5, 10]) {
    if (m * p >= v) return m * p;
  }
  return 10 * p;
}

// Seconds the range covers up to now (at least 1).
export function spanSeconds(from: number, to: number, now: number): number {
  return Math.max(1, (Math.min(to, now) - from) / 1000);
}

export function utilisation(seconds: number, span: number): number {
  return Math.min(100, (seconds / span) * 100);
}

// Heat-map rows: Saturday first, in the server's weekday index (0 Sunday).
export const weekRows = [6, 0, 1, 2, 3, 4, 5];

export function heatOpacity(v: number, max: number): number {
  return v > 0 && max > 0 ? 0.12 + (0.88 * v) / max : 0;
}
