// Chromium in one network namespace against the real program in another, with the PIN the
// program shows: the right PIN opens the page, a name that tries to be markup in the drop
// folder is listed as text, a 50 MiB file and a folder dropped on the page land in the drop
// folder byte for byte, and a text is sent; the caller then reads that computer's clipboard.
//   node page_on_program.mjs http://<address>:<port>/ <PIN> <drop folder> <text>

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assertNoMarkup, dropBigFileAndFolder, enterPin, launch, MARKUP_NAME, until, watchDialogs } from "./bridge.mjs";

const [url, pin, dropDir, text] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), "qm-web-src-"));
const browser = await launch();
try {
  writeFileSync(join(dropDir, MARKUP_NAME), "x");
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const dialogs = watchDialogs(page);
  await page.goto(url);
  await enterPin(page, pin);
  await until(async () => await page.isVisible("#main-view"), "the page past the PIN");
  assert.equal(await page.isVisible("#pin-card"), false);
  console.log("ok: the right PIN opens the page");

  await until(async () => (await page.locator("#files .f .nm").allTextContents()).includes(MARKUP_NAME), "the list");
  await assertNoMarkup(page, dialogs);
  console.log("ok: " + MARKUP_NAME + " is listed as text and no dialog opened");

  const names = await dropBigFileAndFolder(page, scratch, dropDir);
  console.log("ok: dropped " + names.join(", ") + " landed byte for byte, with progress");

  await page.fill("#text", text);
  await page.click("#send-text");
  await until(async () => (await page.textContent("#send-text")) === "Sent ✓", "Sent ✓");
  assert.deepEqual(dialogs, []);
  console.log("ok: the page sent the text");
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
