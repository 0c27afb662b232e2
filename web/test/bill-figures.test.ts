import { describe, expect, it } from 'vitest';
import { billFigures } from '../src/screens/bills/bills-page';

const bill = (status: string, total: number, paid: number, credit = 0, due = 0) => ({ status, total, paid, credit, due });

describe('bill list figures', () => {
  const shown = [bill('paid', 100, 100), bill('credit', 50, 20, 30), bill('open', 40, 0, 0, 40), bill('void', 1000, 1000)];

  it('leaves void bills out of every sum', () => {
    expect(billFigures(shown, 4, 9999, '')).toEqual({ valid: 3, open: 1, sales: 190, total: 190, paid: 120, credit: 30, due: 40 });
  });

  it.each([
    // matching bills on the server, status filter, sales figure
    [10, '', 9999],
    [4, '', 190],
    [10, 'void', 190],
  ])('with %i matching bills and filter "%s" the sales figure is %i', (count, status, sales) => {
    expect(billFigures(shown, count, 9999, status).sales).toBe(sales);
  });
});
