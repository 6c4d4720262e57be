// Shared pieces of the browser tests: a qm-bridge process on loopback with a fresh drop
// folder, and Chromium started the way these tests need it.

import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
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
