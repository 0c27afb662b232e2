// "تنظیمات نرمافزار": the tab bar, the draft of the current tab's settings
// sections and its save bar. The tab is the page parameter of the hash.
import { useEffect, useRef, useState } from 'preact/hooks';
import { guardLeave, navigate } from '../../shell/pages';
import { useApp } from '../../state/app-state';
import { BackupTab } from './backup-tab';
import { BillingTab } from './billing-tab';
import { GeneralTab } from './general-tab';
import { checkGeneral, checkPayment, draftOf, normalize, sameDraft, type Draft, type Section } from './logic';
import type { TabProps } from './parts';
import { PaymentTab, SessionTab } from './payment-tab';
import './settings.css';
import { StationsTab } from './stations-tab';
import { SystemTab } from './system-tab';
import { TariffsTab } from './tariffs-tab';
import { UsersTab } from './users-tab';
import { systemApi } from '../../endpoints/system';

interface TabDef {
  id: string;
  label: string;
  sections?: string[];
  check?: (d: Draft) => string | null;
}

export const tabs: TabDef[] = [
  { id: 'general', label: 'عمومی', sections: ['general', 'print'], check: checkGeneral },
  { id: 'stations', label: 'ایستگاهها' },
  { id: 'tariffs', label: 'تعرفهها' },
  { id: 'billing', label: 'محاسبه و گرد کردن', sections: ['billing'] },
  { id: 'payment', label: 'پرداخت', sections: ['payment'], check: checkPayment },
  { id: 'session', label: 'جلسات و بوفه', sections: ['session', 'buffet'] },
  { id: 'users', label: 'کاربران', sections: ['security'] },
  { id: 'backup', label: 'پشتیبانگیری', sections: ['backup'] },
  { id: 'system', label: 'سیستم' },
];

const bodies: Record<string, (p: TabProps) => preact.JSX.Element> = {
  general: GeneralTab,
  billing: BillingTab,
  payment: PaymentTab,
  session: SessionTab,
  users: UsersTab,
  backup: BackupTab,
};

export function SettingsPage({ param }: { param: string }) {
  const app = useApp();
  const tab = tabs.find((t) => t.id === param) ?? tabs[0];
  const sections = tab.sections ?? [];
  const [base, setBase] = useState<Draft>(() => draftOf(app.settings.peek() as Record<string, unknown>, sections));
  const [draft, setDraft] = useState<Draft>(base);
  const [busy, setBusy] = useState(false);
  const checkRef = useRef<TabProps['checkRef']['current']>(null);
  const dirty = sections.length > 0 && !sameDraft(draft, base);
  // Settings changed elsewhere (a restore, another reload) replace an
  // untouched draft.
  useEffect(() => {
    if (dirty) return;
    const now = draftOf(app.settings.value as Record<string, unknown>, sections);
    if (!sameDraft(now, base)) {
      setBase(now);
      setDraft(now);
    }
  }, [app.settings.value]);

  const askLeave = () =>
    app.confirm({
      title: 'تغییرات ذخیره نشده',
      text: 'در این بخش تغییراتی دارید که هنوز ذخیره نشدهاند. بدون ذخیره خارج میشوید؟',
      confirmLabel: 'خروج بدون ذخیره',
      danger: true,
    });

  // Leaving settings for another page asks as leaving a tab does.
  useEffect(() => {
    guardLeave(dirty ? askLeave : null);
    return () => guardLeave(null);
  }, [dirty]);

  async function go(id: string) {
    if (id === tab.id) return;
    if (dirty && !(await askLeave())) return;
    navigate('settings', id);
  }

  async function save() {
    if (busy || !dirty) return;
    const msg = tab.check?.(draft);
    if (msg) return app.notify(msg, 'warn', 4500);
    setBusy(true);
    try {
      if (checkRef.current && !(await checkRef.current(draft))) return;
      const body = normalize(draft);
      const reply = await systemApi.saveSettings(body);
      await app.loadBoot();
      const now = draftOf(reply ?? (app.settings.peek() as Record<string, unknown>), sections);
      setDraft(now);
      setBase(now);
      app.notify('تنظیمات ذخیره شد ✔', 'success');
    } catch (e) {
      app.notify((e as Error).message || 'ذخیره انجام نشد', 'error', 4500);
    } finally {
      setBusy(false);
    }
  }

  const props: TabProps = {
    draft,
    set: (s, k, v) => setDraft((d) => ({ ...d, [s]: { ...d[s], [k]: v } })),
    setSection: (s: string, v: Section) => setDraft((d) => ({ ...d, [s]: v })),
    checkRef,
  };
  const Body = bodies[tab.id];
  return (
    <div class="page settings-page">
      <div class="set-title">
        <h1 class="page-title">تنظیمات نرمافزار</h1>
        {dirty && <span class="set-dirty">ذخیره نشده</span>}
      </div>
      <nav class="set-tabs" aria-label="بخشهای تنظیمات">
        {tabs.map((t) => (
          <button type="button" key={t.id} class={`tab${t.id === tab.id ? ' on' : ''}`} aria-current={t.id === tab.id ? 'page' : undefined} onClick={() => void go(t.id)}>
            {t.label}
          </button>
        ))}
      </nav>
      <div class="set-body">
        {tab.id === 'stations' && <StationsTab />}
        {tab.id === 'tariffs' && <TariffsTab />}
        {tab.id === 'system' && <SystemTab />}
        {Body && <Body {...props} />}
      </div>
      {sections.length > 0 && (
        <div class={`set-savebar${dirty ? ' dirty' : ''}`}>
          <span>{dirty ? 'تغییرات ذخیره نشده دارید' : 'همه تغییرات ذخیره شده است'}</span>
          <div class="set-savebar-actions">
            {dirty && (
              <button type="button" class="btn btn-ghost" disabled={busy} onClick={() => setDraft(base)}>
                بازگردانی
              </button>
            )}
            <button type="button" class="btn btn-primary" disabled={!dirty || busy} onClick={() => void save()}>
              ذخیره تغییرات
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
