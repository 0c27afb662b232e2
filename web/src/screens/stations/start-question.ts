// A session start that would run into a reservation is refused with the
// reservation; the operator is asked, naming it, and a yes starts anyway.
import { startClash } from '../../endpoints/reservations';
import { sessionsApi, type StartBody } from '../../endpoints/sessions';
import { newKey, untilAnswered } from '../../lib/submit';
import type { AppState } from '../../state/app-state';
import type { Session } from '../../types';

// The started session, or null when the operator chose not to start.
export async function startAsking(app: AppState, body: StartBody, key: string): Promise<Session | null> {
  try {
    return (await untilAnswered(() => sessionsApi.start(body, key))).value.session;
  } catch (e) {
    const r = startClash(e);
    if (!r) throw e;
    const yes = await app.confirm({ title: 'رزرو در پیش است', text: `${(e as Error).message}. بازی شروع شود؟`, confirmLabel: 'بله، شروع شود' });
    if (!yes) return null;
    const again = newKey();
    return (await untilAnswered(() => sessionsApi.start({ ...body, confirm: true }, again))).value.session;
  }
}
