#!/usr/bin/env bash
# Two copies of the program on a private network segment (network namespaces made here) that
# trust each other, and a hostile host with a whole /16 of addresses that holds 20 connections
# to each one's session port, one byte sent on each and then nothing, opened again as they are
# dropped. Beta, started afresh for each of four tries, must get its trusted session with Alpha
# every time: a connection that has not sent its whole first handshake message gives its slot
# to a newcomer.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
NETNS="$SRC/scripts/netns"
TRIES=4

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi

GROUP="qmslow$$"
WORK=$(mktemp -d /tmp/qm-slow-handshakes-XXXXXX)
failures=0
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 3 && "$NETNS" anyip "$GROUP" 3 10.232.0.0/16 || { echo "FAIL: cannot create the test network"; exit 1; }
NS_A="$GROUP-1"  # 10.231.0.1
NS_B="$GROUP-2"  # 10.231.0.2
NS_H="$GROUP-3"  # the hostile host, speaking from 10.232.0.0/16

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
. "$SRC/tests/system/program_log.sh"

make_folder() {  # make_folder DIR NAME AUTO_CONNECT
  mkdir -p -m 0700 "$1"
  QUILLOMARE_CONFIG_DIR="$1" QUILLOMARE_NO_INSTALL=1 "$EXE" --print-identity >"$1.identity" 2>/dev/null ||
    { echo "FAIL: --print-identity failed"; exit 1; }
  printf 'device_name = "%s"\nauto_connect = %s\n' "$2" "$3" >"$1/config.toml"
}
uuid_of() { awk '/^uuid:/ {print $2}' "$1.identity"; }
key_of() { sed -n 2p "$1/identity.key"; }
trust() {  # trust DIR PEER_DIR PEER_NAME
  printf '[devices.%s]\nname = "%s"\npublic_key = "%s"\nadded_at_ms = 1\n' \
    "$(uuid_of "$2")" "$3" "$(key_of "$2")" >"$1/trusted_devices.toml"
}
start() {  # start NS DIR NAME: the program in its namespace; its pid goes to $pid
  ip netns exec "$1" env QUILLOMARE_CONFIG_DIR="$2" QUILLOMARE_NO_INSTALL=1 QUILLOMARE_LOG=debug "$EXE" >>"$WORK/$3.out" 2>&1 &
  pid=$!
  pids+=("$pid")
}

A="$WORK/alpha"
B="$WORK/beta"
make_folder "$A" Alpha true
make_folder "$B" Beta true
trust "$A" "$B" Beta
trust "$B" "$A" Alpha
UA=$(uuid_of "$A")

start "$NS_A" "$A" alpha; pa=$pid
wait_log "$A" "application core started .* listener_port=[0-9]+" 20 || { fail "Alpha did not start"; exit 1; }
PORT=$(grep -hoE "application core started .* listener_port=[0-9]+" "$A"/logs/quillomare.log.* | head -1 | sed 's/.*listener_port=//')

# The hostile host: 20 connections to each program's session port, one byte on each and then
# nothing; each dropped one is opened again at once, from the range's next address (so that no
# address reaches the per-address rate limit and the pressure never lets up).
ip netns exec "$NS_H" python3 - "$PORT" "$WORK/held" <<'PY' >"$WORK/hostile.out" 2>&1 &
import itertools, os, socket, sys, threading, time
port, held_file = int(sys.argv[1]), sys.argv[2]
held = [0]
lock = threading.Lock()
addresses = itertools.count(1)
def hold(target):
    while True:
        with lock:
            n = next(addresses) % 65000 + 256
        s = socket.socket()
        try:
            s.bind((f"10.232.{n >> 8}.{n & 255}", 0))
            s.settimeout(5)
            s.connect((target, port))
            s.sendall(b"\x00")
            s.settimeout(None)
            with lock:
                held[0] += 1
            try:
                s.recv(1)  # until the listener drops it
            finally:
                with lock:
                    held[0] -= 1
        except OSError:
            time.sleep(0.05)  # the program is not listening (yet)
        finally:
            s.close()
for target in ("10.231.0.1", "10.231.0.2"):
    for _ in range(20):
        threading.Thread(target=hold, args=(target,), daemon=True).start()
while True:
    with open(held_file + ".tmp", "w") as f:
        f.write(str(held[0]))
    os.replace(held_file + ".tmp", held_file)
    time.sleep(0.1)
PY
pids+=("$!")
for i in $(seq 1 200); do [ "$(cat "$WORK/held" 2>/dev/null || echo 0)" -ge 8 ] && break; sleep 0.05; done
pass "the hostile host holds $(cat "$WORK/held" 2>/dev/null || echo 0) connections to the session ports"

ok=0
UB=$(uuid_of "$B")
for try in $(seq 1 $TRIES); do
  sessions=$(count_log "$B" "session established \(trusted\) peer=$UA")
  start "$NS_B" "$B" "beta$try"; pb=$pid
  # Either end may dial; a try gives them 15 s, time for a dial and its first retry.
  outcome="Beta was kept out for 15 s"
  for i in $(seq 1 300); do
    if [ "$(count_log "$B" "session established \(trusted\) peer=$UA")" -gt "$sessions" ]; then
      outcome="the trusted session came up"; ok=$((ok + 1)); break
    fi
    sleep 0.05
  done
  echo "try $try: $outcome"
  kill -TERM "$pb" 2>/dev/null
  wait "$pb" 2>/dev/null
done
echo "figure: the trusted peer got in on $ok of $TRIES tries while a hostile host held 20 connections on each session port"
[ "$ok" -eq "$TRIES" ] && pass "Beta got its trusted session on every try" || fail "Beta was kept out on $((TRIES - ok)) of $TRIES tries"

kill -TERM "$pa" 2>/dev/null
wait "$pa" 2>/dev/null
if [ "$failures" -ne 0 ]; then
  echo "--- Alpha's log"; grep -hE "handshake|session" "$A"/logs/quillomare.log.* | tail -20
  echo "--- Beta's log"; grep -hE "dial|session" "$B"/logs/quillomare.log.* | tail -20
  exit 1
fi
echo "all passed"
