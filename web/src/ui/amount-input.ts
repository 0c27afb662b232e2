// The rule of every amount field: everything selected on focus, and the
// digits grouped as they are typed, in the digits the client shows
// (Persian by default), the caret kept after the same digit.
//
//   <input class="input" value={text} {...amountInput(setText)} />
import { number } from '../lib/format';
import { asciiDigits } from '../lib/parse';

const isDigit = (c: string) => /[0-9]/.test(asciiDigits(c));

// What an amount field shows for the typed text, and where its caret goes.
export function typedAmount(text: string, caret: number): { text: string; caret: number } {
  const ascii = asciiDigits(text);
  const negative = /^\s*[-−]/.test(ascii);
  let before = 0;
  for (let i = 0; i < Math.min(caret, ascii.length); i++) if (/[0-9]/.test(ascii[i])) before++;
  const raw = ascii.replace(/[^0-9]/g, '');
  if (raw === '') return negative ? { text: '-', caret: 1 } : { text: '', caret: 0 };
  const trimmed = raw.replace(/^0+(?=\d)/, '');
  before = Math.max(0, before - (raw.length - trimmed.length));
  const out = (negative ? '-' : '') + number(Number(trimmed));
  let at = negative ? 1 : 0;
  for (let seen = 0; at < out.length && seen < before; at++) if (isDigit(out[at])) seen++;
  return { text: out, caret: at };
}

export function amountInput(onText: (text: string) => void) {
  return {
    inputMode: 'numeric' as const,
    autocomplete: 'off',
    onFocus: (e: FocusEvent) => (e.currentTarget as HTMLInputElement).select(),
    onInput: (e: Event) => {
      const el = e.currentTarget as HTMLInputElement;
      const r = typedAmount(el.value, el.selectionStart ?? el.value.length);
      if (r.text !== el.value) {
        el.value = r.text;
        el.setSelectionRange(r.caret, r.caret);
      }
      onText(r.text);
    },
  };
}
