// The page list with badges; a drawer on narrow screens.
import { useRef } from 'preact/hooks';
import { digits } from '../lib/format';
import { useApp } from '../state/app-state';
import { useFocusTrap } from '../ui/focus-trap';
import { Icon } from '../ui/icons';
import { Logo } from '../ui/logo';
import { hashOf, pages, type PageId } from './pages';

function Nav({ current, onPick }: { current: PageId; onPick?: () => void }) {
  const app = useApp();
  const admin = app.admin.value;
  const st = app.state.value;
  return (
    <nav class="nav" aria-label="بخشها">
      {pages
        .filter((p) => admin || !p.adminOnly)
        .map((p) => {
          const badge = p.badge?.(st) ?? 0;
          return (
            <a
              key={p.id}
              href={hashOf(p.id)}
              class={`nav-item${p.id === current ? ' active' : ''}`}
              aria-current={p.id === current ? 'page' : undefined}
              onClick={onPick}
            >
              <Icon name={p.id} />
              <span class="nav-label">{p.label}</span>
              {badge > 0 && <span class="badge">{digits(badge)}</span>}
            </a>
          );
        })}
    </nav>
  );
}

export function Sidebar({ current }: { current: PageId }) {
  return (
    <aside class="sidebar">
      <div class="sidebar-head">
        <Logo size="sm" />
        <span class="sidebar-name">زاروو</span>
      </div>
      <Nav current={current} />
    </aside>
  );
}

export function Drawer({ current, onClose }: { current: PageId; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, onClose, '.nav-item.active');
  return (
    <div class="backdrop drawer-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="drawer" role="dialog" aria-modal="true" aria-label="منو" ref={box}>
        <div class="sidebar-head">
          <Logo size="sm" />
          <span class="sidebar-name">زاروو</span>
          <button class="icon-btn" aria-label="بستن منو" onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <Nav current={current} onPick={onClose} />
      </div>
    </div>
  );
}
