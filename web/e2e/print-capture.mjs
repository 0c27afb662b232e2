// Printed documents in the browser tests: the print service's frame turned
// into a PDF file and a picture of it under the screenshots folder.
import { join } from 'node:path';
import { screensDir } from './bench.mjs';

// The HTML the print service wrote into its frame, as a PDF file.
export async function printedPdf(context, page, server, name) {
  const html = await page.waitForFunction(() => {
    const f = document.querySelector('iframe[aria-hidden="true"]');
    const body = f?.contentDocument?.body;
    return body && body.innerHTML.length > 0 ? f.contentDocument.documentElement.outerHTML : null;
  });
  const doc = await html.jsonValue();
  const pdfPage = await context.newPage();
  await pdfPage.goto(server.url + 'api/ping');
  await pdfPage.setContent(doc, { waitUntil: 'load' });
  await pdfPage.evaluate(() => document.fonts.ready);
  const path = join(screensDir, `${name}.pdf`);
  // A4 takes its page rule; a receipt roll is one page as long as the text.
  const a4 = /size:A4/.test(doc);
  const height = await pdfPage.evaluate(() => Math.ceil(document.documentElement.scrollHeight));
  await pdfPage.pdf(a4 ? { path, preferCSSPageSize: true } : { path, width: '80mm', height: `${height + 40}px` });
  await pdfPage.screenshot({ path: join(screensDir, `${name}-print.png`), fullPage: true });
  await pdfPage.close();
  return { doc, path };
}
