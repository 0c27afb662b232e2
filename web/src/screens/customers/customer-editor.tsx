// Creating or editing a customer: phone, name, permanent discount and note.
import { useState } from 'preact/hooks';
import { asciiDigits, parsePercent } from '../../lib/parse';
import { useApp } from '../../state/app-state';
import type { Customer } from '../../types';
import { ModalBox } from '../../ui/modal-box';
import { customersApi } from '../../endpoints/customers';

export function CustomerEditor({ customer, onClose, onSaved }: { customer: Customer | null; onClose: () => void; onSaved: (c: Customer) => void }) {
  const app = useApp();
  const [phone, setPhone] = useState(customer?.phone ?? '');
  const [name, setName] = useState(customer?.name ?? '');
  const [discount, setDiscount] = useState(customer ? String(customer.discount_percent || '') : '');
  const [note, setNote] = useState(customer?.note ?? '');
  const [busy, setBusy] = useState(false);
  const ok = phone.trim() !== '' || name.trim() !== '';

  async function save(e?: Event) {
    e?.preventDefault();
    if (!ok || busy) return;
    const body = {
      phone: asciiDigits(phone).trim(),
      name: name.trim(),
      discount_percent: parsePercent(discount),
      note: note.trim(),
    };
    setBusy(true);
    try {
      const r = customer ? await customersApi.update(customer.id, body) : await customersApi.create(body);
      app.notify(customer ? 'اطلاعات مشتری ذخیره شد' : 'مشتری جدید ثبت شد', 'success');
      onSaved(r.customer);
    } catch (err) {
      app.notify((err as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }

  const field = (label: string, value: string, set: (v: string) => void, extra: Record<string, unknown> = {}) => (
    <label class="field">
      <span class="field-label">{label}</span>
      <input class="input" value={value} onInput={(e) => set((e.target as HTMLInputElement).value)} {...extra} />
    </label>
  );
  return (
    <ModalBox
      title={customer ? 'ویرایش مشتری' : 'مشتری جدید'}
      onClose={onClose}
      footer={
        <>
          <button type="button" class="btn btn-primary" disabled={!ok || busy} onClick={() => void save()}>
            ذخیره
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </>
      }
    >
      <form onSubmit={save} class="modal-body">
        {field('شماره موبایل', phone, setPhone, { inputMode: 'tel', class: 'input ltr', autoFocus: true })}
        {field('نام (اختیاری)', name, setName)}
        {field('تخفیف دائمی (درصد، روی هزینه بازی)', discount, setDiscount, { inputMode: 'numeric' })}
        {field('یادداشت', note, setNote)}
        <button type="submit" hidden />
      </form>
    </ModalBox>
  );
}
