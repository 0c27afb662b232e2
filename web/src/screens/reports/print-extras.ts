// The extra tables of the printed A4 financial report.
import { hours, percent } from '../../lib/format';
import type { ExtraTable } from '../../lib/workday-report';
import { chartSeries, spanSeconds, utilisation, type Report } from './series';

export function a4Extras(r: Report, now: number): ExtraTable[] {
  const points = chartSeries(r.daily, r.from, r.to, now).filter((p) => p.sales || p.received || p.expenses);
  const span = spanSeconds(r.from, r.to, now);
  return [
    {
      title: 'روزانه',
      head: ['تاریخ', 'بازی', 'بوفه', 'خدمات', 'فروش', 'دریافتی', 'هزینه'],
      rows: points.map((p) => [p.tooltip, p.game, p.buffet, p.service, p.sales, p.received, p.expenses]),
    },
    {
      title: 'ایستگاهها',
      head: ['ایستگاه', 'بازی', 'ساعت', 'بهرهوری', 'درآمد'],
      rows: [...r.stations].sort((a, b) => b.revenue - a.revenue).map((s) => [s.name, s.sessions, hours(s.seconds), percent(utilisation(s.seconds, span)), s.revenue]),
    },
    {
      title: 'کالا و خدمات',
      head: ['نام', 'تعداد', 'فروش', 'سود'],
      rows: [...r.products].sort((a, b) => b.revenue - a.revenue).slice(0, 25).map((p) => [p.name, p.qty, p.revenue, p.profit]),
    },
    {
      title: 'مشتریان برتر',
      head: ['نام', 'موبایل', 'مراجعه', 'مبلغ'],
      rows: [...r.customers].sort((a, b) => b.spent - a.spent).slice(0, 15).map((c) => [c.name || '—', c.phone, c.visits, c.spent]),
    },
  ];
}
