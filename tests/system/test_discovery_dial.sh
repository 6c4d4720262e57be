#!/usr/bin/env bash
# Two copies of the program on two computers of one private network segment (network
# namespaces made here): they find each other by discovery and dial each other because each
# trusts the other; after one of them is stopped, a stand-in that answers discovery but
# refuses sessions makes the other back off; started again, the stopped one is back. What
# each program holds is read from its diagnostics server's rig verbs.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
ANNOUNCE="${QM_BINARY_DIR:?QM_BINARY_DIR must name the build tree}/tools/qm-announce"
NETNS="$SRC/scripts/netns"

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
[ -x "$ANNOUNCE" ] || { echo "FAIL: qm-announce not built at $ANNOUNCE"; exit 1; }
command -v curl >/dev/null || { echo "SKIP: curl is missing (scripts/install-deps)"; exit 77; }

GROUP="qmdial$$"
WORK=$(mktemp -d /tmp/qm-dial-test-XXXXXX)
failures=0
cleanup() {
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
NS_A="$GROUP-1"  # 10.231.0.1
NS_B="$GROUP-2"  # 10.231.0.2

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

. "$SRC/tests/system/program_log.sh"

# A settings folder with its identity; prints the device UUID and the public key.
make_folder() {
  local dir=$1 name=$2
  mkdir -p -m 0700 "$dir"
  QUILLOMARE_CONFIG_DIR="$dir" QUILLOMARE_NO_INSTALL=1 "$EXE" --print-identity >"$dir.identity" 2>/dev/null ||
    { echo "FAIL: --print-identity failed"; exit 1; }
  printf 'device_name = "%s"\nauto_connect = true\ndiag_port = %s\n' "$name" "$DIAG_PORT" >"$dir/config.toml"
}
uuid_of() { awk '/^uuid:/ {print $2}' "$1.identity"; }
key_of() { sed -n 2p "$1/identity.key"; }
trust() {  # trust DIR PEER_DIR PEER_NAME
  printf '[devices.%s]\nname = "%s"\npublic_key = "%s"\nadded_at_ms = 1\n' \
    "$(uuid_of "$2")" "$3" "$(key_of "$2")" >"$1/trusted_devices.toml"
}

DIAG_PORT=41499
A="$WORK/alpha"
B="$WORK/beta"
make_folder "$A" Alpha
make_folder "$B" Beta
trust "$A" "$B" Beta
trust "$B" "$A" Alpha
UA=$(uuid_of "$A")
UB=$(uuid_of "$B")

start() {  # start NS DIR NAME: the program in its namespace; its pid goes to $pid
  ip netns exec "$1" env QUILLOMARE_CONFIG_DIR="$2" QUILLOMARE_NO_INSTALL=1 QUILLOMARE_LOG=debug QUILLOMARE_DIAG_VERBS=1 \
    "$EXE" >>"$WORK/$3.out" 2>&1 &
  pid=$!
}
# The device list of the program in namespace NS, as its rig verb gives it.
rig_devices() { ip netns exec "$1" curl -s --max-time 8 "http://127.0.0.1:$DIAG_PORT/rig/devices"; }
# wait_device NS REGEX SECONDS: until a line of that list matches
wait_device() {
  local i
  for i in $(seq 1 $(($3 * 5))); do
    rig_devices "$1" | grep -qE -- "$2" && return 0
    sleep 0.2
  done
  return 1
}

start "$NS_A" "$A" alpha; pa=$pid
start "$NS_B" "$B" beta; pb=$pid

# ---- they find each other and connect ------------------------------------------------------
if wait_log "$A" "device heard uuid=$UB ip=10\.231\.0\.2 via=" 20; then pass "Alpha hears Beta"
else fail "Alpha never heard Beta"; fi
if wait_log "$B" "device heard uuid=$UA ip=10\.231\.0\.1 via=" 20; then pass "Beta hears Alpha"
else fail "Beta never heard Alpha"; fi
if wait_log "$A" "auto-connecting to trusted device uuid=$UB intent=auto" 5 ||
   wait_log "$B" "auto-connecting to trusted device uuid=$UA intent=auto" 5; then
  pass "the trusted device is dialled automatically"
else fail "no automatic dial"; fi
if wait_log "$A" "session established \(trusted\) peer=$UB" 20 &&
   wait_log "$B" "session established \(trusted\) peer=$UA" 20 &&
   wait_device "$NS_A" "^$UB Beta state=Connected trusted=true session=true" 10 &&
   wait_device "$NS_B" "^$UA Alpha state=Connected trusted=true session=true" 10; then
  pass "both ends hold a trusted session"
else fail "no trusted session on both ends"; fi

# ---- Beta stops without a goodbye; something at its address answers discovery only --------
# (after the session's first 5 s, so that its end is a loss and not a failed dial)
sleep 6
kill -KILL "$pb"
wait "$pb" 2>/dev/null
if wait_log "$A" "session closed uuid=$UB graceful=false died_at_birth=false reconnect=true" 30; then
  pass "Alpha sees the session end and expects to reconnect"
else fail "Alpha did not see the session end"; fi

# Announcements with Beta's UUID and a session port where nothing listens, every second.
ip netns exec "$NS_B" "$ANNOUNCE" --uuid "$UB" --name Beta --port 9 --to 10.231.0.255 \
  --count 30 --interval-ms 1000 &
announcer=$!
if wait_log "$A" "auto-connecting to trusted device uuid=$UB intent=recover" 10; then
  pass "Alpha redials the lost device with the recover intent"
else fail "Alpha did not redial"; fi
if wait_log "$A" "dial failed — automatic reconnect backs off uuid=$UB failures=1 retry_in_secs=5" 15; then
  pass "the failed redial backs off 5 s"
else fail "no back-off after the first failed redial"; fi
if wait_log "$A" "dial failed — automatic reconnect backs off uuid=$UB failures=2 retry_in_secs=15" 15; then
  pass "the next failure backs off 15 s"
else fail "no second back-off step"; fi
# Heard every second, but dialled only when the back-off allows: the third try comes 15 s
# after the second failure, not at the next announcement.
redial="auto-connecting to trusted device uuid=$UB intent=recover"
for i in $(seq 1 500); do [ "$(count_log "$A" "$redial")" -ge 3 ] && break; sleep 0.05; done
line_secs() { date -d "${1%% *}" +%s.%N; }
second_failure=$(grep -hE "dial failed — automatic reconnect backs off uuid=$UB failures=2" "$A"/logs/quillomare.log.* | head -1)
third_dial=$(grep -hE "$redial" "$A"/logs/quillomare.log.* | sed -n 3p)
if [ -n "$second_failure" ] && [ -n "$third_dial" ] &&
   awk -v a="$(line_secs "$second_failure")" -v b="$(line_secs "$third_dial")" 'BEGIN { exit !(b - a >= 14.9) }'; then
  pass "heard every second, dialled again only after the 15 s back-off"
else fail "the third dial did not wait out the back-off: ${third_dial:-none}"; fi
kill "$announcer" 2>/dev/null
wait "$announcer" 2>/dev/null

# ---- Beta is back ---------------------------------------------------------------------------
start "$NS_B" "$B" beta2; pb=$pid
if wait_device "$NS_A" "^$UB Beta state=Connected trusted=true session=true" 30; then
  pass "Beta, started again, is connected again"
else fail "Beta did not connect again: $(rig_devices "$NS_A")"; fi

kill -TERM "$pa" "$pb" 2>/dev/null
wait "$pa" "$pb" 2>/dev/null

if [ "$failures" -ne 0 ]; then
  for n in alpha beta beta2; do echo "--- $n"; tail -20 "$WORK/$n.out" 2>/dev/null; done
  echo "--- Alpha's log"; grep -hE "lifecycle|dial_guard|session|events" "$A"/logs/quillomare.log.* | tail -40
  exit 1
fi
echo "all passed"
