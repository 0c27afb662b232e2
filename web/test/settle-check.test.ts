import { describe, expect, it } from 'vitest';
import { settleCheck } from '../src/ui/money-dialogs';

describe('debt settlement dialog', () => {
  it.each([
    // debt, wallet, amount, method, offers half, allowed
    [2000, 0, 1000, 'cash', true, true],
    [1999, 0, 1000, 'cash', false, true],
    [5000, 0, 5001, 'cash', true, false],
    [5000, 0, 0, 'cash', true, false],
    [5000, 3000, 3000, 'wallet', true, true],
    [5000, 3000, 3001, 'wallet', true, false],
    [5000, 3000, 3001, 'card', true, true],
  ])('debt %i, wallet %i, paying %i by %s', (debt, wallet, amount, method, half, ok) => {
    const r = settleCheck(debt, wallet, amount, method);
    expect([r.half, r.ok]).toEqual([half, ok]);
  });

  it('says what stays owed', () => {
    expect(settleCheck(5000, 0, 2000, 'cash').rest).toBe(3000);
    expect(settleCheck(5000, 0, 5000, 'cash').rest).toBe(0);
  });
});
