// The top bar: shop and date, the corrected clock, busy stations, today's
// sales and earning rate, and the logged-in user.
import { useComputed } from '@preact/signals';
import { currencyLabel, digits, longDate, number, time } from '../lib/format';
import { useApp } from '../state/app-state';
import { Icon } from '../ui/icons';
import { hashOf } from './pages';
import { shellApi } from '../endpoints/shell';

export function TopBar({ onMenu }: { onMenu: () => void }) {
  const app = useApp();
  // Text bound to signals: the clock ticks without re-rendering the bar.
  const clockText = useComputed(() => time(app.now.value, true));
  const dateText = useComputed(() => longDate(app.now.value));
  // Out-of-service stations count only while a session still runs on one.
  const stations = app.stations.value.filter((s) => s.active !== false || s.session);
  const busy = stations.filter((s) => s.session).length;
  // Until the first live state the stations are the bootstrap's, without
  // their sessions: the figures wait rather than show noughts.
  const known = app.stateKnown.value;
  const today = app.state.value?.today;
  const boot = app.boot.value;
  const user = app.user.value;

  async function logout() {
    await app.run(() => shellApi.logout());
    await app.reloadAll();
  }

  return (
    <header class="topbar">
      <button class="icon-btn menu-btn" aria-label="منو" onClick={onMenu}>
        <Icon name="menu" />
      </button>
      <div class="shop">
        <strong class="shop-name">{app.shopName.value}</strong>
        <span class="shop-date">{dateText}</span>
      </div>
      <time class="clock" data-testid="clock" aria-label="ساعت">
        <span class="tick-box clock-text">{clockText}</span>
      </time>
      <div class="stats">
        <a class="stat" href={hashOf('stations')}>
          <span class="stat-label">میز فعال</span>
          <span class="stat-value">
            {known ? digits(busy) : '…'} / {digits(stations.length)}
          </span>
        </a>
        <a class="stat" href={hashOf('today')}>
          <span class="stat-label">فروش امروز ({currencyLabel()})</span>
          <span class="stat-value money">{known ? number(today?.sales ?? 0) : '…'}</span>
        </a>
        <div class="stat">
          <span class="stat-label">درآمد هر دقیقه</span>
          <span class="stat-value money">{known ? number(today?.rate_per_minute ?? 0) : '…'}</span>
        </div>
      </div>
      {boot?.auth?.required && user && (
        <button class="btn btn-ghost user-btn" onClick={() => void logout()} title="خروج">
          <Icon name="logout" size={18} />
          <span>{user.name}</span>
        </button>
      )}
    </header>
  );
}
