#!/usr/bin/env bash
# Extend between two whole programs when things go wrong: Alpha hosts on Xorg's dummy driver
# (DUMMY1 is the extended display), Beta shows it on an Xvfb of its own, and qm-stamp's
# barcode runs on DUMMY1 throughout. Alpha's cable pulled (its veth's far end down) ends the
# session; plugged back in, the session resumes by itself, DUMMY1 is attached again and new
# counters reach Beta's screen. Alpha killed with SIGKILL while it streams: its watchdog has
# DUMMY1 detached within 3 s.
set -uo pipefail

SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
. "$SRC/tests/system/extend_pair.sh"
extend_test xlink 41499 --stamp
extend_pair_up --receiver-x

wait_seen() {  # wait_seen COUNT SECONDS
  local i
  for i in $(seq 1 $(($2 * 10))); do [ "$(seen)" -ge "$1" ] && return 0; sleep 0.1; done
  return 1
}

if extend_on 1; then pass "Extend onto Beta attaches DUMMY1 (${DW}x${DH}+$DX+$DY)"
else fail "no extended display: DUMMY1 '$(dummy1)'"; fi
first="$DX,$DY"
stamp_start
if wait_seen 30 60; then pass "the counters drawn on DUMMY1 reach Beta's screen"
else fail "only $(seen) counters on Beta's screen"; fi

# ---- the link drops and comes back: the session resumes by itself -----------------------------
ip -n "$GROUP-hub" link set p1 down
if wait_log "$A" "extend session ended .*auto-resuming when the device is back" 90; then
  pass "with Alpha's link down the session ends, to resume when Beta is back"
else fail "no resumable end on Alpha: $(grep -hE 'extend session ended' "$A"/logs/quillomare.log.* | tail -2)"; fi
before=$(seen)
ip -n "$GROUP-hub" link set p1 up
if wait_log "$A" "auto-resuming the extend session peer=$UB attempt=1" 90 && wait_extended 2; then
  pass "with the link back Alpha resumes on its own and DUMMY1 is attached again (${DW}x${DH}+$DX+$DY)"
else fail "no resume: DUMMY1 '$(dummy1)'; $(grep -hE 'auto-resum|session ended' "$A"/logs/quillomare.log.* | tail -3)"; fi
if [ "$DX,$DY" = "$first" ] && wait_seen $((before + 30)) 60; then
  pass "new counters reach Beta's screen after the resume ($(($(seen) - before)) since the link came back)"
else fail "after the resume: DUMMY1 at $DX,$DY (first $first), $(($(seen) - before)) new counters"; fi
report=$("$STAMP" report "$WORK/draw.csv" "$WORK/seen.csv")
echo "$report" | sed 's/^/  qm-stamp: /'
if echo "$report" | grep -q " out_of_order=0 unknown=0"; then pass "no counter came late or was never drawn"
else fail "counters out of order or unknown: $report"; fi

# ---- killed while it streams: DUMMY1 detached within 3 s ---------------------------------------
kill -KILL "${pids[0]}" 2>/dev/null
killed=$(date +%s%N)
if wait_dummy1 "" 20; then
  took=$((($(date +%s%N) - killed) / 1000000))
  if [ "$took" -le 3000 ]; then pass "after kill -9 of Alpha its watchdog detaches DUMMY1 (in $took ms)"
  else fail "the watchdog detached DUMMY1 only after $took ms"; fi
else fail "DUMMY1 stays attached after Alpha was killed: $(dummy1)"; fi
if xr | grep -q "current 1920 x 1080"; then pass "Alpha's screen is its own size again"
else fail "Alpha's screen stays $(xr | head -1)"; fi

extend_test_end "extend|vdd|video|display|session"
