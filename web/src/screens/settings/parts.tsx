// Small form pieces the settings tabs share.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { digits, number } from '../../lib/format';
import { parseMoney, parseNumber } from '../../lib/parse';
import type { Draft, Section } from './logic';

export interface TabProps {
  draft: Draft;
  set: (section: string, key: string, value: unknown) => void;
  setSection: (section: string, value: Section) => void;
  // The tab's own check before saving: false stops the save (the tab has
  // said why).
  checkRef: { current: ((d: Draft) => Promise<boolean> | boolean) | null };
}

export function Card({ title, children, extra }: { title: string; children: ComponentChildren; extra?: ComponentChildren }) {
  return (
    <section class="set-card">
      <div class="set-card-head">
        <h2>{title}</h2>
        {extra}
      </div>
      {children}
    </section>
  );
}

export function Toggle({ label, checked, onChange, hint, hideLabel }: { label: string; checked: boolean; onChange: (on: boolean) => void; hint?: string; hideLabel?: boolean }) {
  return (
    <label class="set-toggle">
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />
      <span class="set-toggle-track" aria-hidden="true" />
      <span class={hideLabel ? 'sr-only' : 'set-toggle-text'}>
        {label}
        {hint && <span class="hint"> {hint}</span>}
      </span>
    </label>
  );
}

// A number field: Persian digits accepted; money fields show grouped
// amounts and select everything on focus.
export function NumInput({ value, onChange, label, money, decimals, ltr }: { value: number; onChange: (n: number) => void; label: string; money?: boolean; decimals?: boolean; ltr?: boolean }) {
  const show = (n: number) => (money ? number(n) : digits(String(n)));
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      class={`input${ltr ? ' ltr' : ''}`}
      inputMode={decimals ? 'decimal' : 'numeric'}
      aria-label={label}
      value={text ?? show(value)}
      onFocus={(e) => (e.target as HTMLInputElement).select()}
      onInput={(e) => {
        const t = (e.target as HTMLInputElement).value;
        setText(t);
        if (money) onChange(parseMoney(t));
        else {
          const n = parseNumber(t);
          onChange(Number.isFinite(n) ? (decimals ? Math.max(0, n) : Math.max(0, Math.round(n))) : 0);
        }
      }}
      onBlur={() => setText(null)}
    />
  );
}

export function Field({ label, children, hint }: { label: string; children: ComponentChildren; hint?: string }) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      {children}
      {hint && <span class="hint">{hint}</span>}
    </label>
  );
}

// A labelled block of buttons (a label element would pass its clicks to
// the first button).
export function Group({ label, children, hint }: { label: string; children: ComponentChildren; hint?: string }) {
  return (
    <div class="field" role="group" aria-label={label}>
      <span class="field-label">{label}</span>
      {children}
      {hint && <span class="hint">{hint}</span>}
    </div>
  );
}

// A row of choice buttons for one value.
export function Choice<T extends string | number>({ value, options, onChange, label }: { value: T; options: [T, string, string?][]; onChange: (v: T) => void; label: string }) {
  return (
    <div class="choices" role="radiogroup" aria-label={label}>
      {options.map(([v, text, sub]) => (
        <button type="button" key={String(v)} role="radio" aria-checked={v === value} class={`tab${v === value ? ' on' : ''}`} onClick={() => onChange(v)}>
          {text}
          {sub && <span class="hint"> {sub}</span>}
        </button>
      ))}
    </div>
  );
}

export const num = (x: unknown, fallback = 0): number => (typeof x === 'number' && Number.isFinite(x) ? x : fallback);
