// The bridge's page in Chromium against the real server (qm-bridge) on loopback: PIN entry
// and lockout, drops of files and folders, the single and chunked uploads with a retry,
// text both ways, the file list, and names that try to be markup.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assertNoMarkup, dropBigFileAndFolder, enterPin, launch, loseChunks, MARKUP_NAME, recordRows, sha256,
  startBridge, until, watchDialogs } from "./bridge.mjs";

// A test that waits for the browser past this fails on its own instead of holding up the run.
const timeout = 120_000;
let browser;
const scratch = mkdtempSync(join(tmpdir(), "qm-web-src-"));

before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// With `clock` the page runs on Playwright's clock, which a test may pause.
async function openPage(bridge, viewport = { width: 1200, height: 800 }, { clock = false } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const dialogs = watchDialogs(page);
  const api = [], refused = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith("/api/")) api.push(r.method() + " " + u.pathname);
  });
  page.on("response", (r) => {
    if (r.status() === 401 || r.status() === 429) refused.push(new URL(r.url()).pathname);
  });
  await page.goto(bridge.url);
  return { context, page, dialogs, api, refused };
}

async function connected(bridge, viewport, options) {
  const s = await openPage(bridge, viewport, options);
  await enterPin(s.page, bridge.pin);
  await s.page.waitForSelector("#main-view:not(.hidden)");
  return s;
}

function wrongPin(bridge) {
  return bridge.pin === "000000" ? "111111" : "000000";
}

test("the PIN card checks the PIN, keeps it for the tab and forgets it for a new session", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const { context, page, api } = await openPage(bridge);
    assert.equal(await page.title(), "Quillomare");
    for (const typed of ["12345", "12a456"]) {
      await enterPin(page, typed);
      assert.equal(await page.textContent("#pin-msg"), "The PIN is 6 digits");
    }
    assert.deepEqual(api, [], "a malformed PIN is never sent");

    await enterPin(page, wrongPin(bridge));
    await until(async () => (await page.textContent("#pin-msg")) === "Wrong PIN", "Wrong PIN");
    assert.equal(await page.isVisible("#pin-card"), true);

    await page.click("#connect");  // the field still holds the wrong PIN
    await enterPin(page, bridge.pin);
    await page.waitForSelector("#main-view:not(.hidden)");
    assert.equal(await page.isVisible("#pin-card"), false);
    assert.equal(await page.textContent("#pin-msg"), "");

    await page.reload();
    await page.waitForSelector("#main-view:not(.hidden)", { timeout: 5000 });

    const fresh = await browser.newContext();
    const other = await fresh.newPage();
    await other.goto(bridge.url);
    assert.equal(await other.isVisible("#pin-card"), true);
    assert.equal(await other.isVisible("#main-view"), false);
    await fresh.close();
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("six wrong PINs show the lockout and its countdown", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const { context, page } = await openPage(bridge);
    for (let i = 1; i <= 5; i++) {
      await page.fill("#pin", "");
      await enterPin(page, wrongPin(bridge));
      await until(async () => (await page.textContent("#pin-msg")) === "Wrong PIN", "Wrong PIN " + i);
      await page.evaluate(() => { document.getElementById("pin-msg").textContent = ""; });
    }
    await enterPin(page, wrongPin(bridge));
    const text = await until(async () => {
      const t = await page.textContent("#pin-msg");
      return /^Too many attempts — wait \d+ s$/.test(t) ? t : null;
    }, "the lockout message");
    const seconds = Number(text.match(/(\d+)/)[1]);
    assert.ok(seconds >= 1 && seconds <= 60, text);
    await until(async () => (await page.textContent("#pin-msg")) !== text, "the countdown", 3000);
    const later = Number((await page.textContent("#pin-msg")).match(/(\d+)/)[1]);
    assert.ok(later < seconds, "the countdown moves");

    // The right PIN is refused while the address is locked.
    await page.fill("#pin", "");
    await enterPin(page, bridge.pin);
    await until(async () => /^Too many attempts/.test(await page.textContent("#pin-msg")), "still locked");
    assert.equal(await page.isVisible("#main-view"), false);
    assert.ok(bridge.events.some((e) => e.event === "PinLockout"));
    await context.close();
  } finally {
    await bridge.stop();
  }
});

