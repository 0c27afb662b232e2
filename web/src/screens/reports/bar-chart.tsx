// Bar charts over chart.js: only the bar controller and the parts it needs
// are registered, labels run right to left, axes show short amounts and the
// colours come from the theme.
import { BarController, BarElement, CategoryScale, Chart, Legend, LinearScale, Tooltip, type ChartConfiguration } from 'chart.js';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { money, shortAmount } from '../../lib/format';
import { niceMax, type Point, type ValueKey } from './series';

Chart.register(BarController, BarElement, CategoryScale, LinearScale, Tooltip, Legend);

export interface Series {
  key: ValueKey;
  label: string;
  colorVar: string; // a theme custom property, e.g. --pink
}

function themeColor(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
}

export function BarChart({ points, series, stacked, title }: { points: Point[]; series: Series[]; stacked?: boolean; title: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    if (!canvas.current) return;
    const text = themeColor('--muted');
    const grid = themeColor('--line');
    let top = 0;
    for (let i = 0; i < points.length; i++) {
      const vals = series.map((s) => points[i][s.key]);
      const v = stacked ? vals.reduce((a, b) => a + Math.max(0, b), 0) : Math.max(0, ...vals);
      if (v > top) top = v;
    }
    const font = { family: 'Vazirmatn, Tahoma, sans-serif' };
    const config: ChartConfiguration<'bar'> = {
      type: 'bar',
      data: {
        labels: points.map((p) => p.label),
        datasets: series.map((s) => ({
          label: s.label,
          data: points.map((p) => p[s.key]),
          backgroundColor: themeColor(s.colorVar),
          borderRadius: 4,
          stack: stacked ? 'all' : s.key,
        })),
      },
      options: {
        animation: false,
        layout: { padding: { left: 14 } },
        responsive: true,
        maintainAspectRatio: false,
        locale: 'fa-IR',
        plugins: {
          legend: { rtl: true, textDirection: 'rtl', labels: { color: text, font } },
          tooltip: {
            rtl: true,
            textDirection: 'rtl',
            bodyFont: font,
            titleFont: font,
            callbacks: {
              title: (items) => (items[0] ? points[items[0].dataIndex].tooltip : ''),
              label: (item) => `${item.dataset.label}: ${money(item.parsed.y ?? 0)}`,
            },
          },
        },
        scales: {
          x: { reverse: true, stacked: !!stacked, ticks: { color: text, font }, grid: { color: grid } },
          y: {
            position: 'right',
            stacked: !!stacked,
            beginAtZero: true,
            max: niceMax(top),
            ticks: { color: text, font, callback: (v) => shortAmount(Number(v)) },
            grid: { color: grid },
          },
        },
      },
    };
    const chart = new Chart(canvas.current, config);
    return () => chart.destroy();
  }, [points, series, stacked]);
  return (
    <section class="sum-block chart-card">
      <h3>{title}</h3>
      <div class="chart-box">
        <canvas ref={canvas} role="img" aria-label={title} />
      </div>
    </section>
  );
}
