// Printing a bill's receipt. The receipt's layout is a chunk of its own: it
// is fetched when a checkout opens (so a receipt prints at once after paying,
// even on a slow link) or, at the latest, when one is printed.
import type { Bill, Settings } from '../types';

let current: Settings = {};
let layout: Promise<typeof import('./receipt')> | null = null;

function loadLayout(): Promise<typeof import('./receipt')> {
  layout ??= import('./receipt').catch((e: unknown) => {
    layout = null; // the next print tries again
    throw e;
  });
  return layout;
}

// The shell's current settings (the checkout dialog keeps this up to date);
// also starts fetching the layout.
export function setReceiptSettings(s: Settings): void {
  current = s ?? {};
  void loadLayout().catch(() => undefined);
}

// Rejects when the layout could not be fetched.
export async function printReceipt(bill: Bill | null): Promise<void> {
  if (!bill) return;
  const settings = current;
  (await loadLayout()).printReceiptWith(bill, settings);
}
