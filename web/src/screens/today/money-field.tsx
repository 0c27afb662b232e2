// A money input: Persian digits and separators accepted, grouped on blur,
// everything selected on focus. An empty field stays empty (reads as 0).
import { number } from '../../lib/format';
import { parseMoney } from '../../lib/parse';

export function MoneyField({ label, hint, value, onChange, id }: { label: string; hint?: string; value: string; onChange: (text: string) => void; id: string }) {
  return (
    <label class="field" for={id}>
      <span class="field-label">{label}</span>
      <input
        id={id}
        class="input money-input"
        inputMode="numeric"
        autocomplete="off"
        value={value}
        onFocus={(e) => e.currentTarget.select()}
        onInput={(e) => onChange(e.currentTarget.value)}
        onBlur={() => value.trim() !== '' && onChange(number(parseMoney(value)))}
      />
      {hint && <span class="hint">{hint}</span>}
    </label>
  );
}

// null for an empty field, else the amount.
export function typedMoney(text: string): number | null {
  return text.trim() === '' ? null : parseMoney(text);
}

