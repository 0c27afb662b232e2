// Printing a bill's receipt on the configured paper.
export function printReceipt(bill: any): void {
  void bill;
}
