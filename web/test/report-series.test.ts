import { describe, expect, it } from 'vitest';
import { chartSeries, heatOpacity, salesChartTitle, niceMax, spanSeconds, utilisation, weekRows } from '../src/screens/reports/series';
import { fromJalali } from '../src/lib/jalali';

const at = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();

describe('chart series', () => {
  it('has one point per day up to 62 days, labelled with the Jalali month and day', () => {
    const from = fromJalali(1403, 1, 1).getTime();
    const to = fromJalali(1403, 1, 30).getTime() + 86_400_000 - 1;
    const pts = chartSeries([{ date: '2024-03-21', game: 100, sales: 150, buffet: 50 }], from, to, to + 1);
    expect(pts).toHaveLength(30);
    expect(pts[0]).toMatchObject({ label: '۰۱/۰۱', sales: 0, game: 0 });
    expect(pts[1]).toMatchObject({ label: '۰۱/۰۲', sales: 150, game: 100, buffet: 50, received: 0 });
    expect(pts[1].tooltip).toBe('پنجشنبه ۱۴۰۳/۰۱/۰۲');
  });

  it.each([
    ['a month', fromJalali(1403, 1, 1), fromJalali(1403, 1, 31), 'فروش روزانه'],
    ['62 days', fromJalali(1403, 1, 1), fromJalali(1403, 2, 31), 'فروش روزانه'],
    ['three months', fromJalali(1403, 1, 1), fromJalali(1403, 3, 31), 'فروش ماهانه'],
  ] as const)('titles the sales chart of %s by its points', (_name, from, to, title) => {
    const end = to.getTime() + 86_400_000 - 1;
    expect(salesChartTitle(from.getTime(), end, end + 1)).toBe(title);
    expect(chartSeries([], from.getTime(), end, end + 1)[0].label.includes('/')).toBe(title === 'فروش روزانه');
  });

  it('stops at now when the range ends later', () => {
    const from = at(2024, 5, 1);
    expect(chartSeries([], from, at(2024, 5, 31, 23), at(2024, 5, 10, 12))).toHaveLength(10);
  });

  it('sums more than 62 days into Jalali months in order', () => {
    const from = fromJalali(1402, 12, 1).getTime();
    const to = fromJalali(1403, 2, 31).getTime() + 86_400_000 - 1;
    const pts = chartSeries(
      [
        { date: '2024-03-19', sales: 10, sessions: 1 },
        { date: '2024-03-20', sales: 5, expenses: 7 },
        { date: '2024-04-01', sales: 1 },
      ],
      from,
      to,
      to,
    );
    expect(pts.map((p) => p.label)).toEqual(['اسفند', 'فروردین', 'اردیبهشت']);
    expect(pts[0]).toMatchObject({ sales: 10, sessions: 1, tooltip: 'اسفند ۱۴۰۲' });
    expect(pts[1]).toMatchObject({ sales: 6, expenses: 7 });
    expect(pts[2].sales).toBe(0);
  });

  it('draws at most 800 days', () => {
    const pts = chartSeries([], at(2015, 1, 1), at(2024, 1, 1), at(2024, 1, 1));
    const months = new Set(pts.map((p) => p.tooltip));
    expect(months.size).toBe(pts.length);
    expect(pts.length).toBeLessThanOrEqual(28);
  });
});

describe('figures', () => {
  it.each([
    [0, 1],
    [7, 10],
    [1, 1],
    [1.5, 2],
    [2.2, 2.5],
    [3, 5],
    [120_000, 200_000],
    [250_001, 500_000],
    [999_999, 1_000_000],
  ])('axis maximum of %d is %d', (v, want) => {
    expect(niceMax(v)).toBe(want);
  });

  it('counts utilisation up to now only and caps it at 100', () => {
    const from = at(2024, 5, 1);
    const span = spanSeconds(from, at(2024, 5, 31), at(2024, 5, 2));
    expect(span).toBe(86_400);
    expect(utilisation(43_200, span)).toBe(50);
    expect(utilisation(100_000, span)).toBe(100);
    expect(spanSeconds(from, from, from)).toBe(1);
  });

  it('starts the week on Saturday and shades busy hours', () => {
    expect(weekRows[0]).toBe(6);
    expect(heatOpacity(0, 10)).toBe(0);
    expect(heatOpacity(10, 10)).toBe(1);
    expect(heatOpacity(5, 10)).toBeCloseTo(0.56);
  });
});
