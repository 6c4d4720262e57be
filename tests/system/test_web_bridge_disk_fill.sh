#!/usr/bin/env bash
# The web bridge on a small volume of its own (a tmpfs of fixed size in a private mount
# namespace): uploads that declare the whole usable space and then send next to nothing must
# not eat into the gigabyte kept free, however many run at once, and a file that really
# landed counts against the next upload.
set -uo pipefail

BIN=${QM_BINARY_DIR:?QM_BINARY_DIR must name the build tree}
BRIDGE="$BIN/tools/qm-bridge"
[ -x "$BRIDGE" ] || { echo "SKIP: no qm-bridge in $BIN/tools"; exit 77; }
[ "$(id -u)" = 0 ] && command -v unshare >/dev/null || { echo "SKIP: needs root for a mount namespace"; exit 77; }

WORK=$(mktemp -d /tmp/qm-diskfill-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Everything runs inside the namespace, so the tmpfs goes with it however the test ends.
unshare -m --propagation private bash -s "$BRIDGE" "$WORK" <<'INNER'
set -uo pipefail
BRIDGE=$1 WORK=$2
mkdir -p "$WORK/vol"
# 1,300 MiB: about 276 MiB above the 1 GiB reserve.
mount -t tmpfs -o size=1300m,mode=0700 qm-diskfill "$WORK/vol" || { echo "SKIP: cannot mount a tmpfs"; exit 77; }
mkdir "$WORK/vol/drop"
"$BRIDGE" --dir "$WORK/vol/drop" >"$WORK/out" 2>"$WORK/err" &
bridge=$!
trap 'kill -TERM $bridge 2>/dev/null; wait $bridge 2>/dev/null; umount "$WORK/vol"' EXIT
python3 - "$WORK" <<'PY'
import json, os, socket, sys, time

work = sys.argv[1]
vol = os.path.join(work, "vol")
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
GIB = 1 << 30
failures = 0

def check(ok, what):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1

def free_bytes():
    st = os.statvfs(vol)
    return st.f_bavail * st.f_frsize

def head(method, path, headers=""):
    return (f"{method} {path} HTTP/1.1\r\nHost: {host}\r\nX-Pin: {pin}\r\n{headers}\r\n").encode()

def read_reply(s, timeout=30):
    s.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    text = data.decode(errors="replace")
    status = int(text.split(" ")[1]) if text.startswith("HTTP/1.1 ") else 0
    return status, text.split("\r\n\r\n", 1)[-1]

def usable():
    s = socket.create_connection((ip, int(port)))
    s.sendall(head("GET", "/api/space"))
    status, body = read_reply(s)
    s.close()
    return json.loads(body)["usable"]

# 1. Fifteen uploads at once, each declaring everything the page says may be sent, each
#    sending three bytes and then holding on.
declared = usable()
check(declared > 200 << 20, f"the volume has room above the reserve ({declared} bytes usable)")
held, refused = [], 0
for n in range(15):
    s = socket.create_connection((ip, int(port)))
    s.sendall(head("POST", "/api/upload", f"X-Name: big{n}.bin\r\nContent-Length: {declared}\r\n") + b"abc")
    s.settimeout(0.5)
    try:
        reply = s.recv(4096)
    except socket.timeout:
        reply = b""
    if reply.startswith(b"HTTP/1.1 413"):
        refused += 1
        s.close()
    else:
        s.settimeout(None)
        held.append(s)
# Measured once the server holds each open upload's three bytes in its staging file.
staging = os.path.join(vol, "drop", ".webtmp")
def staged_sizes():
    try:
        return [os.stat(os.path.join(staging, f)).st_size for f in os.listdir(staging)]
    except FileNotFoundError:
        return []
deadline = time.time() + 30
while time.time() < deadline and staged_sizes() != [3] * len(held):
    time.sleep(0.05)
check(staged_sizes() == [3] * len(held), "each open upload has its bytes staged")
left = free_bytes()
print(f"figure: free space with 15 declared uploads open: {left} bytes ({left / (1 << 20):.1f} MiB), "
      f"{len(held)} held open, {refused} refused")
check(left >= GIB - (16 << 20), "the reserve stays free while they hold on")
check(len(held) <= 1 and refused >= 14, "the declared size of an open upload counts against the others")
for s in held:
    s.close()

# The held uploads fail; their staging files go and the space comes back.
deadline = time.time() + 30
while time.time() < deadline and os.listdir(os.path.join(vol, "drop", ".webtmp")):
    time.sleep(0.05)
check(not os.listdir(os.path.join(vol, "drop", ".webtmp")), "nothing is left in the staging folder")

# 2. A file that really lands takes its space: a second one as large no longer fits.
size = usable() * 6 // 10
# The held uploads' claims on the space go a moment after their staging files, when the
# server has finished with them: until then the first upload may be refused at once.
claims_gone = time.time() + 30
for n, want in ((1, 200), (2, 413)):
    while True:
        s = socket.create_connection((ip, int(port)))
        s.sendall(head("POST", "/api/upload", f"X-Name: real{n}.bin\r\nContent-Length: {size}\r\n"))
        s.settimeout(0.5)
        status = 0
        try:
            early = s.recv(4096)
            if early.startswith(b"HTTP/1.1 "):
                status = int(early.split(b" ")[1])
        except socket.timeout:
            pass
        if n == 1 and status == 413 and time.time() < claims_gone:
            s.close()
            time.sleep(0.1)
            continue
        break
    if not status:
        block = b"x" * (1 << 20)
        sent = 0
        s.settimeout(30)
        while sent < size:
            k = min(len(block), size - sent)
            s.sendall(block[:k])
            sent += k
        status, _ = read_reply(s)
    s.close()
    check(status == want, f"upload {n} of {size} bytes answers {want} (got {status})")
left = free_bytes()
print(f"figure: free space after one landed upload of 60 % and a refused second: {left} bytes")
check(left >= GIB - (16 << 20), "the reserve stays free after real uploads")
sys.exit(1 if failures else 0)
PY
INNER
