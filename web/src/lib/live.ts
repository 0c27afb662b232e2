// Live figures of a running session between two polls: the server's last
// quote carried forward on the corrected clock, and the countdown alerts
// that follow from them.
import type { Quote, Session, Settings } from '../types';

export type LiveStatus = 'active' | 'paused' | 'near' | 'up';

export interface Live {
  running: boolean;
  played: number; // seconds, fractional
  game: number; // estimated game cost
  extras: number;
  estimate: number;
  planned: number | null; // seconds
  remaining: number | null; // seconds; negative is overtime
  progress: number | null; // 0..1
  status: LiveStatus;
}

const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

// What the live figures read of a session; no quote: nothing played yet.
export type LiveInput = Pick<Session, 'status' | 'planned_minutes'> & { quote?: Quote };

// A game the server quoted as free stays at 0 while the played time is
// under the free minutes (the same rule as the server's price), and is
// charged from its first second once past them; with the free minutes
// unknown it stays at 0 until the next quote.
export function liveFigures(s: LiveInput, now: number, alertBefore = 5, freeMinutes?: number): Live {
  const q: Partial<Quote> = s.quote ?? {};
  const running = s.status === 'active' && q.running !== false;
  const elapsed = running ? Math.max(0, now - num(q.at)) : 0;
  const played = num(q.played_seconds) + elapsed / 1000;
  const rate = num(q.rate_per_hour);
  let game: number;
  if (q.free === true) game = freeMinutes !== undefined && played >= freeMinutes * 60 ? (rate * played) / 3600 : 0;
  else game = num(q.game_exact) + (running ? (rate * elapsed) / 3_600_000 : 0);
  const extras = num(q.buffet_amount) + num(q.service_amount);
  const pm = num(s.planned_minutes);
  const planned = pm > 0 ? pm * 60 : null;
  const remaining = planned === null ? null : planned - played;
  const progress = planned === null ? null : Math.min(1, played / planned);
  let status: LiveStatus = s.status === 'paused' ? 'paused' : 'active';
  if (remaining !== null) {
    if (remaining <= 0) status = 'up';
    else if (status === 'active' && remaining <= alertBefore * 60) status = 'near';
  }
  return { running, played, game, extras, estimate: game + extras, planned, remaining, progress, status };
}

// The billing's free minutes from the settings (its built-in default when not set).
export function freeMinutesOf(settings: Settings): number {
  const b = (settings.billing ?? {}) as Record<string, unknown>;
  return typeof b.free_minutes === 'number' ? b.free_minutes : 2;
}

export const statusLabels: Record<LiveStatus | 'free', string> = {
  free: 'آزاد',
  active: 'در حال بازی',
  paused: 'متوقف',
  near: 'رو به اتمام',
  up: 'زمان تمام شد',
};

export interface Alert {
  kind: 'up' | 'near';
  minutes?: number; // near: whole minutes left, rounded up
}

// The alert due for one session on this tick, marking it in the fired set
// (which lives for the page load). Keys carry the planned minutes, so a
// changed countdown arms both alerts again.
export function dueAlert(fired: Set<string>, sessionId: number, plannedMinutes: number, remaining: number, alertBefore: number): Alert | null {
  const key = (k: string) => `${sessionId}:${plannedMinutes}:${k}`;
  if (remaining <= 0) {
    if (fired.has(key('up'))) return null;
    fired.add(key('up'));
    fired.add(key('near'));
    return { kind: 'up' };
  }
  if (alertBefore > 0 && remaining <= alertBefore * 60 && !fired.has(key('near'))) {
    fired.add(key('near'));
    return { kind: 'near', minutes: Math.ceil(remaining / 60) };
  }
  return null;
}

// "HH:MM" typed by the operator: today at that time, or yesterday when
// that would be more than 30 s after now. null when unreadable.
export function typedStart(text: string, now: number): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  const d = new Date(now);
  d.setHours(h, min, 0, 0);
  let t = d.getTime();
  if (t > now + 30_000) {
    d.setDate(d.getDate() - 1);
    t = d.getTime();
  }
  return t;
}

// The typed text is phone-like: an optional "+" and 4 to 15 digits.
export function phoneLike(text: string): boolean {
  return /^\+?\d{4,15}$/.test(text);
}

export function digitCount(text: string): number {
  return text.replace(/\D/g, '').length;
}

// A plan index from the settings, clamped to the plan list.
export function planIndex(index: unknown, count: number): number {
  const i = typeof index === 'number' && Number.isInteger(index) ? index : 0;
  return Math.max(0, Math.min(i, count - 1));
}
