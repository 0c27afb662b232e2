// The checkout dialog is asked for through this signal: the session to
// settle, or null. The dialog marks itself available while it is mounted;
// until then the drawer's checkout button stays disabled.
import { signal } from '@preact/signals';

export const checkoutFor = signal<number | null>(null);
export const checkoutAvailable = signal(false);

export function openCheckout(sessionId: number): void {
  checkoutFor.value = sessionId;
}
