// The settings page's pure rules: the client's copy of the built-in
// defaults, drafts laid over them, and the checks and calculations the tabs
// run before anything is sent.
import type { UserRow } from '../../endpoints/system';
import type { PaymentMethod } from '../../types';

export type { UserRow };

export type Section = Record<string, unknown>;
export type Draft = Record<string, Section>;

export const defaults: Draft = {
  general: {
    shop_name: 'گیمنت زاروو',
    currency: 'تومان',
    persian_digits: true,
    theme: 'zarvo',
    sound: true,
    animations: true,
    phone: '',
    address: '',
    receipt_footer: 'ممنون از حضورتان 🎮',
    poll_seconds: 4,
  },
  billing: {
    free_minutes: 2,
    time_step: 0,
    time_mode: 'up',
    min_minutes: 0,
    min_amount: 0,
    amount_step: 1000,
    amount_mode: 'up',
    round_target: 'game',
    customer_discount_on: 'game',
  },
  payment: {
    mode: 'quick',
    default_method: 'cash',
    allow_credit: true,
    allow_wallet: true,
    allow_unpaid: true,
    require_customer: false,
    methods: [
      { id: 'cash', name: 'نقدی', type: 'cash', enabled: true },
      { id: 'pos1', name: 'کارتخوان ۱', type: 'card', enabled: true },
      { id: 'pos2', name: 'کارتخوان ۲', type: 'card', enabled: false },
      { id: 'pos3', name: 'کارتخوان ۳', type: 'card', enabled: false },
      { id: 'c2c', name: 'کارت به کارت', type: 'transfer', enabled: true },
    ],
  },
  session: {
    quick_start: true,
    default_plan_index: 0,
    alert_before_minutes: 5,
    allow_edit_start: true,
    confirm_cancel: true,
    no_show_minutes: 15,
  },
  buffet: { allow_negative_stock: true, low_stock_alert: 5 },
  security: { require_login: false },
  backup: { auto_on_start: true, auto_on_close_day: true, keep: 30, extra_dir: '' },
  print: { auto_print: false, paper: '80mm' },
};

const clone = <T>(x: T): T => JSON.parse(JSON.stringify(x ?? null)) as T;

// The named sections as the boot has them, each laid key by key over the
// defaults, as independent copies.
export function draftOf(settings: Record<string, unknown>, sections: string[]): Draft {
  const out: Draft = {};
  for (const s of sections) {
    const saved = settings[s];
    out[s] = { ...clone(defaults[s] ?? {}), ...(saved && typeof saved === 'object' && !Array.isArray(saved) ? clone(saved as Section) : {}) };
  }
  return out;
}

export function sameDraft(a: Draft, b: Draft): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// A whole number kept within lo..hi; anything unreadable becomes lo.
export function clampInt(x: unknown, lo: number, hi: number): number {
  const n = typeof x === 'number' && Number.isFinite(x) ? Math.round(x) : lo;
  return Math.min(hi, Math.max(lo, n));
}

// Drafts as they are stored: numbers kept in range, the default payment
// method moved to an enabled one.
export function normalize(d: Draft): Draft {
  const out = clone(d);
  if (out.general) out.general.poll_seconds = clampInt(out.general.poll_seconds, 2, 30);
  if (out.backup) out.backup.keep = clampInt(out.backup.keep, 1, 365);
  if (out.payment) {
    const methods = (out.payment.methods ?? []) as PaymentMethod[];
    const enabled = methods.filter((m) => m.enabled);
    if (!enabled.some((m) => m.id === out.payment.default_method)) out.payment.default_method = enabled[0]?.id ?? 'cash';
  }
  return out;
}

export function checkGeneral(d: Draft): string | null {
  return String(d.general?.shop_name ?? '').trim() === '' ? 'نام مجموعه را وارد کنید' : null;
}

export function checkPayment(d: Draft): string | null {
  const methods = (d.payment?.methods ?? []) as PaymentMethod[];
  if (!methods.some((m) => m.enabled)) return 'حداقل یک روش پرداخت باید فعال باشد';
  if (methods.some((m) => String(m.name ?? '').trim() === '')) return 'نام همه روشهای پرداخت را وارد کنید';
  return null;
}

export function adminsWithPin(users: UserRow[]): UserRow[] {
  return users.filter((u) => u.active && u.role === 'admin' && u.has_pin);
}

export function usersWithoutPin(users: UserRow[]): UserRow[] {
  return users.filter((u) => u.active && !u.has_pin);
}

// Why login cannot be required with these users, or null.
export function loginBlocker(users: UserRow[]): { message: string; lifetime: number } | null {
  if (!adminsWithPin(users).length) return { message: 'برای فعال کردن ورود، ابتدا حداقل یک «مدیر» فعال با رمز بسازید', lifetime: 5000 };
  const missing = usersWithoutPin(users);
  if (missing.length)
    return { message: `ابتدا برای این کاربران رمز تعیین کنید یا غیرفعالشان کنید: ${missing.map((u) => u.name).join('، ')}`, lifetime: 6000 };
  return null;
}

// What a PIN field keeps of what was typed: Persian and Arabic-Indic
// digits as ASCII, nothing that is not a digit, at most 8 digits.
export function pinDigits(text: string): string {
  return text
    .replace(/[\u06F0-\u06F9\u0660-\u0669]/g, (c) => {
      const code = c.charCodeAt(0);
      return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660);
    })
    .replace(/\D/g, '')
    .slice(0, 8);
}

