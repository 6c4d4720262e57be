// Chromium in one network namespace sends a text from the page to the real program in
// another, with the PIN the program shows; the caller then reads that computer's clipboard.
//   node text_to_clipboard.mjs http://<address>:<port>/ <PIN> <text>

import { enterPin, launch, until } from "./bridge.mjs";

const [url, pin, text] = process.argv.slice(2);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.goto(url);
  await enterPin(page, pin);
  await until(async () => await page.isVisible("#text-card"), "the page past the PIN");
  await page.fill("#text", text);
  await page.click("#send-text");
  await until(async () => (await page.textContent("#send-text")) === "Sent ✓", "Sent ✓");
  console.log("ok: the page sent the text");
} finally {
  await browser.close();
}
