// Choosing a date range: the named ranges, or a custom Jalali span.
import { useState } from 'preact/hooks';
import { digits } from '../../lib/format';
import { customRange, customYears, dateRange, jalaliMonthNames, monthLength, rangeKinds, rangeLabels, toJalali, type JDate, type Range, type RangeKind } from '../../lib/jalali';

export function rangeOf(kind: RangeKind, now: number, from?: JDate, to?: JDate): Range {
  if (kind === 'custom' && from && to) return customRange(from, to);
  return dateRange(kind === 'custom' ? 'today' : kind, new Date(now));
}

function DayPick({ label, value, years, onChange }: { label: string; value: JDate; years: number[]; onChange: (d: JDate) => void }) {
  const days = monthLength(value.jy, value.jm);
  const sel = (aria: string, v: number, opts: [number, string][], set: (n: number) => void) => (
    <select class="input range-sel" aria-label={`${label} ${aria}`} value={v} onChange={(e) => set(Number((e.target as HTMLSelectElement).value))}>
      {opts.map(([n, t]) => (
        <option value={n} key={n}>
          {t}
        </option>
      ))}
    </select>
  );
  const fix = (d: JDate): JDate => ({ ...d, jd: Math.min(d.jd, monthLength(d.jy, d.jm)) });
  return (
    <span class="w-row">
      <span class="small muted">{label}</span>
      {sel('روز', value.jd, Array.from({ length: days }, (_, i) => [i + 1, digits(i + 1)]), (jd) => onChange({ ...value, jd }))}
      {sel('ماه', value.jm, jalaliMonthNames.map((n, i) => [i + 1, n]), (jm) => onChange(fix({ ...value, jm })))}
      {sel('سال', value.jy, years.map((y) => [y, digits(y)]), (jy) => onChange(fix({ ...value, jy })))}
    </span>
  );
}

export interface RangeValue {
  kind: RangeKind;
  from: JDate;
  to: JDate;
}

export function initialRange(now: number, kind: RangeKind = 'today'): RangeValue {
  const j = toJalali(new Date(now));
  const d = { jy: j.jy, jm: j.jm, jd: j.jd };
  return { kind, from: d, to: d };
}

export function RangePick({ value, now, onChange }: { value: RangeValue; now: number; onChange: (v: RangeValue) => void }) {
  const [years] = useState(() => customYears(new Date(now)));
  return (
    <div class="w-filters">
      <div class="w-pills" role="radiogroup" aria-label="بازه تاریخ">
        {rangeKinds.map((k) => (
          <button type="button" role="radio" aria-checked={value.kind === k} key={k} class={`tab${value.kind === k ? ' on' : ''}`} onClick={() => onChange({ ...value, kind: k })}>
            {rangeLabels[k]}
          </button>
        ))}
      </div>
      {value.kind === 'custom' && (
        <div class="w-row">
          <DayPick label="از" value={value.from} years={years} onChange={(from) => onChange({ ...value, from })} />
          <DayPick label="تا" value={value.to} years={years} onChange={(to) => onChange({ ...value, to })} />
        </div>
      )}
    </div>
  );
}
