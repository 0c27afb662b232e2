// The settings the floor reads, with their defaults.
import { freeMinutesOf } from '../../lib/live';
import type { AppState } from '../../state/app-state';

export function floorCfg(app: AppState) {
  const s = app.settings.value;
  const session = (s.session ?? {}) as Record<string, unknown>;
  const payment = (s.payment ?? {}) as Record<string, unknown>;
  return {
    freeMinutes: freeMinutesOf(s),
    quickStart: session.quick_start !== false,
    defaultPlanIndex: typeof session.default_plan_index === 'number' ? session.default_plan_index : 0,
    alertBefore: typeof session.alert_before_minutes === 'number' ? session.alert_before_minutes : 5,
    allowEditStart: session.allow_edit_start !== false,
    requireCustomer: payment.require_customer === true,
  };
}

