#!/usr/bin/env bash
# Extend hosted for real by the whole program: two copies on two computers of one private
# network segment (network namespaces made here), paired through the rig verbs; the host's X
# server is Xorg with the dummy driver, whose spare output DUMMY1 becomes the extended
# display. Started through the verbs, the host attaches DUMMY1 beside its screen and streams
# it to the receiver; stopped, the output is detached again; killed with SIGKILL while it
# streams, its watchdog detaches the output. Read back with xrandr.
set -uo pipefail

SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
. "$SRC/tests/system/extend_pair.sh"
extend_test xhost 41497
extend_pair_start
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

# ---- Extend onto Beta: DUMMY1 attached and streamed, then detached ----------------------------
if [ -z "$(dummy1)" ]; then pass "DUMMY1 starts detached"; else fail "DUMMY1 starts attached: $(dummy1)"; fi
answer=$(rig "$NS_A" "/rig/extend?laptop")
if [ "$answer" = "extend requested with $UB" ] &&
   wait_log "$A" "virtual display verified uuid=$UB" 30 &&
   wait_dummy1 '^[0-9]+x[0-9]+\+[0-9]+\+[0-9]+$' 5; then
  pass "Extend onto Beta attaches DUMMY1 ($(dummy1))"
else fail "no attached display: answer '$answer', DUMMY1 '$(dummy1)'"; fi
if wait_log "$B" "video stream config codec=1 width_px=[0-9]+ height_px=[0-9]+" 20 &&
   wait_log "$A" "extend host stage counts \(per 5 s\) captured=[0-9]+ superseded=[0-9]+ encoded=[1-9]" 30; then
  pass "Alpha encodes DUMMY1's picture and Beta receives the stream"
else fail "no stream: $(grep -hE 'stage counts|video stream' "$A"/logs/quillomare.log.* "$B"/logs/quillomare.log.* | tail -5)"; fi
stop=$(rig "$NS_A" "/rig/extend?stop")
if [ "$stop" = "stopped" ] && wait_log "$A" "extend host stopped, display detached" 20 && wait_dummy1 "" 10; then
  pass "the stop detaches DUMMY1"
else fail "stop answered '$stop', DUMMY1 '$(dummy1)'"; fi
if xr | grep -q "current 1920 x 1080"; then pass "the screen is its own size again"
else fail "the screen stays $(xr | head -1)"; fi

# ---- killed while it streams: the watchdog detaches DUMMY1 -------------------------------------
wait_rig "$NS_A" "/dnd?local=1" "^extend: none$" 10
answer=$(rig "$NS_A" "/rig/extend?laptop")
if [ "$answer" = "extend requested with $UB" ] && wait_log "$A" "virtual display verified uuid=$UB" 30 2 &&
   wait_dummy1 '^[0-9]+x[0-9]+\+[0-9]+\+[0-9]+$' 5; then
  pass "a second Extend attaches DUMMY1 again"
else fail "no second attach: answer '$answer', DUMMY1 '$(dummy1)'"; fi
kill -KILL "${pids[0]}" 2>/dev/null
if wait_dummy1 "" 20; then pass "after kill -9 of the host its watchdog detaches DUMMY1"
else fail "DUMMY1 stays attached after the host was killed: $(dummy1)"; fi

for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
wait 2>/dev/null

extend_test_end "extend|vdd|VDD|video|display"
