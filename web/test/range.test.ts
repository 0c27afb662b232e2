// Named ranges follow the clock over midnight; custom ranges stay.
import { describe, expect, it } from 'vitest';
import { currentRange, pickRange, type PickedRange } from '../src/ui/date-range-picker';

describe('ranges left open over midnight', () => {
  const evening = new Date(2025, 2, 21, 23, 59).getTime();
  const later = new Date(2025, 2, 21, 23, 59, 50).getTime();
  const morning = new Date(2025, 2, 22, 0, 1).getTime();
  it.each([
    ['today, the same day', pickRange('today', evening), later, 'same'],
    ['today, after midnight', pickRange('today', evening), morning, new Date(2025, 2, 22).getTime()],
    ['7 days, after midnight', pickRange('d7', evening), morning, 'moved'],
    ['custom', { kind: 'custom', from: 1, to: 2 } as PickedRange, morning, 'same'],
  ] as [string, PickedRange, number, 'same' | 'moved' | number][])('%s', (_name, r, now, want) => {
    const got = currentRange(r, now);
    if (want === 'same') expect(got).toBe(r);
    else if (want === 'moved') expect(got.from).toBeGreaterThan(r.from);
    else expect(got.from).toBe(want);
  });
});
