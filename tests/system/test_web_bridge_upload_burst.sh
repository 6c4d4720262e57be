#!/usr/bin/env bash
# The real program with its window and web bridge in a network namespace, a hostile host in
# another that knows the PIN: thousands of empty uploads as fast as the bridge takes them.
# Each lands, and the program's memory afterwards stays near where it was: the window keeps
# a few cards and no more, and the UI thread keeps up with the core instead of falling behind
# and holding what it has not applied yet. QM_UPLOADS sets the count (6,000 by default).
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
NETNS="$SRC/scripts/netns"
XVFB="$SRC/scripts/xvfb"
UPLOADS=${QM_UPLOADS:-6000}

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
for tool in Xvfb xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }

GROUP="qmwbu$$"
WORK=$(mktemp -d /tmp/qm-web-burst-XXXXXX)
failures=0
XPID=""
pid=""
cleanup() {
  [ -s "$WORK/qm.pid" ] && kill -KILL "$(cat "$WORK/qm.pid")" 2>/dev/null
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$XPID" ] && "$XVFB" stop "$XPID"
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
NS="$GROUP-1"  # 10.231.0.1: the program; $GROUP-2 the hostile host
started=$(ip netns exec "$NS" "$XVFB" start 1280x800x24) || { echo "SKIP: Xvfb did not start"; exit 77; }
D=${started%% *} XPID=${started#* }

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$SRC/tests/system/program_log.sh"

DIR="$WORK/config"
mkdir -p -m 0700 "$DIR" "$WORK/drop" "$WORK/runtime"
printf 'device_name = "Bridge"\nweb_bridge = true\n' >"$DIR/config.toml"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
ip netns exec "$NS" env DISPLAY="$D" XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QUILLOMARE_CONFIG_DIR="$DIR" QUILLOMARE_DROP_DIR="$WORK/drop" \
  QUILLOMARE_NO_INSTALL=1 dbus-run-session -- bash -c \
  "\"$EXE\" >>\"$WORK/out\" 2>&1 & p=\$!; echo \$p >\"$WORK/qm.pid\"; /usr/bin/python3 \"$SRC/tests/system/read_bridge_pin.py\" 30 >\"$WORK/pin\"; wait \$p" \
  >>"$WORK/bus" 2>&1 &
pid=$!
wait_log "$DIR" "web bridge listening url=http://10\.231\.0\.1:41418/" 30 || fail "the bridge did not start"
for i in $(seq 1 1200); do [ -s "$WORK/pin" ] && break; sleep 0.05; done
PIN=$(cat "$WORK/pin" 2>/dev/null)
[[ "$PIN" =~ ^[0-9]{6}$ ]] || { fail "no PIN read off the window"; exit 1; }
QM=$(cat "$WORK/qm.pid")

ip netns exec "$GROUP-2" python3 - "$PIN" "$QM" "$UPLOADS" "$WORK/drop" <<'PY'
import os, socket, sys, threading, time

pin, qm, uploads, drop = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
host = "10.231.0.1:41418"
failures = 0

def check(ok, what):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1

def rss_mib():
    with open(f"/proc/{qm}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024

def ui_cpu_s():  # the UI thread is the process's first
    st = open(f"/proc/{qm}/task/{qm}/stat").read()
    f = st[st.rindex(")") + 2:].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")

def landed():
    return sum(1 for e in os.scandir(drop) if e.name.startswith("empty-"))

def upload(n):
    s = socket.create_connection(("10.231.0.1", 41418), timeout=60)
    s.sendall(f"POST /api/upload HTTP/1.1\r\nHost: {host}\r\nX-Pin: {pin}\r\nX-Name: empty-{n}.txt\r\n"
              f"Content-Length: 0\r\n\r\n".encode())
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return data[:12]

before, cpu_before = rss_mib(), ui_cpu_s()
counts = {"ok": 0, "busy": 0, "other": 0}
lock = threading.Lock()
def worker(k):
    # Four at a time: fewer than an address may hold, as a connection's slot is given back
    # a moment after its reply has gone out; a 503 for that is tried again.
    for n in range(k, uploads, 4):
        for attempt in range(50):
            status = upload(n)
            if status != b"HTTP/1.1 503":
                break
            with lock:
                counts["busy"] += 1
            time.sleep(0.01)
        with lock:
            counts["ok" if status == b"HTTP/1.1 200" else "other"] += 1
threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
started = time.time()
for t in threads: t.start()
peak = rss_mib()
while any(t.is_alive() for t in threads):
    peak = max(peak, rss_mib())
    time.sleep(0.2)
took = time.time() - started
check(counts["ok"] == uploads, f"every upload was accepted ({counts['ok']} of {uploads} in {took:.0f} s, "
      f"{counts['busy']} busy replies tried again)")
deadline = time.time() + 120
while time.time() < deadline and landed() < uploads:
    peak = max(peak, rss_mib())
    time.sleep(0.2)
check(landed() == uploads, f"all {uploads} files landed ({landed()})")
# Then the UI thread comes to rest: it has applied all it was sent and the last cards went.
settle = time.time() + 120
cpu = ui_cpu_s()
while time.time() < settle:
    time.sleep(5)
    peak = max(peak, rss_mib())
    now = ui_cpu_s()
    if now - cpu < 0.5:
        break
    cpu = now
after = rss_mib()
print(f"figure: resident memory {before:.1f} MiB before, {peak:.1f} MiB at most, {after:.1f} MiB after "
      f"{uploads} empty uploads; the UI thread worked {ui_cpu_s() - cpu_before:.1f} s")
# Fixed costs (a few cards, the toast, caches) and the allocator's slack, not a cost per upload:
# while the UI thread fell behind, 6,000 uploads left 240 MiB more behind.
check(after - before < 48, f"the program's memory stays within 48 MiB of before ({after - before:+.1f} MiB)")
sys.exit(1 if failures else 0)
PY
[ $? -eq 0 ] || failures=$((failures + 1))

kill -TERM "$QM" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
if [ "$failures" -ne 0 ]; then
  echo "--- output"; tail -20 "$WORK/out"
  exit 1
fi
echo "all passed"