// A page of another origin that the user happens to visit: it frames the bridge and points
// six pictures at its API, so the user's browser sends six requests without a PIN.
test("a foreign page can neither frame the bridge nor lock the user out", { timeout }, async () => {
  const bridge = await startBridge();
  const targets = ["api/list", "api/space", "api/text", "api/file/0?g=1", "api/list?x", "api/file/1?g=1"];
  const foreign = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>elsewhere</title>" +
      targets.map((t) => `<img src="${bridge.url}${t}" onerror="window.failed=(window.failed||0)+1">`).join("") +
      `<iframe src="${bridge.url}" onload="window.framed=true"></iframe>`);
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  try {
    const context = await browser.newContext();
    const visit = await context.newPage();
    const sent = [];
    visit.on("request", (r) => {
      if (r.url().startsWith(bridge.url + "api/")) sent.push(r.url().slice(bridge.url.length));
    });
    await visit.goto(`http://127.0.0.1:${foreign.address().port}/`);
    await until(() => visit.evaluate(() => window.failed === 6 && window.framed === true), "the pictures and the frame");
    assert.deepEqual(sent.sort(), [...targets].sort());
    const frame = visit.frames().find((f) => f !== visit.mainFrame());
    assert.equal((await frame.$("#pin")) !== null, false, "the bridge was drawn inside another page's frame");

    // The same browser, so the same address: the right PIN still opens the bridge.
    const page = await context.newPage();
    await page.goto(bridge.url);
    await enterPin(page, bridge.pin);
    await page.waitForSelector("#main-view:not(.hidden)");
    assert.equal(bridge.events.some((e) => e.event === "PinLockout"), false);
    await context.close();
  } finally {
    foreign.close();
    await bridge.stop();
  }
});

