// The pages in sidebar order and the location-hash navigation between them.
import { signal } from '@preact/signals';
import type { LiveState } from '../types';

export type PageId =
  | 'stations'
  | 'reservations'
  | 'today'
  | 'sale'
  | 'customers'
  | 'debts'
  | 'bills'
  | 'inventory'
  | 'expenses'
  | 'workday'
  | 'reports'
  | 'settings';

export interface Page {
  id: PageId;
  label: string;
  adminOnly?: boolean;
  badge?: (s: LiveState | null) => number;
}

export const pages: Page[] = [
  { id: 'stations', label: 'میزها' },
  { id: 'reservations', label: 'رزروها' },
  { id: 'today', label: 'داشبورد امروز' },
  { id: 'sale', label: 'فروش بوفه' },
  { id: 'customers', label: 'مشتریان' },
  { id: 'debts', label: 'نسیهها' },
  { id: 'bills', label: 'فاکتورها', badge: (s) => s?.today?.open_bills ?? 0 },
  { id: 'inventory', label: 'انبار بوفه', badge: (s) => s?.alerts?.low_stock ?? 0 },
  { id: 'expenses', label: 'هزینهها' },
  { id: 'workday', label: 'پایان روز' },
  { id: 'reports', label: 'گزارشات' },
  { id: 'settings', label: 'تنظیمات', adminOnly: true },
];

export interface Route {
  page: string;
  param: string;
}

// "#/customers/12" → customers, "12"; no hash → stations.
export function parseHash(hash: string): Route {
  const h = hash.replace(/^#\/?/, '');
  if (!h) return { page: 'stations', param: '' };
  const slash = h.indexOf('/');
  if (slash < 0) return { page: h, param: '' };
  let param = h.slice(slash + 1);
  try {
    param = decodeURIComponent(param);
  } catch {
    // A malformed escape stays as typed.
  }
  return { page: h.slice(0, slash), param };
}

export function hashOf(page: string, param?: string | number): string {
  const p = param === undefined || param === '' ? '' : `/${encodeURIComponent(String(param))}`;
  return `#/${page}${p}`;
}

// The page to show: the asked one when it exists and is allowed, else the
// first allowed page.
export function allowedPage(id: string, admin: boolean): Page {
  const allowed = pages.filter((p) => admin || !p.adminOnly);
  return allowed.find((p) => p.id === id) ?? allowed[0];
}

export const route = signal<Route>(parseHash(typeof location !== 'undefined' ? location.hash : ''));

// A page holding unsaved work sets a check that runs before the route
// leaves it for another page (the sidebar, a link, Back); while it runs
// the address shows the page still open, and a false answer keeps it.
let leaveCheck: ((to: Route) => Promise<boolean>) | null = null;
export function guardLeave(check: ((to: Route) => Promise<boolean>) | null): void {
  leaveCheck = check;
}

if (typeof window !== 'undefined') {
  let asking = false;
  window.addEventListener('hashchange', (e) => {
    const to = parseHash(location.hash);
    const check = leaveCheck;
    if (!check || to.page === route.value.page) {
      route.value = to;
      return;
    }
    const wanted = location.hash;
    history.replaceState(history.state, '', e.oldURL);
    if (asking) return;
    asking = true;
    void check(to).then((yes) => {
      asking = false;
      if (!yes) return;
      history.replaceState(history.state, '', wanted);
      route.value = to;
    });
  });
}

export function navigate(page: string, param?: string | number): void {
  location.hash = hashOf(page, param);
}
