#!/usr/bin/env bash
# The web bridge's file list against a drop folder of 18,000 files: 48 listings, six at a time
# (as many as one address may hold open) as a hostile LAN host would ask for them, cost the server memory while they are written and
# leave it about where it was afterwards, and every reply is the whole list.
set -uo pipefail

BIN=${QM_BINARY_DIR:?QM_BINARY_DIR must name the build tree}
BRIDGE="$BIN/tools/qm-bridge"
[ -x "$BRIDGE" ] || { echo "SKIP: no qm-bridge in $BIN/tools"; exit 77; }

WORK=$(mktemp -d /tmp/qm-listmem-XXXXXX)
bridge=""
cleanup() {
  [ -n "$bridge" ] && kill -TERM "$bridge" 2>/dev/null && wait "$bridge" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir "$WORK/drop"
"$BRIDGE" --dir "$WORK/drop" >"$WORK/out" 2>"$WORK/err" &
bridge=$!

python3 - "$WORK" "$bridge" <<'PY'
import json, os, socket, sys, threading, time

work, pid = sys.argv[1], sys.argv[2]
drop = os.path.join(work, "drop")
for n in range(18_000):
    open(os.path.join(drop, f"upload-{n:05d}-{'x' * 24}.bin"), "wb").close()

deadline = time.time() + 20
first = ""
while time.time() < deadline and not first.endswith("\n"):
    with open(os.path.join(work, "out")) as f:
        first = f.readline()
    time.sleep(0.05)
hello = json.loads(first)
host = hello["url"][len("http://"):].rstrip("/")
ip, port = host.split(":")
pin = hello["pin"]
failures = 0

def check(ok, what):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1

def rss_kib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

def listing():
    s = socket.create_connection((ip, int(port)), timeout=60)
    s.sendall(f"GET /api/list HTTP/1.1\r\nHost: {host}\r\nX-Pin: {pin}\r\n\r\n".encode())
    data = b""
    while True:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        data += chunk
    s.close()
    head, body = data.split(b"\r\n\r\n", 1)
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    reply = json.loads(body)
    if "files" not in reply:  # say what came instead, then count it as an empty listing
        print("a reply without a listing: " + head.split(b"\r\n")[0].decode() + " " + body[:300].decode(errors="replace"))
        reply = {"files": []}
    return length == len(body), reply

ok, first_list = listing()  # the first walk warms the server's caches
check(ok and len(first_list["files"]) == 18_000, "a listing holds every file")
before = rss_kib()
replies = []
def wave():
    replies.append(listing())
for _ in range(8):
    # Each wave starts as the last one's replies end, as a browser's next requests would.
    threads = [threading.Thread(target=wave) for _ in range(6)]
    for t in threads: t.start()
    for t in threads: t.join()
check(len(replies) == 48 and all(ok and len(j["files"]) == 18_000 for ok, j in replies),
      "all 48 replies carry the whole list with its length")
# Every reply has been read to its end: what the server holds now is what it keeps.
after = rss_kib()
print(f"figure: resident memory {before / 1024:.1f} MiB before, {after / 1024:.1f} MiB after 48 listings "
      f"of 18,000 files (+{(after - before) / 1024:.1f} MiB)")
# The listings remembered for downloads are bounded; the rest goes back.
check(after - before < 64 * 1024, "memory after the listings stays within 64 MiB of before")
sys.exit(1 if failures else 0)
PY
