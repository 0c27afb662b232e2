// Picking a customer by phone or name: searches as the operator types,
// offers to register a new one, and shows the chosen one as a chip.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import { money, number, percentValue } from '../lib/format';
import { digitCount, phoneLike } from '../lib/live';
import { asciiDigits } from '../lib/parse';
import { useApp } from '../state/app-state';
import type { Customer, CustomerLite } from '../types';
import { customersApi } from '../endpoints/customers';
import './customer-picker.css';

export interface Draft {
  phone?: string;
  name?: string;
}

interface Props {
  value: CustomerLite | null;
  onChange: (c: CustomerLite | null) => void;
  onDraft?: (d: Draft | null) => void;
}

const avatar = (c: CustomerLite) => (c.name ? c.name.trim().charAt(0) : '#');

export function CustomerChip({ c, onClear }: { c: CustomerLite; onClear?: () => void }) {
  return (
    <div class="cust-chip">
      <span class="avatar">{avatar(c)}</span>
      <div class="cust-main">
        <div class="cust-name">
          {c.name || 'مشتری بدون نام'}
          {c.visits >= 10 && <span class="tag tag-vip">مشتری ویژه</span>}
        </div>
        <div class="cust-meta">
          <span class="ltr">{c.phone || 'بدون شماره'}</span>
          <span>
            {number(c.visits)} بار
          </span>
          {c.wallet > 0 && <span>کیف: {money(c.wallet)}</span>}
          {c.debt > 0 && <span class="debt">بدهی: {money(c.debt)}</span>}
          {c.discount_percent > 0 && (
            <span>
              {percentValue(c.discount_percent)}٪ تخفیف
            </span>
          )}
        </div>
      </div>
      {onClear && (
        <button type="button" class="icon-btn" aria-label="حذف انتخاب مشتری" onClick={onClear}>
          ×
        </button>
      )}
    </div>
  );
}

export function CustomerPicker({ value, onChange, onDraft }: Props) {
  const app = useApp();
  const [text, setText] = useState('');
  const [name, setName] = useState('');
  const [results, setResults] = useState<Customer[]>([]);
  const [searching, setSearching] = useState(false);
  const [open, setOpen] = useState(false);
  const [hi, setHi] = useState(-1);
  const [busy, setBusy] = useState(false);
  const seq = useRef(0);
  const typed = asciiDigits(text).trim();
  const isPhone = phoneLike(typed);

  useEffect(() => {
    if (value) return onDraft?.(null);
    if (!typed) onDraft?.(null);
    else if (isPhone) onDraft?.({ phone: typed, name: name.trim() || undefined });
    else onDraft?.({ name: typed });
  }, [typed, name, value]);

  useEffect(() => {
    const my = ++seq.current;
    if (typed.length < 2) {
      setResults([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    const t = setTimeout(async () => {
      try {
        const r = await customersApi.search({ q: typed, limit: 8 });
        let items = r.items ?? [];
        if (isPhone && typed.length >= 10 && !items.some((c) => c.phone === typed)) {
          const l = await customersApi.lookup(typed);
          if (l.customer) items = [l.customer, ...items.filter((c) => c.id !== l.customer!.id)];
        }
        if (my !== seq.current) return;
        setResults(items);
        setHi(-1);
      } catch (e) {
        if (my === seq.current) setResults([]);
        void e;
      } finally {
        if (my === seq.current) setSearching(false);
      }
    }, 250);
    return () => clearTimeout(t);
  }, [typed]);

  const exact = results.find((c) => c.phone === typed || (c.name && c.name === typed));
  const offerPhone = isPhone && digitCount(typed) >= 8;
  const offer = !exact && !searching && typed.length >= 2 ? (offerPhone ? 'phone' : 'name') : null;

  function pick(c: CustomerLite) {
    onChange(c);
    setText('');
    setName('');
    setOpen(false);
    setResults([]);
  }

  async function create() {
    if (busy || !offer) return;
    setBusy(true);
    const body = offer === 'phone' ? { phone: typed, name: name.trim(), note: '', discount_percent: 0 } : { phone: '', name: typed, note: '', discount_percent: 0 };
    try {
      const r = await customersApi.create(body);
      app.notify('مشتری جدید ثبت شد', 'success');
      pick(r.customer);
    } catch (e) {
      const err = e as api.ApiError;
      if (err.status === 409 && offer === 'phone') {
        const l = await customersApi.lookup(typed).catch(() => null);
        if (l?.customer) {
          pick(l.customer);
          return;
        }
      }
      app.notify(err.message, 'error', 5000);
    } finally {
      setBusy(false);
    }
  }

  function onKey(e: KeyboardEvent) {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setOpen(true);
      setHi((h) => Math.min(results.length - 1, h + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHi((h) => Math.max(-1, h - 1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const byPhone = results.find((c) => c.phone === typed);
      if (byPhone) pick(byPhone);
      else if (hi >= 0 && results[hi]) pick(results[hi]);
      else void create();
    } else if (e.key === 'Escape' && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    }
  }

  if (value) return <CustomerChip c={value} onClear={() => onChange(null)} />;
  const showList = open && typed.length >= 2;
  return (
    <div class="cust-picker">
      <input
        class="input"
        type="search"
        value={text}
        placeholder="شماره موبایل یا نام مشتری…"
        aria-label="مشتری"
        autocomplete="off"
        onInput={(e) => {
          setText((e.target as HTMLInputElement).value);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onKeyDown={onKey}
      />
      {showList && (
        <div class="cust-list" role="listbox">
          {searching && <div class="muted pad">در حال جستجو…</div>}
          {!searching && results.length === 0 && !offer && <div class="muted pad">موردی یافت نشد</div>}
          {results.map((c, i) => (
            <button type="button" role="option" aria-selected={i === hi} key={c.id} class={`cust-row${i === hi ? ' hi' : ''}`} onClick={() => pick(c)}>
              <span class="avatar">{avatar(c)}</span>
              <span class="cust-main">
                <span class="cust-name">{c.name || 'بدون نام'}</span>
                <span class="cust-meta">
                  <span class="ltr">{c.phone || '—'}</span>
                  <span>
                    {number(c.visits)} مراجعه
                  </span>
                  {c.wallet > 0 && <span>کیف: {money(c.wallet)}</span>}
                  {c.debt > 0 && <span class="debt">بدهی: {money(c.debt)}</span>}
                </span>
              </span>
            </button>
          ))}
          {offer && (
            <div class="cust-new">
              {offer === 'phone' ? (
                <>
                  <div>
                    ثبت مشتری جدید با شماره <span class="ltr">{typed}</span>
                  </div>
                  <input class="input" value={name} placeholder="نام (اختیاری)" aria-label="نام (اختیاری)" onInput={(e) => setName((e.target as HTMLInputElement).value)} />
                </>
              ) : (
                <div>ثبت مشتری جدید با نام «{typed}»</div>
              )}
              <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void create()}>
                ثبت و انتخاب
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
