// The print service: a right-to-left document in an invisible frame,
// printed once its fonts are ready, removed afterwards.

export type Paper = '80mm' | '58mm' | 'A4';

export function escapeHtml(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function paperOf(value: unknown): Paper {
  return value === '58mm' || value === 'A4' ? value : '80mm';
}

const bodyWidth: Record<Paper, string> = { A4: '190mm', '58mm': '54mm', '80mm': '76mm' };

// The whole printed document; styles are the page's own style sheets.
export function printDocument(html: string, title: string, paper: Paper, styles: string): string {
  const size = paper === 'A4' ? 'A4' : `${paper} auto`;
  return `<!doctype html><html lang="fa" dir="rtl"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>${styles}<style>@page{size:${size};margin:4mm}html,body{background:#fff;color:#000}body{width:${bodyWidth[paper]};margin:0;font-family:Vazirmatn,Tahoma,sans-serif}</style></head><body>${html}</body></html>`;
}

// html must already be escaped where it holds outside text.
export function print(html: string, title: string, paper: unknown): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = 'position:fixed;width:0;height:0;border:0;left:-10000px;top:0;visibility:hidden';
  document.body.appendChild(frame);
  const styles = Array.from(document.querySelectorAll('link[rel="stylesheet"],style'))
    .map((el) => el.outerHTML)
    .join('');
  const doc = frame.contentDocument!;
  doc.open();
  doc.write(printDocument(html, title, paperOf(paper), styles));
  doc.close();
  const go = (delay: number) =>
    setTimeout(() => {
      frame.contentWindow?.focus();
      frame.contentWindow?.print();
      setTimeout(() => frame.remove(), 2000);
    }, delay);
  const fonts = (doc as Document & { fonts?: FontFaceSet }).fonts;
  if (fonts?.ready) fonts.ready.then(() => go(150), () => go(400));
  else go(400);
}
