// General tab: the café's details, themes, display, currency and printing.
// Theme, animations and sound preview at once and fall back to the saved
// settings when the tab is left.
import { useEffect } from 'preact/hooks';
import { play, setSoundEnabled } from '../../lib/sound';
import { useApp } from '../../state/app-state';
import type { GeneralSettings } from '../../types';
import { Card, Choice, Field, Group, NumInput, Toggle, num, type TabProps } from './parts';

export const themes = [
  { id: 'zarvo', name: 'زاروو', desc: 'صورتی و فیروزهای — حالوهوای سایبرپانک', colors: ['#ff2bd6', '#00e5ff', '#9b6bff', '#b6ff3b'], bg: '#07050f', panel: '#171233' },
  { id: 'stadium', name: 'استادیوم', desc: 'سبز چمن و آبی — حس بازیهای فوتبالی', colors: ['#1dff8e', '#00d0ff', '#2f7bff', '#e7ff3b'], bg: '#03100c', panel: '#0b2620' },
  { id: 'outlaw', name: 'یاغی', desc: 'قرمز و نارنجی آتشین — غرب وحشی', colors: ['#ff4d2e', '#ffb547', '#c2410c', '#ffd166'], bg: '#0f0705', panel: '#2a140e' },
  { id: 'toxic', name: 'اسیدی', desc: 'سبز لیمویی و بنفش — پرانرژی', colors: ['#b6ff3b', '#9b6bff', '#00e5ff', '#b6ff3b'], bg: '#07090a', panel: '#141c16' },
];

// Puts theme, animations and sound of these general settings on the page.
export function previewDisplay(g: GeneralSettings): void {
  document.documentElement.dataset.theme = g.theme || 'zarvo';
  document.body.classList.toggle('no-anim', g.animations === false);
  setSoundEnabled(g.sound !== false);
}

export function GeneralTab({ draft, set }: TabProps) {
  const app = useApp();
  const g = draft.general as GeneralSettings & Record<string, unknown>;
  const p = draft.print;
  const setG = (k: string, v: unknown) => set('general', k, v);

  useEffect(() => previewDisplay(g), [g.theme, g.animations, g.sound]);
  useEffect(() => () => previewDisplay(app.general.peek()), []);

  return (
    <>
      <Card title="اطلاعات مجموعه">
        <p class="hint">در نوار بالا و روی فاکتورهای چاپی نمایش داده میشود.</p>
        <div class="set-grid">
          <Field label="نام گیمنت">
            <input class="input" value={String(g.shop_name ?? '')} maxLength={80} onInput={(e) => setG('shop_name', (e.target as HTMLInputElement).value)} />
          </Field>
          <Field label="تلفن">
            <input class="input ltr" inputMode="tel" value={String(g.phone ?? '')} maxLength={40} onInput={(e) => setG('phone', (e.target as HTMLInputElement).value)} />
          </Field>
          <Field label="آدرس">
            <input class="input" value={String(g.address ?? '')} maxLength={200} onInput={(e) => setG('address', (e.target as HTMLInputElement).value)} />
          </Field>
        </div>
      </Card>
      <Card title="پوسته و ظاهر">
        <div class="theme-grid" role="radiogroup" aria-label="پوسته">
          {themes.map((t) => (
            <button
              type="button"
              key={t.id}
              role="radio"
              aria-checked={g.theme === t.id}
              class={`theme-card${g.theme === t.id ? ' on' : ''}`}
              style={{ background: `linear-gradient(135deg, ${t.panel}, ${t.bg})`, '--tc': t.colors[0] }}
              onClick={() => setG('theme', t.id)}
            >
              <span class="theme-swatches">
                {t.colors.map((c, i) => (
                  <span key={i} style={{ background: c }} />
                ))}
              </span>
              <b style={{ color: t.colors[0] }}>{t.name}</b>
              <span class="theme-desc">{t.desc}</span>
            </button>
          ))}
        </div>
        <Toggle label="انیمیشنها و جلوههای پسزمینه" checked={g.animations !== false} onChange={(on) => setG('animations', on)} />
        <Toggle
          label="صدای هشدار و افکتها"
          checked={g.sound !== false}
          onChange={(on) => {
            setG('sound', on);
            if (on) {
              setSoundEnabled(true);
              play('success');
            }
          }}
        />
        <Toggle label="اعداد فارسی" checked={g.persian_digits !== false} onChange={(on) => setG('persian_digits', on)} />
      </Card>
      <Card title="واحد پول و بهروزرسانی">
        <div class="set-grid">
          <Group label="واحد پول">
            <Choice label="واحد پول" value={String(g.currency || 'تومان')} options={[['تومان', 'تومان'], ['ریال', 'ریال']]} onChange={(v) => setG('currency', v)} />
          </Group>
          <Field label="فاصله بهروزرسانی صفحه (ثانیه)" hint="بین ۲ تا ۳۰ ثانیه">
            <NumInput label="فاصله بهروزرسانی صفحه (ثانیه)" value={num(g.poll_seconds, 4)} onChange={(n) => setG('poll_seconds', n)} />
          </Field>
        </div>
        <p class="hint">فقط برچسب تغییر میکند؛ مبالغ تبدیل نمیشوند.</p>
      </Card>
      <Card title="چاپ فاکتور">
        <Group label="اندازه کاغذ">
          <Choice label="اندازه کاغذ" value={String(p.paper || '80mm')} options={[['80mm', '80mm'], ['58mm', '58mm'], ['A4', 'A4']]} onChange={(v) => set('print', 'paper', v)} />
        </Group>
        <Toggle label="چاپ خودکار پس از پرداخت" checked={p.auto_print === true} onChange={(on) => set('print', 'auto_print', on)} />
        <Field label="متن پایین فاکتور">
          <textarea class="input" rows={2} maxLength={300} value={String(g.receipt_footer ?? '')} onInput={(e) => setG('receipt_footer', (e.target as HTMLTextAreaElement).value)} />
        </Field>
      </Card>
    </>
  );
}
