// Headless Chromium opens a page of another origin that points images at the program's
// diagnostics port; the script ends once the browser has had an answer for each of them.
//   node diag_cross_site.mjs http://127.0.0.1:<page port>/page.html <count>

import { launch } from "./bridge.mjs";

const [url, count] = process.argv.slice(2);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction((n) => window.settled >= n, Number(count), { timeout: 20000 });
  console.log("ok: the browser requested the page's " + count + " images and had answers");
} finally {
  await browser.close();
}
