// System tab: about, server facts, the action log and shutting the program
// down.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { renderSVG } from 'uqr';
import { dateTime, digits } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { Logo } from '../../ui/logo';
import { useAlive } from '../../ui/use-alive';
import { Card } from './parts';
import { systemApi, type LogRow, type SystemInfo } from '../../endpoints/system';

export const actionLabels: Record<string, string> = {
  session_start: 'شروع بازی',
  session_plan: 'تغییر تعداد دسته',
  session_pause: 'توقف موقت',
  session_resume: 'ادامه بازی',
  session_transfer: 'انتقال میز',
  session_start_time: 'تغییر ساعت شروع',
  session_cancel: 'لغو بازی',
  checkout: 'تسویه میز',
  sale: 'فروش مستقیم بوفه',
  bill_pay: 'پرداخت فاکتور',
  bill_void: 'ابطال فاکتور',
  wallet: 'کیف پول',
  debt: 'تسویه نسیه',
  expense: 'هزینه',
  workday_close: 'پایان روز کاری',
  settings: 'تغییر تنظیمات',
  station: 'ایستگاه',
  tariff: 'تعرفه',
  product: 'کالا',
  stock: 'اصلاح موجودی',
  customer: 'مشتری',
  user: 'کاربر',
  login: 'ورود کاربر',
  backup: 'پشتیبانگیری',
  restore: 'بازیابی پشتیبان',
  shutdown: 'خروج از برنامه',
};

export function SystemTab() {
  const app = useApp();
  const alive = useAlive();
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [logs, setLogs] = useState<LogRow[] | null>(null);

  async function loadLogs() {
    try {
      const r = await systemApi.logs(200);
      if (alive.current) setLogs(r.items ?? []);
    } catch (e) {
      if (alive.current) app.notify((e as Error).message, 'error', 4500);
    }
  }
  useEffect(() => {
    void app.run(() => systemApi.info()).then((r) => alive.current && r && setInfo(r));
    void loadLogs();
  }, []);

  async function shutdown() {
    const yes = await app.confirm({
      title: 'خروج از برنامه',
      text: 'سرور زاروو خاموش میشود و تا اجرای دوباره فایل برنامه، هیچ دستگاهی به آن دسترسی ندارد. میزهای در حال بازی متوقف نمیشوند و زمانشان پس از اجرای دوباره ادامه پیدا میکند.',
      confirmLabel: 'خاموش کن',
      danger: true,
    });
    if (!yes) return;
    try {
      await systemApi.shutdown();
    } catch {
      // The server may already be gone.
    }
    // No boot means no polling; the notice then replaces the whole page.
    app.boot.value = null;
    const root = document.getElementById('app');
    if (root) render(<ClosedNotice />, root);
  }

  const urls = info?.urls ?? [];
  // Addresses a phone can reach: not the PC's own loopback one.
  const lanUrls = urls.filter((u) => !/^https?:\/\/(127\.|localhost[:/]|\[::1\])/.test(u));
  return (
    <>
      <Card title="درباره برنامه">
        <div class="about">
          <Logo size="md" />
          <div>
            <b>زاروو {info ? digits(info.version) : ''}</b>
            <p class="hint">نرمافزار مدیریت گیمنت: زمان بازی میزها، بوفه، مشتریان، کیف پول و نسیه، صندوق روزانه و گزارشها؛ روی همین کامپیوتر و بدون نیاز به اینترنت.</p>
          </div>
        </div>
      </Card>
      <Card title="اطلاعات سیستم">
        {info && (
          <dl class="calc sys-info">
            <dt>نسخه</dt>
            <dd class="ltr">{digits(info.version)}</dd>
            <dt>پورت</dt>
            <dd>{digits(info.port)}</dd>
            <dt>زمان اجرای برنامه</dt>
            <dd>{dateTime(info.started_at)}</dd>
            <dt>پوشه اطلاعات</dt>
            <dd class="ltr path">{info.data_dir}</dd>
            <dt>فایل پایگاه داده</dt>
            <dd class="ltr path">{info.db_path}</dd>
          </dl>
        )}
        {urls.length > 0 && (
          <div class="field">
            <span class="field-label">آدرسهای دسترسی (از گوشی یا تبلت در همین شبکه)</span>
            {urls.map((u) => (
              <a key={u} class="ltr path" href={u} target="_blank" rel="noopener noreferrer">
                {u}
              </a>
            ))}
          </div>
        )}
        {lanUrls.length > 0 && (
          <div class="lan-codes">
            <p class="hint">با دوربین گوشی روی وای‌فای کافه اسکن کنید؛ ورود از گوشی همیشه با رمز کاربر است.</p>
            {lanUrls.map((u) => (
              <figure key={u} class="lan-code">
                <img src={qrImage(u)} alt={`کد QR برای ${u}`} width={180} height={180} />
                <figcaption class="ltr">{u}</figcaption>
              </figure>
            ))}
          </div>
        )}
      </Card>
      <Card
        title="گزارش رویدادها"
        extra={
          <button type="button" class="btn btn-ghost" onClick={() => void loadLogs()}>
            بهروزرسانی
          </button>
        }
      >
        {logs && logs.length === 0 && <div class="empty">رویدادی ثبت نشده</div>}
        {logs && logs.length > 0 && (
          <div class="table-wrap log-wrap">
            <table class="set-table">
              <thead>
                <tr>
                  <th>زمان</th>
                  <th>کاربر</th>
                  <th>رویداد</th>
                  <th>جزئیات</th>
                </tr>
              </thead>
              <tbody>
                {logs.map((l, i) => (
                  <tr key={i}>
                    <td class="nowrap">{dateTime(l.at)}</td>
                    <td>{l.user || '—'}</td>
                    <td>{actionLabels[l.action] ?? l.action}</td>
                    <td class="details">{typeof l.details === 'string' ? l.details : JSON.stringify(l.details)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Card>
      {app.admin.value && (
        <Card title="خاموش کردن برنامه">
          <p class="hint">سرور را روی این کامپیوتر میبندد؛ اطلاعات ذخیره شده میماند.</p>
          <button type="button" class="btn btn-danger" onClick={() => void shutdown()}>
            خروج از برنامه
          </button>
        </Card>
      )}
    </>
  );
}

// The QR code of a URL as an image, drawn here: no address leaves the café.
export function qrImage(url: string): string {
  const svg = renderSVG(url, { ecc: 'M', border: 2, pixelSize: 6, whiteColor: '#fff', blackColor: '#000' });
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

function ClosedNotice() {
  return (
    <div class="closed-notice" role="alert">
      <h2>برنامه بسته شد</h2>
      <p>برای اجرای دوباره، فایل Zarvo.exe را باز کنید. اطلاعات شما ذخیره شده است.</p>
    </div>
  );
}
