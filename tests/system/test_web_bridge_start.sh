#!/usr/bin/env bash
# The program on a computer of a private network segment (a network namespace made here) with
# the web bridge switched on in its settings: it listens on the segment's address, refuses a
# request without the PIN, and never writes its PIN to the log.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
NETNS="$SRC/scripts/netns"

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi

GROUP="qmweb$$"
WORK=$(mktemp -d /tmp/qm-web-test-XXXXXX)
failures=0
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 1 || { echo "FAIL: cannot create the test network"; exit 1; }
NS="$GROUP-1"  # 10.231.0.1

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

. "$SRC/tests/system/program_log.sh"

DIR="$WORK/config"
mkdir -p -m 0700 "$DIR" "$WORK/drop/.webtmp"
echo partial >"$WORK/drop/.webtmp/leftover"
printf 'device_name = "Bridge"\nweb_bridge = true\n' >"$DIR/config.toml"

ip netns exec "$NS" env QUILLOMARE_CONFIG_DIR="$DIR" QUILLOMARE_DROP_DIR="$WORK/drop" QUILLOMARE_NO_INSTALL=1 \
  QUILLOMARE_LOG=debug "$EXE" >>"$WORK/out" 2>&1 &
pid=$!

if wait_log "$DIR" "web bridge listening url=http://10\.231\.0\.1:41418/" 20; then
  pass "the bridge listens on the namespace's address"
else fail "no listening line for http://10.231.0.1:41418/"; fi
if wait_log "$DIR" "web bridge address checked for a VPN tunnel ip=10\.231\.0\.1 vpn=false" 5; then
  pass "the address was checked for a tunnel"
else fail "no VPN check line"; fi
[ -e "$WORK/drop/.webtmp" ] && fail "the staging folder survived the start" || pass "the staging folder was wiped"

# A raw request without the PIN, from inside the namespace.
reply=$(ip netns exec "$NS" python3 - <<'PY'
import socket
s = socket.create_connection(("10.231.0.1", 41418), timeout=5)
s.sendall(b"GET /api/space HTTP/1.1\r\nHost: 10.231.0.1:41418\r\n\r\n")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.decode().split("\r\n")[0] + " " + data.decode().split("\r\n\r\n", 1)[-1])
PY
)
if [ "$reply" = 'HTTP/1.1 401 Unauthorized {"error":"wrong PIN"}' ]; then pass "a request without the PIN is refused"
else fail "unexpected reply: $reply"; fi

# No six-digit number follows "pin" anywhere in the log.
if grep -hiE "pin[^a-z]{0,3}[0-9]{6}" "$DIR"/logs/quillomare.log.* >/dev/null 2>&1; then fail "the log holds a PIN"
else pass "no PIN in the log"; fi

kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
if log_has "$DIR" "web bridge stopped aborted=0"; then pass "the bridge stops with the program"
else fail "no stop line"; fi

if [ "$failures" -ne 0 ]; then
  echo "--- output"; tail -20 "$WORK/out"
  echo "--- log"; grep -hE "bridge" "$DIR"/logs/quillomare.log.* | tail -20
  exit 1
fi
echo "all passed"
