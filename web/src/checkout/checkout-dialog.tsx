// The checkout dialog; mounted once by the shell.
export function CheckoutDialog() {
  return null;
}