test("a 50 MiB file and a folder dropped on the page land byte for byte, with progress", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const { context, page, api } = await connected(bridge);
    await dropBigFileAndFolder(page, scratch, bridge.dir);

    // The big file first, in chunks (a retried chunk on a busy machine may add one), then the rest.
    // The browser's request events may trail the files on disk a little.
    await until(() => api.filter((r) => r === "POST /api/upload").length >= 3, "the request events");
    const uploads = api.filter((r) => r.startsWith("POST /api/upload"));
    const finish = uploads.indexOf("POST /api/upload/finish");
    assert.equal(uploads[0], "POST /api/upload/begin", JSON.stringify(uploads));
    assert.ok(uploads.slice(1, finish).every((r) => r === "POST /api/upload/chunk") && finish >= 5, JSON.stringify(uploads));
    assert.deepEqual(uploads.slice(finish + 1), ["POST /api/upload", "POST /api/upload", "POST /api/upload"]);
    assert.ok(bridge.events.some((e) => e.event === "FileReceived" && e.name === "big.bin" && e.size === 52428800));
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("16 MiB go in one request, one byte more in chunks", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const { context, page, api } = await connected(bridge);
    const exact = join(scratch, "exact.bin"), over = join(scratch, "over.bin");
    writeFileSync(exact, randomBytes(16 * 1024 * 1024));
    writeFileSync(over, randomBytes(16 * 1024 * 1024 + 1));
    await page.setInputFiles("#picker", [exact, over]);
    await until(() => ["exact.bin", "over.bin"].every((n) => readdirSync(bridge.dir).includes(n)), "both", 60000);
    assert.equal(sha256(join(bridge.dir, "exact.bin")), sha256(exact));
    assert.equal(sha256(join(bridge.dir, "over.bin")), sha256(over));
    // A retried chunk (a busy machine) may add requests, but the kinds and their order stay.
    await until(() => api.includes("POST /api/upload/finish"), "the request events");
    const uploads = api.filter((r) => r.startsWith("POST /api/upload"));
    const seen = JSON.stringify(uploads);
    assert.equal(uploads.filter((r) => r === "POST /api/upload").length, 1, seen);
    assert.equal(uploads[0], "POST /api/upload", seen);
    assert.equal(uploads[1], "POST /api/upload/begin", seen);
    assert.ok(uploads.filter((r) => r === "POST /api/upload/chunk").length >= 2, seen);
    assert.equal(uploads.at(-1), "POST /api/upload/finish", seen);
    assert.deepEqual(bridge.events.filter((e) => e.event === "UploadStarted"),
      [{ event: "UploadStarted", name: "exact.bin", size: 16777216 },
        { event: "UploadStarted", name: "over.bin", size: 16777217 }]);
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("a chunk lost on the way is sent again from the server's count", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const { context, page } = await connected(bridge, undefined, { clock: true });
    // The page's wait before the retry stands still until the line has been read: on a busy
    // machine one look at the page can take longer than the second the line would show.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 60000));
    const chunks = await loseChunks(page, [2]);
    const file = join(scratch, "retry.bin");
    writeFileSync(file, randomBytes(20 * 1024 * 1024));
    await page.setInputFiles("#picker", file);
    await until(async () => (await page.textContent(".up .st")) === "connection lost — retrying in 1 s (attempt 1)",
      "the retry line", 60000);
    assert.equal(await page.locator(".up").getAttribute("class"), "up bad", "the retry line is red");
    assert.equal(await chunks(), 2, "no retry before the wait is over");
    await page.clock.resume();
    await until(() => readdirSync(bridge.dir).includes("retry.bin"), "the retried file", 60000);
    assert.equal(sha256(join(bridge.dir, "retry.bin")), sha256(file));
    assert.equal(await chunks(), 3);
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("names from the server are text, never markup", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const names = [MARKUP_NAME, "<img src=x onerror=alert(2)>.png",
      "\"><svg onload=alert(3)>.md"];
    for (const n of names) writeFileSync(join(bridge.dir, n), "x");
    const { context, page, dialogs } = await connected(bridge);
    const shown = await page.locator("#files .f .nm").allTextContents();
    assert.deepEqual([...shown].sort(), [...names].sort());
    await assertNoMarkup(page, dialogs);

    // A file dropped with such a name: its row shows the whole name as text, and the computer
    // keeps what follows the last slash, cleaned.
    const rows = await recordRows(page);
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["dropped"], "<b onmouseover=alert(4)>bold</b>.txt"));
      document.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await until(async () => (await rows()).some(([n]) => n === "<b onmouseover=alert(4)>bold</b>.txt ✓"),
      "the dropped file's tick");
    await until(() => readdirSync(bridge.dir).includes("b_.txt"), "the dropped file as b_.txt");
    assert.equal(await page.evaluate(() => document.querySelectorAll("#uploads b").length), 0);
    assert.deepEqual(dialogs, []);
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("text goes to the computer and the copied text comes back", { timeout }, async () => {
  const bridge = await startBridge({ text: "copied on the computer ✓" });
  try {
    const { context, page } = await connected(bridge);
    const sent = "Grüße aus dem Browser\nzweite Zeile <b>not bold</b>";
    await page.fill("#text", sent);
    await page.click("#send-text");
    await until(async () => (await page.textContent("#send-text")) === "Sent ✓", "Sent ✓");
    await until(() => bridge.events.some((e) => e.event === "TextReceived"), "the event");
    assert.deepEqual(bridge.events.filter((e) => e.event === "TextReceived"), [{ event: "TextReceived", text: sent }]);
    await page.click("#fetch-text");
    await until(async () => (await page.inputValue("#text")) === "copied on the computer ✓", "the fetched text");
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("a long list is drawn a hundred rows at a time and searched", { timeout }, async () => {
  const bridge = await startBridge({ space: "5000000000,20000000000,3926258176" });
  try {
    for (let i = 0; i < 250; i++) writeFileSync(join(bridge.dir, "file-" + String(i).padStart(3, "0") + ".txt"), "x");
    writeFileSync(join(bridge.dir, "photo.HEIC"), "x");
    writeFileSync(join(bridge.dir, "zz-huge.png"), Buffer.alloc(25 * 1024 * 1024 + 1));
    const { context, page } = await connected(bridge);
    assert.equal(await page.locator("#files .f").count(), 100);
    assert.equal(await page.textContent("#more"), "Show more (152 remaining)");
    assert.equal(await page.textContent("#count"), "(252)");
    await page.click("#more");
    assert.equal(await page.locator("#files .f").count(), 200);
    await page.fill("#search", "FILE-1");
    await until(async () => (await page.textContent("#count")) === "(100 of 252)", "the match count");
    assert.equal(await page.textContent("#more"), "Show more (0 remaining)");
    assert.equal(await page.isVisible("#more"), false);
    await page.fill("#search", "heic");
    await until(async () => (await page.locator("#files .f").count()) === 1, "one match");
    assert.equal(await page.textContent("#files .f .pic"), "🖼️");
    await page.fill("#search", "huge");  // a picture too large for a thumbnail
    await until(async () => (await page.locator("#files .f").count()) === 1, "the huge picture");
    assert.equal(await page.locator("#files .f .pic img").count(), 0);
    assert.equal(await page.textContent("#files .f .pic"), "🖼️");
    await page.fill("#search", "nothing like it");
    await until(async () => (await page.textContent("#files")) === "No files match.", "no match");
    assert.equal(await page.textContent("#space-text"), "3.66 GB free of 18.63 GB on the computer");
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("a chunk that never gets through is tried ten times with growing waits", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.clock.install();
    await page.goto(bridge.url);
    await enterPin(page, bridge.pin);
    await page.waitForSelector("#main-view:not(.hidden)");
    // From here the page's time moves only when the test moves it: left to run, the waits
    // would also pass while the test looks at the page.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 60000));
    const chunks = await loseChunks(page, "all");
    const file = join(scratch, "never.bin");
    writeFileSync(file, randomBytes(16 * 1024 * 1024 + 10));
    await page.setInputFiles("#picker", file);
    const waits = [1, 2, 4, 8, 16, 30, 30, 30, 30];
    for (let i = 0; i < waits.length; i++) {
      const line = "connection lost — retrying in " + waits[i] + " s (attempt " + (i + 1) + ")";
      await until(async () => (await page.textContent(".up .st")) === line, line, 60000);
      await page.clock.runFor(waits[i] * 1000 - 1);
      assert.equal(await chunks(), i + 1, "no retry before the wait is over");
      await page.clock.runFor(1);
    }
    const gaveUp = "never.bin — gave up after 10 tries: connection failed";
    await until(async () => (await page.textContent(".up .nm")) === gaveUp, "the last word");
    assert.equal(await chunks(), 10);
    assert.equal(await page.textContent(".toast"), "never.bin: gave up after 10 tries: connection failed");
    await page.clock.runFor(6000);  // toasts go after 6 s
    assert.equal(await page.locator(".toast").count(), 0);
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("pasted files are sent unless the text box has the focus", { timeout }, async () => {
  const bridge = await startBridge();
  try {
    const { context, page } = await connected(bridge);
    const paste = () => page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["pasted picture"], "screenshot.png", { type: "image/png" }));
      const target = document.activeElement || document.body;
      target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await page.focus("#text");
    await paste();
    await page.waitForTimeout(300);
    assert.equal(await page.locator(".up").count(), 0, "a paste into the text box sends nothing");
    await page.evaluate(() => document.activeElement.blur());
    await paste();
    await until(() => readdirSync(bridge.dir).includes("screenshot.png"), "the pasted file");
    assert.equal(sha256(join(bridge.dir, "screenshot.png")), createHash("sha256").update("pasted picture").digest("hex"));
    await context.close();
  } finally {
    await bridge.stop();
  }
});

test("screenshots at two widths", { timeout }, async () => {
  const bridge = await startBridge({ space: "2000000000,64000000000,926258176" });
  try {
    writeFileSync(join(bridge.dir, "report.pdf"), randomBytes(1200000));
    writeFileSync(join(bridge.dir, "notes.txt"), "x");
    writeFileSync(join(bridge.dir, MARKUP_NAME), "x");
    const out = process.env.QM_SHOTS || join(tmpdir(), "qm-web-shots");
    mkdirSync(out, { recursive: true });
    for (const [w, h] of [[1200, 800], [400, 800]]) {
      const { context, page, refused } = await openPage(bridge, { width: w, height: h });
      await page.screenshot({ path: join(out, `pin-${w}.png`) });
      // A real picture for the thumbnail: the page's own heading.
      writeFileSync(join(bridge.dir, "holiday.png"), await page.screenshot({ clip: { x: 0, y: 0, width: 240, height: 70 } }));
      await enterPin(page, bridge.pin);
      await page.waitForSelector("#main-view:not(.hidden)");
      await page.waitForSelector("#space:not(.hidden)");
      // The picture is drawn from its download link, with the PIN in the query.
      await page.waitForFunction(() => [...document.querySelectorAll("#files img")]
        .some((i) => i.complete && i.naturalWidth === 240));
      assert.deepEqual(refused, [], "no request of a connected page is refused (each would count as a wrong PIN)");
      await page.screenshot({ path: join(out, `main-${w}.png`), fullPage: true });
      await context.close();
    }
  } finally {
    await bridge.stop();
  }
});
