// Backup tab: making, listing, downloading, deleting and restoring backups
// (a listed one or an uploaded file), and the automatic backup options.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dateTime, digits, number } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { useFocusTrap } from '../../ui/focus-trap';
import { useAlive } from '../../ui/use-alive';
import { fileSize, restorableName, restoreExtensions } from './logic';
import { Card, Field, NumInput, Toggle, num, type TabProps } from './parts';
import { systemApi, type BackupFile } from '../../endpoints/system';

type Source = { name: string } | { file: File };

export function BackupTab({ draft, set }: TabProps) {
  const app = useApp();
  const alive = useAlive();
  const b = draft.backup;
  const [items, setItems] = useState<BackupFile[]>([]);
  const [dir, setDir] = useState('');
  const [busy, setBusy] = useState(false);
  const [restoring, setRestoring] = useState<Source | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  async function load() {
    try {
      const r = await systemApi.backups();
      if (!alive.current) return;
      setDir(r.dir ?? '');
      setItems([...(r.items ?? [])].sort((x, y) => y.created_at - x.created_at));
    } catch (e) {
      if (!alive.current) return;
      setItems([]);
      app.notify((e as Error).message, 'error', 4500);
    }
  }
  useEffect(() => void load(), []);

  async function make() {
    if (busy) return;
    setBusy(true);
    const ok = await app.run(() => systemApi.makeBackup(), 'نسخه پشتیبان با موفقیت ساخته شد');
    if (ok !== undefined) await load();
    setBusy(false);
  }

  async function remove(f: BackupFile) {
    if (!(await app.confirm({ text: `فایل «${f.name}» برای همیشه حذف شود؟`, confirmLabel: 'حذف', danger: true }))) return;
    const ok = await app.run(() => systemApi.removeBackup(f.name), 'نسخه پشتیبان حذف شد');
    if (ok !== undefined) await load();
  }

  const total = items.reduce((s, f) => s + (f.size || 0), 0);
  return (
    <>
      <Card title="پشتیبانگیری و بازیابی">
        <p class="hint">همه اطلاعات گیمنت در یک فایل روی همین کامپیوتر نگهداری میشود. نسخههای پشتیبان را مرتب در جای دیگری (فلش یا فضای ابری) هم کپی کنید.</p>
        {dir && (
          <p class="hint">
            پوشه پشتیبانها: <span class="ltr path">{dir}</span>
          </p>
        )}
        <div class="choices">
          <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void make()}>
            تهیه نسخه پشتیبان الان
          </button>
          <button type="button" class="btn" onClick={() => fileInput.current?.click()}>
            بازیابی از فایل
          </button>
          <input
            ref={fileInput}
            type="file"
            hidden
            aria-label="فایل پشتیبان"
            accept={restoreExtensions.join(',')}
            onChange={(e) => {
              const el = e.target as HTMLInputElement;
              const f = el.files?.[0];
              el.value = '';
              if (!f) return;
              if (!restorableName(f.name)) return app.notify('فقط فایل پشتیبان با پسوند .db قابل بازیابی است', 'warn', 4500);
              setRestoring({ file: f });
            }}
          />
        </div>
      </Card>
      <Card title={`نسخههای پشتیبان (${number(items.length)})`} extra={items.length > 0 && <bdi class="hint" dir="ltr">{fileSize(total, digits)}</bdi>}>
        {items.length === 0 ? (
          <div class="empty">هنوز نسخه پشتیبانی ندارید</div>
        ) : (
          <div class="table-wrap">
            <table class="set-table">
              <thead>
                <tr>
                  <th>زمان</th>
                  <th>فایل</th>
                  <th>حجم</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {items.map((f, i) => (
                  <tr key={f.name}>
                    <td>
                      {dateTime(f.created_at)}
                      {i === 0 && <span class="chip chip-live">جدیدترین</span>}
                    </td>
                    <td>
                      <span class="ltr path">{f.name}</span>
                      {/pre-restore/i.test(f.name) && <span class="chip">قبل از بازیابی</span>}
                    </td>
                    <td>
                      <bdi dir="ltr">{fileSize(f.size, digits)}</bdi>
                    </td>
                    <td class="row-actions">
                      <a class="btn btn-ghost" href={systemApi.backupUrl(f.name)} download={f.name}>
                        دانلود
                      </a>
                      <button type="button" class="btn btn-ghost" onClick={() => setRestoring({ name: f.name })}>
                        بازیابی
                      </button>
                      <button type="button" class="icon-btn danger" aria-label={`حذف ${f.name}`} onClick={() => void remove(f)}>
                        ✕
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Card>
      <Card title="پشتیبانگیری خودکار">
        <Toggle label="هنگام اجرای برنامه" hint="(حداکثر یک بار در روز)" checked={b.auto_on_start !== false} onChange={(on) => set('backup', 'auto_on_start', on)} />
        <Toggle label="هنگام پایان روز کاری" checked={b.auto_on_close_day !== false} onChange={(on) => set('backup', 'auto_on_close_day', on)} />
        <div class="set-grid">
          <Field label="تعداد نسخههای نگهداریشده" hint="بین ۱ تا ۳۶۵">
            <NumInput label="تعداد نسخههای نگهداریشده" value={num(b.keep, 30)} onChange={(n) => set('backup', 'keep', n)} />
          </Field>
          <Field label="پوشه کپی اضافه (اختیاری)">
            <input class="input ltr" placeholder="D:\Backup\Zarvo" value={String(b.extra_dir ?? '')} maxLength={260} onInput={(e) => set('backup', 'extra_dir', (e.target as HTMLInputElement).value)} />
          </Field>
        </div>
      </Card>
      {restoring && (
        <RestoreDialog
          source={restoring}
          onClose={() => setRestoring(null)}
          onDone={async () => {
            setRestoring(null);
            await app.reloadAll();
            await load();
          }}
        />
      )}
    </>
  );
}

function RestoreDialog({ source, onClose, onDone }: { source: Source; onClose: () => void; onDone: () => Promise<void> }) {
  const app = useApp();
  const box = useRef<HTMLDivElement>(null);
  const [word, setWord] = useState('');
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const runningRef = useRef(false);
  const close = () => !runningRef.current && onClose();
  useFocusTrap(box, close);
  const label = 'name' in source ? source.name : source.file.name;

  async function restore() {
    if (runningRef.current || word.trim() !== 'بازیابی') return;
    runningRef.current = true;
    setRunning(true);
    try {
      if ('name' in source) await systemApi.restoreByName(source.name);
      else {
        const form = new FormData();
        form.append('file', source.file, source.file.name);
        setProgress(0);
        await systemApi.restoreUpload(form, setProgress);
      }
      app.notify('اطلاعات با موفقیت بازیابی شد', 'success', 4500);
      runningRef.current = false;
      await onDone();
    } catch (e) {
      app.notify((e as Error).message || 'بازیابی انجام نشد', 'error', 5000);
      runningRef.current = false;
      setRunning(false);
      setProgress(null);
    }
  }

  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="dialog settings-dialog" role="alertdialog" aria-modal="true" aria-label="بازیابی اطلاعات" ref={box}>
        <h2>بازیابی اطلاعات</h2>
        <p class="restore-warn">
          همه اطلاعات فعلی (ایستگاهها، فاکتورها، مشتریان، بوفه و …) با اطلاعات این نسخه جایگزین میشود. پیش از بازیابی، یک نسخه پشتیبان از وضعیت فعلی به طور خودکار گرفته میشود.
        </p>
        <p>
          نسخه: <span class="ltr path">{label}</span>
        </p>
        <Field label="برای تأیید، کلمه «بازیابی» را بنویسید">
          <input class="input" value={word} disabled={running} onInput={(e) => setWord((e.target as HTMLInputElement).value)} />
        </Field>
        {progress !== null && (
          <div class="progress" role="progressbar" aria-label="پیشرفت ارسال فایل" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progress * 100)}>
            <span style={{ width: `${progress * 100}%` }} />
            <b>{progress < 1 ? `ارسال فایل ${digits(Math.round(progress * 100))}٪` : 'در حال بازیابی…'}</b>
          </div>
        )}
        <div class="dialog-actions">
          <button type="button" class="btn btn-danger" disabled={running || word.trim() !== 'بازیابی'} onClick={() => void restore()}>
            بازیابی کن
          </button>
          <button type="button" class="btn btn-ghost" disabled={running} onClick={close}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}
