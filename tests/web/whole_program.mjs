// Chromium in one network namespace against the real program's bridge in another: the page
// arrives with its fixed headers, and six wrong PINs end in the lockout message.
//   node whole_program.mjs http://<address>:<port>/

import assert from "node:assert/strict";
import { enterPin, launch, until } from "./bridge.mjs";

const url = process.argv[2];
const browser = await launch();
try {
  const first = await browser.newPage();
  const reply = await first.goto(url);
  assert.equal(reply.status(), 200);
  const h = reply.headers();
  assert.equal(h["content-type"], "text/html; charset=utf-8");
  assert.equal(h["connection"], "close");
  assert.equal(h["cache-control"], "no-store");
  assert.equal(h["x-content-type-options"], "nosniff");
  assert.equal(await first.title(), "Quillomare");
  console.log("ok: the page came with its fixed headers");

  // The PIN is drawn at start and this test cannot see it. 000000 answered "Wrong PIN" is wrong
  // for good; if it opened the page instead, any other PIN is wrong, tried on a fresh page.
  let page = first, wrong = "000000";
  for (let i = 1; i <= 6; i++) {
    await page.evaluate(() => { document.getElementById("pin-msg").textContent = ""; });
    await page.fill("#pin", "");
    await enterPin(page, wrong);
    const answer = await until(async () => (await page.isVisible("#main-view")) ? "opened"
      : await page.textContent("#pin-msg"), "an answer to PIN " + i);
    if (answer === "opened") {
      assert.equal(i, 1, "a PIN answered wrong opened the page later");
      wrong = "111111";
      page = await (await browser.newContext()).newPage();
      await page.goto(url);
      i = 0;
    }
  }
  const text = await page.textContent("#pin-msg");
  assert.match(text, /^Too many attempts — wait ([1-9]|[1-5][0-9]|60) s$/);
  console.log("ok: " + text);
} finally {
  await browser.close();
}
