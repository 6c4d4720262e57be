// Shared pieces of the browser tests: a qm-bridge process on loopback with a fresh drop
// folder, Chromium started the way these tests need it, and the drops and names that the
// tests against qm-bridge and against the real program both make.

import { spawn } from "node:child_process";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.QM_CHROMIUM || "/usr/bin/chromium";

// No traffic beyond the page under test: no updates, no sync, no prefetching. Renderers are
// started by the browser itself, not forked from a zygote: once the zygote is gone (killed
// on a machine short of memory) Chromium waits forever for a renderer it cannot start, and
// every newContext/newPage with it.
export const CHROMIUM_ARGS = [
  "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--disable-default-apps", "--no-default-browser-check",
  "--no-zygote",
];

export function launch() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

export function sha256(path) {
  return createHash("sha256").update(readFileSync(path)).digest("hex");
}

export async function until(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A running qm-bridge. `events` collects every JSON line it prints after the first.
export async function startBridge({ text = "", space } = {}) {
  const exe = process.env.QM_BRIDGE;
  if (!exe) throw new Error("QM_BRIDGE must name the qm-bridge tool");
  const dir = mkdtempSync(join(tmpdir(), "qm-web-drop-"));
  const args = ["--dir", dir, "--text", text];
  if (space) args.push("--space", space);
  const proc = spawn(exe, args, { stdio: ["ignore", "pipe", "inherit"] });
  const events = [];
  const lines = createInterface({ input: proc.stdout });
  const first = await new Promise((resolve, reject) => {
    proc.once("exit", (code) => reject(new Error("qm-bridge ended with " + code)));
    lines.once("line", (line) => resolve(JSON.parse(line)));
  });
  lines.on("line", (line) => events.push(JSON.parse(line)));
  // An end the test did not ask for is a fault of the bridge: say how it ended.
  let stopping = false;
  const ended = new Promise((resolve) => proc.once("exit", (code, signal) => resolve({ code, signal })));
  ended.then(({ code, signal }) => {
    if (!stopping) console.error(`qm-bridge ended on its own: code=${code} signal=${signal}`);
  });
  return {
    url: first.url,
    pin: first.pin,
    dir,
    events,
    async stop() {
      stopping = proc.exitCode === null && proc.signalCode === null;
      if (stopping) proc.kill("SIGTERM");
      const how = await ended;
      rmSync(dir, { recursive: true, force: true });
      if (!stopping) throw new Error(`qm-bridge had ended on its own: code=${how.code} signal=${how.signal}`);
    },
  };
}

export async function enterPin(page, pin) {
  await page.fill("#pin", pin);
  await page.press("#pin", "Enter");
}

// Every dialog the page opens, dismissed so that the page goes on.
export function watchDialogs(page) {
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  return dialogs;
}

// A name that runs script wherever it is taken as markup.
export const MARKUP_NAME = "<img src=x onerror=alert(1)>.txt";

// The listed names were drawn as text: no element came of them and no handler ran.
export async function assertNoMarkup(page, dialogs) {
  await page.waitForTimeout(500);  // time for a planted handler to fire
  assert.deepEqual(dialogs, []);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], #files script').length), 0);
}

// Drops real files and folders from the disk on `selector`, as a user dragging them would.
// Says whether the drop overlay showed while dragging.
export async function dropPaths(page, selector, paths) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  await cdp.send("Input.dispatchDragEvent", { type: "dragEnter", x, y, data });
  await cdp.send("Input.dispatchDragEvent", { type: "dragOver", x, y, data });
  const overlay = await page.isVisible("#overlay");
  await cdp.send("Input.dispatchDragEvent", { type: "drop", x, y, data });
  await cdp.detach();
  return overlay;
}

// Makes the page's chunk requests fail as a reset connection does (no answer, an error
// event): the n-th chunk request fails when `lost` lists n, or every one with "all"; the
// others go to the server. Done in the page: intercepting the requests in the browser hands
// each 16 MiB body to the test as text, which on a busy machine held the page up for more
// than a minute. Returns a reader of the number of chunk requests the page made.
export async function loseChunks(page, lost) {
  await page.evaluate((lost) => {
    const open = XMLHttpRequest.prototype.open, send = XMLHttpRequest.prototype.send;
    window.chunkRequests = 0;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      this.chunk = new URL(url, location.href).pathname === "/api/upload/chunk";
      return open.call(this, method, url, ...rest);
    };
    XMLHttpRequest.prototype.send = function (body) {
      if (!this.chunk) return send.call(this, body);
      window.chunkRequests += 1;
      if (lost !== "all" && !lost.includes(window.chunkRequests)) return send.call(this, body);
      // Not on a timer: the page's clock may be paused.
      queueMicrotask(() => this.dispatchEvent(new ProgressEvent("error")));
    };
  }, lost);
  return () => page.evaluate(() => window.chunkRequests);
}

// Every name and status the upload rows show from now on, recorded in the page: a fast
// upload's percentages may be gone, and a finished row goes after 4 s, before the test could
// look. Returns a reader of the [name, status] pairs seen.
export async function recordRows(page) {
  await page.evaluate(() => {
    window.rows = [];
    new MutationObserver(() => {
      for (const r of document.querySelectorAll(".up")) {
        window.rows.push([r.querySelector(".nm").textContent, r.querySelector(".st").textContent]);
      }
    }).observe(document.getElementById("uploads"), { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => window.rows);
}

// Drops a 50 MiB random file and a folder with a nested one (made in `scratch`) on the page
// and waits until each file is in `dropDir` byte for byte and the page showed a percentage
// and every row's tick.
export async function dropBigFileAndFolder(page, scratch, dropDir) {
  const big = join(scratch, "big.bin");
  writeFileSync(big, randomBytes(50 * 1024 * 1024));
  const album = join(scratch, "album");
  mkdirSync(join(album, "inner"), { recursive: true });
  writeFileSync(join(album, "a.txt"), "first file\n");
  writeFileSync(join(album, "b.jpg"), randomBytes(300000));
  writeFileSync(join(album, "inner", "c.md"), "# nested\n");

  const rows = await recordRows(page);
  const overlay = await dropPaths(page, "#drop", [big, album]);
  assert.equal(overlay, true, "the drop overlay shows while dragging");
  assert.equal(await page.isVisible("#overlay"), false);

  // The big file's own row counts up: a percentage short of 100 between its chunks.
  await until(async () => (await rows()).some(([n, st]) => n.startsWith("big.bin (") && /^[1-9]\d?%( |$)/.test(st)),
    "a percentage of big.bin");
  const want = { "big.bin": sha256(big), "a.txt": sha256(join(album, "a.txt")),
    "b.jpg": sha256(join(album, "b.jpg")), "c.md": sha256(join(album, "inner", "c.md")) };
  await until(() => Object.keys(want).every((n) => readdirSync(dropDir).includes(n)), "all files", 120000);
  for (const [name, hash] of Object.entries(want)) assert.equal(sha256(join(dropDir, name)), hash, name);
  const names = Object.keys(want);
  await until(async () => {
    const shown = (await rows()).map(([n]) => n);
    return names.every((n) => shown.includes(n + " ✓"));
  }, "the ticks");
  // The list is reloaded after each upload.
  await until(async () => (await page.locator("#files .f .nm").allTextContents()).includes("big.bin"), "list");
  return names;
}
