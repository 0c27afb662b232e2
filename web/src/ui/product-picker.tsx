// Tiles of the products on sale, with category tabs and a search box.
import { useMemo, useState } from 'preact/hooks';
import { money, number } from '../lib/format';
import { asciiDigits } from '../lib/parse';
import { play } from '../lib/sound';
import { useApp } from '../state/app-state';
import type { Product } from '../types';
import './product-picker.css';

interface Props {
  onPick: (p: Product) => void;
  taken?: Record<number, number>; // product id → quantity already taken
  kinds?: string[];
}

const collator = new Intl.Collator('fa');

export function ProductPicker({ onPick, taken = {}, kinds }: Props) {
  const app = useApp();
  const [tab, setTab] = useState<string>('all');
  const [q, setQ] = useState('');
  const boot = app.boot.value;
  const buffet = (app.settings.value.buffet ?? {}) as { low_stock_alert?: number; allow_negative_stock?: boolean };
  const low = typeof buffet.low_stock_alert === 'number' ? buffet.low_stock_alert : 5;
  const allowNegative = buffet.allow_negative_stock !== false;

  const { products, tabs } = useMemo(() => {
    const cats = (boot?.categories ?? []).map((c, i) => ({ ...c, pos: i }));
    cats.sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || a.pos - b.pos);
    const order = new Map(cats.map((c, i) => [c.id, i]));
    const list = (boot?.products ?? []).filter((p) => p.active !== false && (!kinds || kinds.includes(p.kind)));
    const rank = (p: Product) => order.get(p.category_id) ?? cats.length;
    list.sort((a, b) => rank(a) - rank(b) || (a.sort ?? 0) - (b.sort ?? 0) || collator.compare(a.name, b.name));
    const t: { id: string; name: string }[] = [{ id: 'all', name: 'همه' }];
    for (const c of cats) if (list.some((p) => p.category_id === c.id)) t.push({ id: String(c.id), name: c.name });
    if (list.some((p) => !order.has(p.category_id))) t.push({ id: 'none', name: 'بدون دسته' });
    return { products: list, tabs: t };
  }, [boot, kinds?.join(',')]);

  const showTabs = tabs.length > 2;
  const needle = asciiDigits(q).trim().toLowerCase();
  const shown = products.filter((p) => {
    if (showTabs && tab !== 'all') {
      const none = !(boot?.categories ?? []).some((c) => c.id === p.category_id);
      if (tab === 'none' ? !none : String(p.category_id) !== tab) return false;
    }
    if (!needle) return true;
    return p.name.toLowerCase().includes(needle) || asciiDigits(p.code ?? '').toLowerCase().startsWith(needle);
  });

  function tap(p: Product) {
    const tracked = p.kind === 'goods' && p.track_stock;
    if (tracked && p.stock <= 0 && !allowNegative) {
      app.notify(`موجودی «${p.name}» تمام شده است`, 'warn');
      return;
    }
    play('tap');
    onPick(p);
  }

  return (
    <div class="prod-picker">
      {showTabs && (
        <div class="tabs" role="tablist">
          {tabs.map((t) => (
            <button type="button" role="tab" aria-selected={tab === t.id} key={t.id} class={`tab${tab === t.id ? ' on' : ''}`} onClick={() => setTab(t.id)}>
              {t.name}
            </button>
          ))}
        </div>
      )}
      <input class="input" type="search" value={q} placeholder="جستجوی کالا (نام یا کد)…" aria-label="جستجوی کالا" onInput={(e) => setQ((e.target as HTMLInputElement).value)} />
      {shown.length === 0 ? (
        <div class="muted pad">کالایی پیدا نشد</div>
      ) : (
        <div class="prod-grid">
          {shown.map((p) => {
            const tracked = p.kind === 'goods' && p.track_stock;
            const n = taken[p.id] ?? 0;
            return (
              <button type="button" key={p.id} class="prod-tile" onClick={() => tap(p)}>
                {n > 0 && <span class="prod-taken">{number(n)}</span>}
                {tracked && <span class={`prod-stock${p.stock <= low ? ' low' : ''}`}>{p.stock <= 0 ? 'ناموجود' : number(p.stock)}</span>}
                <span class="prod-icon">{p.icon || (p.kind === 'service' ? '⭐' : '🍽️')}</span>
                <span class="prod-name">{p.name}</span>
                <span class="money">{money(p.price)}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
