// Chromium in one network namespace against the real program's bridge in another: the page
// arrives with its fixed headers, and six wrong PINs end in the lockout message.
//   node whole_program.mjs http://<address>:<port>/

import assert from "node:assert/strict";
import { enterPin, launch, until } from "./bridge.mjs";

const url = process.argv[2];
const browser = await launch();
try {
  const page = await browser.newPage();
  const reply = await page.goto(url);
  assert.equal(reply.status(), 200);
  const h = reply.headers();
  assert.equal(h["content-type"], "text/html; charset=utf-8");
  assert.equal(h["connection"], "close");
  assert.equal(h["cache-control"], "no-store");
  assert.equal(h["x-content-type-options"], "nosniff");
  assert.equal(await page.title(), "Quillomare");
  console.log("ok: the page came with its fixed headers");

  for (let i = 1; i <= 6; i++) {
    await page.evaluate(() => { document.getElementById("pin-msg").textContent = ""; });
    await page.fill("#pin", "");
    await enterPin(page, i % 2 ? "000000" : "999999");  // at most one of them is right: 1 in 10^6 twice
    await until(async () => (await page.textContent("#pin-msg")) !== "", "an answer to PIN " + i);
  }
  const text = await page.textContent("#pin-msg");
  assert.match(text, /^Too many attempts — wait ([1-9]|[1-5][0-9]|60) s$/);
  console.log("ok: " + text);
} finally {
  await browser.close();
}
