// The date-range selector of the list and report screens: the named ranges
// and a custom range of Jalali days.
import { useEffect, useState } from 'preact/hooks';
import './date-range-picker.css';
import { digits } from '../lib/format';
import {
  customRange,
  customYears,
  dateRange,
  jalaliMonthNames,
  monthLength,
  rangeKinds,
  rangeLabels,
  toJalali,
  type JDate,
  type Range,
  type RangeKind,
} from '../lib/jalali';

export interface PickedRange extends Range {
  kind: RangeKind;
}

export function pickRange(kind: Exclude<RangeKind, 'custom'>, now: number): PickedRange {
  return { kind, ...dateRange(kind, new Date(now)) };
}

// The named range as it is now: after midnight "today" is the new day.
// A custom range stays as chosen.
export function currentRange(r: PickedRange, now: number): PickedRange {
  if (r.kind === 'custom') return r;
  const fresh = pickRange(r.kind, now);
  return fresh.from === r.from && fresh.to === r.to ? r : fresh;
}

// A range state whose named ranges follow the clock (checked every 30 s
// and when the tab comes back), so a page left open over midnight shows
// the new day.
export function useFollowingRange(kind: Exclude<RangeKind, 'custom'>, now: () => number) {
  const [range, setRange] = useState<PickedRange>(() => pickRange(kind, now()));
  useEffect(() => {
    const check = () => setRange((r) => currentRange(r, now()));
    const id = setInterval(check, 30_000);
    document.addEventListener('visibilitychange', check);
    return () => {
      clearInterval(id);
      document.removeEventListener('visibilitychange', check);
    };
  }, []);
  return [range, setRange] as const;
}

function DaySelect({ label, value, years, onChange }: { label: string; value: JDate; years: number[]; onChange: (d: JDate) => void }) {
  const days = monthLength(value.jy, value.jm);
  const set = (p: Partial<JDate>) => {
    const d = { ...value, ...p };
    d.jd = Math.min(d.jd, monthLength(d.jy, d.jm));
    onChange(d);
  };
  return (
    <fieldset class="drp-day">
      <legend>{label}</legend>
      <select class="input" aria-label={`${label} روز`} value={value.jd} onChange={(e) => set({ jd: Number(e.currentTarget.value) })}>
        {Array.from({ length: days }, (_, i) => (
          <option key={i} value={i + 1}>
            {digits(i + 1)}
          </option>
        ))}
      </select>
      <select class="input" aria-label={`${label} ماه`} value={value.jm} onChange={(e) => set({ jm: Number(e.currentTarget.value) })}>
        {jalaliMonthNames.map((m, i) => (
          <option key={m} value={i + 1}>
            {m}
          </option>
        ))}
      </select>
      <select class="input" aria-label={`${label} سال`} value={value.jy} onChange={(e) => set({ jy: Number(e.currentTarget.value) })}>
        {years.map((y) => (
          <option key={y} value={y}>
            {digits(y)}
          </option>
        ))}
      </select>
    </fieldset>
  );
}

export function DateRangePicker({ value, now, onChange }: { value: PickedRange; now: number; onChange: (r: PickedRange) => void }) {
  const today = toJalali(new Date(now));
  const [from, setFrom] = useState<JDate>(() => toJalali(new Date(value.from)));
  const [to, setTo] = useState<JDate>(() => (value.kind === 'custom' ? toJalali(new Date(value.to)) : today));
  const years = customYears(new Date(now));
  const custom = (f: JDate, t: JDate) => onChange({ kind: 'custom', ...customRange(f, t) });
  return (
    <div class="drp">
      <div class="tabs" role="group" aria-label="بازه">
        {rangeKinds.map((k) => (
          <button
            key={k}
            type="button"
            class={`tab${value.kind === k ? ' on' : ''}`}
            aria-pressed={value.kind === k}
            onClick={() => (k === 'custom' ? custom(from, to) : onChange(pickRange(k, now)))}
          >
            {rangeLabels[k]}
          </button>
        ))}
      </div>
      {value.kind === 'custom' && (
        <div class="drp-custom">
          <DaySelect
            label="از"
            value={from}
            years={years}
            onChange={(d) => {
              setFrom(d);
              custom(d, to);
            }}
          />
          <DaySelect
            label="تا"
            value={to}
            years={years}
            onChange={(d) => {
              setTo(d);
              custom(from, d);
            }}
          />
        </div>
      )}
    </div>
  );
}
