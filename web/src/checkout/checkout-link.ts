// The one checkout dialog is asked for through this signal. Openers: the
// floor drawer (a running session), the counter-sale screen (the cart) and
// the bill screens (the rest of an open bill). The dialog marks itself
// available while it is mounted; until then the openers' buttons stay
// disabled. `onDone` hears the bill the dialog settled (null when it was
// closed without one).
import { signal } from '@preact/signals';
import type { SaleItem } from '../endpoints/sessions';
import type { Bill, CustomerLite } from '../types';

export type { SaleItem };

export type CheckoutRequest =
  | { mode: 'session'; sessionId: number }
  | { mode: 'direct'; items: SaleItem[]; customer: CustomerLite | null }
  | { mode: 'bill'; bill: Bill };

export interface CheckoutCall {
  req: CheckoutRequest;
  onDone?: (bill: Bill | null) => void;
  // As soon as the server recorded the bill, before the result is closed.
  onRecorded?: (bill: Bill) => void;
}

export const checkoutCall = signal<CheckoutCall | null>(null);
export const checkoutAvailable = signal(false);

export function openCheckout(req: CheckoutRequest, onDone?: (bill: Bill | null) => void, onRecorded?: (bill: Bill) => void): void {
  checkoutCall.value = { req, onDone, onRecorded };
}
