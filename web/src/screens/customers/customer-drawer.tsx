// One customer: figures, bills, the account ledger and the money actions.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Customer } from '../../types';
import { date, dateTime, money, number, percentValue } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { useFocusTrap } from '../../ui/focus-trap';
import { useAlive } from '../../ui/use-alive';
import { BillDetail } from '../../ui/bill-detail';
import { StatusBadge, billNo, isDirect } from '../../ui/bill-view';
import { CustomerEditor } from './customer-editor';
import { DebtSettleDialog, WalletChargeDialog, WalletWithdrawDialog } from '../../ui/money-dialogs';
import { customersApi, type CustomerDetail } from '../../endpoints/customers';
import { useAreas } from '../../state/use-areas';

const refLabels: Record<string, string> = {
  bill: 'فاکتور',
  wallet_charge: 'شارژ کیف پول',
  wallet_withdraw: 'برداشت از کیف پول',
  debt_settle: 'تسویه بدهی',
  void: 'ابطال فاکتور',
  wallet_bonus: 'هدیه شارژ',
  bonus: 'هدیه شارژ',
};

// The drawer keeps focus only while none of its dialogs is open.
function Trap({ box, onEscape }: { box: { current: HTMLElement | null }; onEscape: () => void }) {
  useFocusTrap(box, onEscape);
  return null;
}

type Dialog = null | 'charge' | 'withdraw' | 'settle' | 'edit' | { bill: number };

