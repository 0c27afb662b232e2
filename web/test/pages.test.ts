import { describe, expect, it } from 'vitest';
import { allowedPage, hashOf, pages, parseHash } from '../src/shell/pages';
import { pollInterval } from '../src/state/app-state';

describe('navigation', () => {
  it.each([
    ['', 'stations', ''],
    ['#', 'stations', ''],
    ['#/', 'stations', ''],
    ['#/customers', 'customers', ''],
    ['#/customers/12', 'customers', '12'],
    ['#/bills/%D8%B9%D9%84%DB%8C%2F2', 'bills', 'علی/2'],
    ['#/bills/%E0%A4%A', 'bills', '%E0%A4%A'],
  ])('%s', (hash, page, param) => {
    expect(parseHash(hash)).toEqual({ page, param });
  });

  it('builds hashes that parse back', () => {
    expect(hashOf('stations')).toBe('#/stations');
    expect(parseHash(hashOf('bills', 'علی/2'))).toEqual({ page: 'bills', param: 'علی/2' });
  });

  it.each([
    ['settings', true, 'settings'],
    ['settings', false, 'stations'],
    ['reports', false, 'reports'],
    ['nothing', true, 'stations'],
  ])('%s as admin=%s shows %s', (id, admin, want) => {
    expect(allowedPage(id, admin).id).toBe(want);
  });

  it('lists the pages in sidebar order with the settings last', () => {
    expect(pages.map((p) => p.id)).toEqual([
      'stations',
      'reservations',
      'today',
      'sale',
      'customers',
      'debts',
      'bills',
      'inventory',
      'expenses',
      'workday',
      'reports',
      'settings',
    ]);
    expect(pages.filter((p) => p.adminOnly).map((p) => p.id)).toEqual(['settings']);
  });
});

describe('polling interval', () => {
  it.each([
    [1, 2],
    [undefined, 4],
    [4, 4],
    [10, 10],
    ['x', 4],
  ])('%s seconds → %i', (given, want) => {
    expect(pollInterval(given)).toBe(want);
  });
});
