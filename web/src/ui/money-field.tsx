// A money input with the amount-field rule (grouped as typed, everything
// selected on focus). An empty field stays empty (reads as 0).
import { parseMoney } from '../lib/parse';
import { amountInput } from './amount-input';

export function MoneyField({ label, hint, value, onChange, id }: { label: string; hint?: string; value: string; onChange: (text: string) => void; id: string }) {
  return (
    <label class="field" for={id}>
      <span class="field-label">{label}</span>
      <input
        id={id}
        class="input money-input"
        value={value}
        {...amountInput(onChange)}
      />
      {hint && <span class="hint">{hint}</span>}
    </label>
  );
}

// null for an empty field, else the amount.
export function typedMoney(text: string): number | null {
  return text.trim() === '' ? null : parseMoney(text);
}

