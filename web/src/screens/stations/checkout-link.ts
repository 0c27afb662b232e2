// The checkout dialog is asked for through this signal: the session to
// settle, or null.
import { signal } from '@preact/signals';

export const checkoutFor = signal<number | null>(null);

export function openCheckout(sessionId: number): void {
  checkoutFor.value = sessionId;
}
