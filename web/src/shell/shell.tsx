// The whole page: splash, login or the working frame with its pages.
import { useEffect, useState } from 'preact/hooks';
import type { FunctionComponent } from 'preact';
import { connectionMessage } from '../api';
import { CheckoutDialog } from '../checkout/checkout-dialog';
import { BillsPage } from '../screens/bills/bills-page';
import { CustomersPage } from '../screens/customers/customers-page';
import { DebtsPage } from '../screens/debts/debts-page';
import { ExpensesPage } from '../screens/expenses/expenses-page';
import { InventoryPage } from '../screens/inventory/inventory-page';
import { Placeholder } from '../screens/placeholder';
import { SalePage } from '../screens/sale/sale-page';
import { SettingsPage } from '../screens/settings/settings-page';
import { StationsPage } from '../screens/stations/stations-page';
import { TodayPage } from '../screens/today/today-page';
import { WorkdayPage } from '../screens/workday/workday-page';
import { useApp } from '../state/app-state';
import { ConfirmDialog } from '../ui/confirm-dialog';
import { Icon } from '../ui/icons';
import { Toaster } from '../ui/toaster';
import { Login } from './login';
import { allowedPage, route, type Page } from './pages';
import { Drawer, Sidebar } from './sidebar';
import { Splash } from './splash';
import { TopBar } from './topbar';

// The reports page (with its chart library) is a separate chunk, fetched
// the first time the page is opened.
let reportsModule: Promise<FunctionComponent<{ param: string }>> | null = null;
function LazyReports({ param }: { param: string }) {
  const [Page, setPage] = useState<FunctionComponent<{ param: string }> | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    reportsModule ??= import('../screens/reports/reports-page').then((m) => m.ReportsPage);
    reportsModule.then(
      (p) => live && setPage(() => p),
      () => {
        reportsModule = null;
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
}

function PageView({ page, param }: { page: Page; param: string }) {
  switch (page.id) {
    case 'stations':
      return <StationsPage />;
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
      return <LazyReports param={param} />;
    case 'settings':
      return <SettingsPage param={param} />;
    default:
      return <Placeholder title={page.label} />;
  }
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
        <TopBar onMenu={() => setMenu(true)} />
        {app.offline.value && (
          <div class="offline" role="alert">
            <Icon name="wifiOff" size={18} />
            <span>{connectionMessage}</span>
          </div>
        )}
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