export function checkUser(u: { name: string; pin: string }, isNew: boolean): string | null {
  if (u.name.trim() === '') return 'نام کاربر را وارد کنید';
  if (u.pin !== '' && !/^\d{4,8}$/.test(u.pin)) return 'رمز باید ۴ تا ۸ رقم باشد';
  if (isNew && u.pin === '') return 'برای کاربر جدید یک رمز عددی تعیین کنید';
  return null;
}

// A step rounding of x: up, down or nearest.
export function stepRound(x: number, step: number, mode: string): number {
  if (mode === 'down') return Math.floor(x / step + 1e-9) * step;
  if (mode === 'nearest') return Math.round(x / step) * step;
  return Math.ceil(x / step - 1e-9) * step;
}

export interface CalcStep {
  label: string;
  value: string;
}

export interface CalcResult {
  exact: number;
  final: number;
  free: boolean;
  steps: { key: string; minutes?: number; amount?: number }[];
}

// The sample calculation of the billing tab on a draft of the billing
// section: which rules change what, in the order the pricing applies them.
export function sampleBill(b: Section, minutes: number, price: number): CalcResult {
  const num = (k: string) => (typeof b[k] === 'number' ? (b[k] as number) : Number(b[k]) || 0);
  const exact = Math.round((minutes * price) / 60);
  const steps: CalcResult['steps'] = [];
  const free = num('free_minutes');
  if (free > 0 && minutes < free) return { exact, final: 0, free: true, steps };
  let m = minutes;
  const ts = num('time_step');
  if (ts > 1) {
    const r = stepRound(m, ts, String(b.time_mode || 'up'));
    if (r !== m) steps.push({ key: 'time_step', minutes: r });
    m = r;
  }
  const minM = num('min_minutes');
  if (minM > 0 && m < minM) {
    m = minM;
    steps.push({ key: 'min_minutes', minutes: m });
  }
  let amount = Math.round((m * price) / 60);
  if (m !== minutes) steps.push({ key: 'time_amount', amount });
  const minA = num('min_amount');
  if (minA > 0 && amount < minA) {
    amount = minA;
    steps.push({ key: 'min_amount', amount });
  }
  const as = num('amount_step');
  if (as > 1) {
    const r = stepRound(amount, as, String(b.amount_mode || 'up'));
    if (r !== amount) steps.push({ key: b.round_target === 'total' ? 'amount_total' : 'amount_step', amount: r });
    amount = r;
  }
  return { exact, final: amount, free: false, steps };
}

// Names of stations made together: the trimmed prefix, a space and each
// number through the digit conversion.
export function bulkNames(prefix: string, first: number, count: number, toDigits: (s: string) => string): string[] {
  const p = prefix.trim();
  return Array.from({ length: count }, (_, i) => `${p} ${toDigits(String(first + i))}`.trim());
}

// Weekdays Saturday first, as the server numbers them (0 = Sunday).
export const weekDays: [number, string][] = [
  [6, 'شنبه'],
  [0, 'یکشنبه'],
  [1, 'دوشنبه'],
  [2, 'سهشنبه'],
  [3, 'چهارشنبه'],
  [4, 'پنجشنبه'],
  [5, 'جمعه'],
];

// A window's day list after one chip is tapped: all seven is stored as the
// empty list (every day).
export function toggleDay(days: number[], day: number | 'all'): number[] {
  if (day === 'all') return [];
  const set = new Set(days);
  if (set.has(day)) set.delete(day);
  else set.add(day);
  const list = weekDays.map(([d]) => d).filter((d) => set.has(d));
  return list.length === 7 ? [] : list;
}

// The swap of a station with its neighbour: the full new id order.
export function moved(ids: number[], index: number, by: -1 | 1): number[] {
  const j = index + by;
  if (index < 0 || j < 0 || j >= ids.length) return ids;
  const out = ids.slice();
  [out[index], out[j]] = [out[j], out[index]];
  return out;
}

// A dragged station dropped at another position: the full new id order.
export function dropped(ids: number[], from: number, to: number): number[] {
  if (from === to || from < 0 || to < 0 || from >= ids.length || to >= ids.length) return ids;
  const out = ids.slice();
  const [x] = out.splice(from, 1);
  out.splice(to, 0, x);
  return out;
}

export function fileSize(bytes: number, toDigits: (s: string) => string): string {
  if (bytes >= 1048576) return toDigits(`${(bytes / 1048576).toFixed(1)} MB`);
  if (bytes >= 1024) return toDigits(`${Math.round(bytes / 1024)} KB`);
  return toDigits(`${bytes} B`);
}

export const restoreExtensions = ['.db', '.sqlite', '.sqlite3'];

export function restorableName(name: string): boolean {
  const n = name.toLowerCase();
  return restoreExtensions.some((e) => n.endsWith(e));
}

let planSeq = 0;
export function newPlanId(now = Date.now()): string {
  planSeq++;
  return `p${now.toString(36)}${planSeq.toString(36)}`;
}

// Minutes after midnight of an "H:MM" time of day (hour 0-24), or null.
export function hm(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 24 || min > 59) return null;
  return h * 60 + min;
}
