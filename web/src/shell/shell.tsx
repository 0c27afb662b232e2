// The whole page: splash, login or the working frame with its pages.
import { useEffect, useState } from 'preact/hooks';
import type { FunctionComponent } from 'preact';
import { connectionMessage } from '../api';
import { CheckoutDialog } from '../checkout/checkout-dialog';
import { StationsPage } from '../screens/stations/stations-page';
import { digits } from '../lib/format';
import { useApp } from '../state/app-state';
import { ConfirmDialog } from '../ui/confirm-dialog';
import { Icon } from '../ui/icons';
import { Toaster } from '../ui/toaster';
import { Login } from './login';
import { allowedPage, route, type Page } from './pages';
import { Drawer, Sidebar } from './sidebar';
import { Splash } from './splash';
import { TopBar } from './topbar';

type PageComponent = FunctionComponent<{ param: string }>;

// Every page but the floor is a chunk of its own, fetched the first time
// the page is opened: the first screen loads only the floor and the shell.
function lazyPage(load: () => Promise<PageComponent>): PageComponent {
  let module: Promise<PageComponent> | null = null;
  return function LazyPage({ param }: { param: string }) {
    const [Page, setPage] = useState<PageComponent | null>(null);
    const [failed, setFailed] = useState(false);
    useEffect(() => {
      let live = true;
      module ??= load();
      module.then(
        (p) => live && setPage(() => p),
        () => {
          module = null;
          if (live) setFailed(true);
        },
      );
      return () => {
        live = false;
      };
    }, []);
    if (Page) return <Page param={param} />;
    return (
      <section class="page">
        <div class="empty">{failed ? connectionMessage : 'در حال بارگذاری…'}</div>
      </section>
    );
  };
}

const ReservationsPage = lazyPage(() => import('../screens/reservations/reservations-page').then((m) => m.ReservationsPage));
const TodayPage = lazyPage(() => import('../screens/today/today-page').then((m) => m.TodayPage));
const SalePage = lazyPage(() => import('../screens/sale/sale-page').then((m) => m.SalePage));
const CustomersPage = lazyPage(() => import('../screens/customers/customers-page').then((m) => m.CustomersPage));
const DebtsPage = lazyPage(() => import('../screens/debts/debts-page').then((m) => m.DebtsPage));
const BillsPage = lazyPage(() => import('../screens/bills/bills-page').then((m) => m.BillsPage));
const InventoryPage = lazyPage(() => import('../screens/inventory/inventory-page').then((m) => m.InventoryPage));
const ExpensesPage = lazyPage(() => import('../screens/expenses/expenses-page').then((m) => m.ExpensesPage));
const WorkdayPage = lazyPage(() => import('../screens/workday/workday-page').then((m) => m.WorkdayPage));
const ReportsPage = lazyPage(() => import('../screens/reports/reports-page').then((m) => m.ReportsPage));
const SettingsPage = lazyPage(() => import('../screens/settings/settings-page').then((m) => m.SettingsPage));

function PageView({ page, param }: { page: Page; param: string }) {
  switch (page.id) {
    case 'stations':
      return <StationsPage />;
    case 'reservations':
      return <ReservationsPage param={param} />;
    case 'today':
      return <TodayPage param={param} />;
    case 'sale':
      return <SalePage param={param} />;
    case 'customers':
      return <CustomersPage param={param} />;
    case 'debts':
      return <DebtsPage param={param} />;
    case 'bills':
      return <BillsPage param={param} />;
    case 'inventory':
      return <InventoryPage param={param} />;
    case 'expenses':
      return <ExpensesPage param={param} />;
    case 'workday':
      return <WorkdayPage param={param} />;
    case 'reports':
      return <ReportsPage param={param} />;
    case 'settings':
      return <SettingsPage param={param} />;
  }
}

function staleMessage(ageMs: number): string {
  return `اتصال کند است؛ وضعیت میزها ${digits(Math.round(ageMs / 1000))} ثانیه پیش بهروز شده است.`;
}

function Frame() {
  const app = useApp();
  const r = route.value;
  const page = allowedPage(r.page, app.admin.value);
  const [menu, setMenu] = useState(false);
  return (
    <div class="frame">
      <Sidebar current={page.id} />
      {menu && <Drawer current={page.id} onClose={() => setMenu(false)} />}
      <div class="main-col">
        <div class="top-stick">
          <TopBar onMenu={() => setMenu(true)} />
          {(app.offline.value || app.stale.value) && (
            <div class="offline" role="alert">
              <Icon name="wifiOff" size={18} />
              <span>{app.offline.value ? connectionMessage : staleMessage(app.now.value - app.clockOffset.value - app.stateAt.value)}</span>
            </div>
          )}
        </div>
        <main class="content" id="content">
          <PageView key={`${page.id}/${r.param}`} page={page} param={r.param} />
        </main>
      </div>
    </div>
  );
}

export function Shell() {
  const app = useApp();
  let body;
  if (app.needLogin.value) body = <Login />;
  else if (!app.boot.value) body = <Splash />;
  else body = <Frame />;
  return (
    <>
      {body}
      <CheckoutDialog />
      <Toaster />
      <ConfirmDialog />
    </>
  );
}
