#!/usr/bin/env bash
# The rig verbs of the loopback diagnostics server drive two copies of the program on two
# computers of one private network segment (network namespaces made here) from nothing to a
# trusted session: neither trusts the other at the start, no window is touched, and every
# step is a request to one program's own loopback port. The report of one then names both,
# and Extend is started onto the other and stopped the same way.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
NETNS="$SRC/scripts/netns"
command -v curl >/dev/null || { echo "SKIP: curl is missing (scripts/install-deps)"; exit 77; }
if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi

GROUP="qmrig$$"
WORK=$(mktemp -d /tmp/qm-rig-test-XXXXXX)
PORT=41499
failures=0
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
NS_A="$GROUP-1"
NS_B="$GROUP-2"

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
. "$SRC/tests/system/program_log.sh"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

. "$SRC/tests/system/rig_pair.sh"
alpha_beta_folders

start "$NS_A" "$A" alpha QUILLOMARE_RIG_SETUP_DELAY_MS=3000
start "$NS_B" "$B" beta
if wait_log "$A" "diagnostics listener on http://127\.0\.0\.1:$PORT/dnd" 20 &&
   wait_log "$B" "diagnostics listener on http://127\.0\.0\.1:$PORT/dnd" 20; then
  pass "both programs listen on their loopback diagnostics port"
else fail "no diagnostics listener"; fi

# ---- discovered, then paired and connected through the verbs alone ---------------------------
if wait_rig "$NS_A" /rig/devices "^$UB Beta Laptop state=Discovered trusted=false session=false" 30; then
  pass "Alpha's rig lists Beta as discovered and untrusted"
else fail "Alpha never listed Beta: $(rig "$NS_A" /rig/devices)"; fi
answer=$(rig "$NS_A" "/rig/connect?beta%20lap")
if [ "$answer" = "connecting to $UB" ]; then pass "connect?beta%20lap dials Beta"
else fail "connect answered '$answer'"; fi
if wait_rig "$NS_B" /rig/devices "^$UA Alpha Desk .*pairing_pending=true" 20 &&
   wait_rig "$NS_A" /rig/devices "^$UB Beta Laptop .*pairing_pending=true" 20; then
  pass "each side holds the session for the user's answer"
else fail "no pending pairing: A: $(rig "$NS_A" /rig/devices) B: $(rig "$NS_B" /rig/devices)"; fi
a_answer=$(rig "$NS_B" "/rig/trust?ALPHA")
b_answer=$(rig "$NS_A" "/rig/trust?Beta")
if [ "$a_answer" = "trusted $UA" ] && [ "$b_answer" = "trusted $UB" ]; then pass "trust answers on both sides"
else fail "trust answered '$a_answer' and '$b_answer'"; fi
if wait_rig "$NS_A" /rig/devices "^$UB Beta Laptop state=Connected trusted=true session=true pairing_pending=false" 20 &&
   wait_rig "$NS_B" /rig/devices "^$UA Alpha Desk state=Connected trusted=true session=true pairing_pending=false" 20; then
  pass "both show the other connected and trusted"
else fail "not connected: A: $(rig "$NS_A" /rig/devices) B: $(rig "$NS_B" /rig/devices)"; fi
if grep -qF "$UB" "$A/trusted_devices.toml" 2>/dev/null && grep -qF "$UA" "$B/trusted_devices.toml" 2>/dev/null; then
  pass "the trust is kept in both trust stores"
else fail "a trust store lacks the other"; fi

# ---- the report names both -------------------------------------------------------------------
report="$WORK/report.txt"
rig "$NS_A" /dnd >"$report"
if head -2 "$report" | tr '\n' '|' | grep -qE '^== local ==\|Alpha Desk \(linux\) v0\.1\.0\|$'; then
  pass "the report begins with Alpha's own section"
else fail "the report begins: $(head -3 "$report")"; fi
if grep -qE "^sessions: \[Beta Laptop \($UB\) features=\[" "$report" &&
   grep -qxF "== peer Beta Laptop ($UB) ==" "$report" &&
   grep -qE "^Beta Laptop \(linux\) v0\.1\.0$" "$report" &&
   grep -qE "^sessions: \[Alpha Desk \($UA\) features=\[" "$report"; then
  pass "the report holds Beta's section, and each side lists the other's session"
else fail "the report lacks a section: $(grep -E '^(==|sessions)' "$report")"; fi
if rig "$NS_A" "/dnd?local=1" | grep -q "== peer"; then fail "/dnd?local=1 asked the peers too"
else pass "/dnd?local=1 holds the local section only"; fi
if [ "$(rig "$NS_A" /rig/stop)" = "no extend session" ]; then pass "stop without an extend session says so"
else fail "stop answered otherwise"; fi
if [ "$(count_log "$A" "rig verb \(ADR-219\) verb=connect arg=beta lap")" = 1 ]; then pass "the verb is logged"
else fail "the connect verb was not logged once"; fi

# ---- Extend started and stopped through the verbs ---------------------------------------------
# Alpha holds its display's creation back (QUILLOMARE_RIG_SETUP_DELAY_MS), so the session is
# still setting up when the report is read and the stop comes.
answer=$(rig "$NS_A" "/rig/extend?laptop")
if [ "$answer" = "extend requested with $UB" ] &&
   wait_log "$A" "extend requested \(host\) — awaiting receiver's answer uuid=$UB" 10 &&
   wait_log "$B" "extend accepted \(receiver\) — awaiting the video connection from=$UA" 10; then
  pass "extend?laptop starts Extend onto Beta, which accepts"
else fail "extend answered '$answer'"; fi
if wait_rig "$NS_A" "/dnd?local=1" "^extend: role=host peer=Beta Laptop streaming=(true|false) up_secs=[0-9]+$" 5; then
  pass "Alpha's report shows the extend session as host"
else fail "no extend session in the report: $(rig "$NS_A" "/dnd?local=1" | grep '^extend')"; fi
stop=$(rig "$NS_A" "/rig/extend?stop")
if [ "$stop" = "stopped" ] && wait_log "$A" "extend session ended peer=$UB receiver=false reason=stopped" 10 &&
   wait_rig "$NS_A" "/dnd?local=1" "^extend: none$" 10; then
  pass "extend?stop stops it, and the report shows no session again"
else fail "stop answered '$stop': $(grep -h 'extend session ended' "$A"/logs/quillomare.log.*)"; fi

for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
wait 2>/dev/null

if [ "$failures" -ne 0 ]; then
  for d in "$A" "$B"; do echo "--- log of $d"; grep -hE "rig|diag|pairing|session" "$d"/logs/quillomare.log.* | tail -30; done
  exit 1
fi
echo "all passed"
