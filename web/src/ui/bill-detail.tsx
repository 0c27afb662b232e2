// The bill dialog: the bill view with reprint, paying the rest of an open
// bill and, for administrators, voiding.
import { useEffect, useState } from 'preact/hooks';
import { checkoutAvailable, checkoutCall, openCheckout } from '../checkout/checkout-link';
import { printReceipt } from '../checkout/print-receipt';
import { money } from '../lib/format';
import { useApp } from '../state/app-state';
import { ModalBox } from './modal-box';
import { useAlive } from './use-alive';
import { BillView } from './bill-view';
import { billsApi } from '../endpoints/bills';
import type { Bill } from '../types';

export function BillDetail({ id, onClose, onChanged }: { id: number; onClose: () => void; onChanged?: () => void }) {
  const app = useApp();
  const alive = useAlive();
  const [bill, setBill] = useState<Bill | null>(null);
  const [failed, setFailed] = useState('');
  const [voiding, setVoiding] = useState(false);
  const [reason, setReason] = useState('');
  const [busy, setBusy] = useState(false);

  async function load() {
    try {
      const r = await billsApi.get(id);
      if (alive.current) setBill(r.bill);
    } catch (e) {
      if (!alive.current) return;
      setFailed((e as Error).message);
      app.notify((e as Error).message, 'error', 4500);
    }
  }
  useEffect(() => void load(), [id]);

  function pay() {
    if (!bill) return;
    openCheckout({ mode: 'bill', bill }, (b) => {
      if (!b) return;
      void load();
      onChanged?.();
      void app.loadState();
    });
  }

  async function doVoid() {
    const r = reason.trim();
    if (!r || busy) return;
    setBusy(true);
    try {
      const out = await billsApi.void(id, r);
      app.notify('فاکتور باطل شد', 'success');
      setBill(out.bill);
      setVoiding(false);
      onChanged?.();
      void app.reloadAll();
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }

  const canPay = bill && bill.status === 'open' && bill.due > 0;
  // The checkout dialog takes the screen (and the keyboard) while it is open.
  if (checkoutCall.value) return null;
  return (
    <ModalBox
      title="جزئیات فاکتور"
      wide
      onClose={onClose}
      footer={
        bill && (
          <>
            <button type="button" class="btn" onClick={() => printReceipt(bill).catch(() => app.notify('چاپ فاکتور ممکن نشد؛ اتصال را بررسی کنید و دوباره چاپ کنید', 'error', 8000))}>
              چاپ
            </button>
            {canPay && (
              <button type="button" class="btn btn-primary" disabled={!checkoutAvailable.value} onClick={pay}>
                پرداخت مانده ({money(bill.due)})
              </button>
            )}
            {app.admin.value && bill.status !== 'void' && (
              <button type="button" class="btn btn-danger" onClick={() => setVoiding(true)}>
                ابطال فاکتور
              </button>
            )}
          </>
        )
      }
    >
      {bill ? <BillView bill={bill} /> : <div class="muted pad">{failed || 'در حال بارگذاری…'}</div>}
      {voiding && (
        <section class="sd-panel" role="group" aria-labelledby="void-title">
          <h3 id="void-title">ابطال فاکتور</h3>
          <div class="w-callout">
            با ابطال، پرداختها، اعتبار کیف پول مصرفشده، نسیه و موجودی کالاهای این فاکتور برگشت داده میشوند. این کار برگشتپذیر نیست.
          </div>
          <label class="field">
            <span class="field-label">دلیل ابطال</span>
            <input class="input" value={reason} autoFocus onInput={(e) => setReason((e.target as HTMLInputElement).value)} />
          </label>
          <div class="w-row">
            <button type="button" class="btn btn-danger" disabled={!reason.trim() || busy} onClick={() => void doVoid()}>
              باطل کن
            </button>
            <button type="button" class="btn btn-ghost" onClick={() => setVoiding(false)}>
              انصراف
            </button>
          </div>
        </section>
      )}
    </ModalBox>
  );
}