export function CustomerDrawer({ id, onClose, onChanged }: { id: number; onClose: () => void; onChanged: () => void }) {
  const app = useApp();
  const alive = useAlive();
  const box = useRef<HTMLDivElement>(null);
  const [d, setD] = useState<CustomerDetail | null>(null);
  const [failed, setFailed] = useState(false);
  const [tab, setTab] = useState<'bills' | 'ledger'>('bills');
  const [dialog, setDialog] = useState<Dialog>(null);

  async function load() {
    try {
      const r = await customersApi.detail(id);
      if (alive.current) setD(r);
    } catch (e) {
      if (!alive.current) return;
      setFailed(true);
      app.notify((e as Error).message, 'error', 4500);
    }
  }
  useEffect(() => void load(), [id]);
  useAreas(['customers', 'bills'], () => void load());
  const changed = () => {
    setDialog(null);
    void load();
    onChanged();
  };

  async function remove() {
    const c = d!.customer;
    if (c.wallet !== 0 || c.debt !== 0) {
      app.notify('برای حذف، کیف پول و بدهی مشتری باید صفر باشد', 'warn');
      return;
    }
    const yes = await app.confirm({ title: 'حذف مشتری', text: `مشتری «${c.name || c.phone}» حذف شود؟ سوابق فاکتورها باقی میماند.`, danger: true });
    if (!yes) return;
    const ok = await app.run(() => customersApi.remove(c.id), 'مشتری حذف شد');
    if (ok !== undefined) {
      onChanged();
      onClose();
    }
  }

  const c = d?.customer;
  return (
    <div class="backdrop drawer-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="drawer session-drawer cust-drawer" role="dialog" aria-modal="true" aria-label={c ? c.name || c.phone : 'مشتری'} ref={box}>
        {!dialog && <Trap box={box} onEscape={onClose} />}
        <header class="sd-head">
          <span class="avatar">{c?.name ? c.name.trim().charAt(0) : '#'}</span>
          <div class="sd-title">
            <h2>{c ? c.name || 'بینام' : failed ? 'مشتری پیدا نشد' : '…'}</h2>
            {c && (
              <div class="muted small">
                <span class="ltr">{c.phone || '—'}</span>، {number(c.visits)} بار مراجعه
                {c.discount_percent > 0 && `، ${percentValue(c.discount_percent)}٪ تخفیف`}
              </div>
            )}
          </div>
          <button type="button" class="icon-btn" aria-label="بستن" onClick={onClose}>
            ×
          </button>
        </header>
        {c && d && (
          <>
            <div class="w-figs cust-figs">
              <div class="w-fig">
                <span class="w-fig-label">مراجعه</span>
                <span class="w-fig-value">{number(c.visits)}</span>
                <span class="small muted">{c.last_visit ? `آخرین: ${date(c.last_visit)}` : 'هنوز مراجعهای ثبت نشده'}</span>
              </div>
              <div class="w-fig">
                <span class="w-fig-label">جمع خرید</span>
                <span class="w-fig-value money">{money(c.total_spent, false)}</span>
              </div>
              <div class="w-fig">
                <span class="w-fig-label">کیف پول</span>
                <span class="w-fig-value money cust-wallet">{money(c.wallet, false)}</span>
              </div>
              <div class="w-fig">
                <span class="w-fig-label">بدهی</span>
                <span class={`w-fig-value cust-debt${c.debt > 0 ? ' w-neg' : ''}`}>{money(c.debt, false)}</span>
              </div>
            </div>
            {c.note && <div class="w-callout">{c.note}</div>}
            <div class="w-pills" role="tablist">
              <button type="button" role="tab" aria-selected={tab === 'bills'} class={`tab${tab === 'bills' ? ' on' : ''}`} onClick={() => setTab('bills')}>
                فاکتورها ({number(d.bills.length)})
              </button>
              <button type="button" role="tab" aria-selected={tab === 'ledger'} class={`tab${tab === 'ledger' ? ' on' : ''}`} onClick={() => setTab('ledger')}>
                گردش حساب
              </button>
            </div>
            {tab === 'bills' ? (
              d.bills.length === 0 ? (
                <div class="muted pad">فاکتوری ثبت نشده</div>
              ) : (
                <ul class="item-list">
                  {d.bills.map((b) => (
                    <li key={b.id}>
                      <button type="button" class="cust-bill" onClick={() => setDialog({ bill: b.id })}>
                        <span>#{billNo(b)}</span>
                        <span class="small muted">{dateTime(b.created_at)}</span>
                        <span>{isDirect(b) ? 'بوفه' : b.station_name}</span>
                        <span class={`money${b.status === 'void' ? ' w-void' : ''}`}>{money(b.total, false)}</span>
                        <StatusBadge status={b.status} />
                        {b.status !== 'void' && b.credit > 0 && <span class="warn-text small">نسیه {money(b.credit, false)}</span>}
                      </button>
                    </li>
                  ))}
                </ul>
              )
            ) : d.ledger.length === 0 ? (
              <div class="muted pad">گردشی ثبت نشده</div>
            ) : (
              <ul class="item-list">
                {d.ledger.map((e) => {
                  const good = e.account === 'wallet' ? e.amount > 0 : e.amount < 0;
                  return (
                    <li class="seg-row ledger-row" key={e.id}>
                      <span class="small muted">{dateTime(e.created_at)}</span>
                      <span class="w-badge" style={{ '--c': e.account === 'wallet' ? 'var(--cyan)' : 'var(--amber)' }}>
                        {e.account === 'wallet' ? 'کیف پول' : 'بدهی'}
                      </span>
                      <span>
                        {refLabels[e.ref_type] ?? e.ref_type}
                        {(e.ref_type === 'bill' || e.ref_type === 'void') && e.ref_id ? ` #${number(e.ref_id)}` : ''}
                      </span>
                      {e.note && <span class="small muted">{e.note}</span>}
                      <span class={`ltr ${good ? 'w-pos' : 'w-neg'}`}>
                        {e.amount > 0 ? '+' : '−'}
                        {money(Math.abs(e.amount), false)}
                      </span>
                    </li>
                  );
                })}
              </ul>
            )}
            <div class="sd-foot cust-foot">
              <button type="button" class="btn btn-primary" onClick={() => setDialog('charge')}>
                شارژ کیف پول
              </button>
              {c.debt > 0 && (
                <button type="button" class="btn" onClick={() => setDialog('settle')}>
                  تسویه بدهی
                </button>
              )}
              {c.wallet > 0 && (
                <button type="button" class="btn" onClick={() => setDialog('withdraw')}>
                  برداشت
                </button>
              )}
              <button type="button" class="btn" onClick={() => setDialog('edit')}>
                ویرایش
              </button>
              <button type="button" class="btn btn-ghost" aria-label="حذف مشتری" onClick={() => void remove()}>
                حذف
              </button>
            </div>
          </>
        )}
      </div>
      {c && dialog === 'charge' && <WalletChargeDialog customer={c} onClose={() => setDialog(null)} onDone={changed} />}
      {c && dialog === 'withdraw' && <WalletWithdrawDialog customer={c} onClose={() => setDialog(null)} onDone={changed} />}
      {c && dialog === 'settle' && <DebtSettleDialog customer={c} onClose={() => setDialog(null)} onDone={changed} />}
      {c && dialog === 'edit' && <CustomerEditor customer={c} onClose={() => setDialog(null)} onSaved={changed} />}
      {dialog && typeof dialog === 'object' && <BillDetail id={dialog.bill} onClose={() => setDialog(null)} onChanged={changed} />}
    </div>
  );
}
