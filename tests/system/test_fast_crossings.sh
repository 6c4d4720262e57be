#!/usr/bin/env bash
# Fast crossings: Alpha's person sweeps the pointer through the shared edge in small steps
# close together, and Beta's pointer must enter at the entry point and go on from there by
# no more than the sweep itself, every time. Two copies of the program, each in a network
# namespace of its own with its own X server (Alpha left of Beta, 1280x800 each, unit
# pointer gain). A throw shows as Beta's pointer landing about half of Alpha's width
# (Alpha's park point) inside Beta.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
RECORDER=${QM_X_RECORDER:?QM_X_RECORDER must name the built qm_x_event_recorder}
command -v xdotool >/dev/null || { echo "SKIP: xdotool is missing (scripts/install-deps)"; exit 77; }
. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmfc$$"

two_side_by_side "$A" Alpha "$UB"
two_side_by_side "$B" Beta "$UA"
start_program "$NS_A" "$DA" "$A" alpha; pa=$pid
start_program "$NS_B" "$DB" "$B" beta; pb=$pid
wait_trusted_session
[ "$failures" = 0 ] || exit 1

# What a person at Beta sees of the pointer: every motion, with its position.
RB="$WORK/beta.events"
xb "$RECORDER" watch Beta >"$RB" 2>&1 &
two_pids+=($!)
disown $!
for i in $(seq 1 400); do grep -q '^ready' "$RB" && break; sleep 0.05; done
grep -q '^ready' "$RB" || { fail "the event recorder did not start on Beta"; exit 1; }

START_X=1160  # 119 px short of Alpha's last column
SWEEP=240     # the whole sweep: Beta's pointer goes at most 121 px past its entry point
# One driver on Alpha's display for every sweep, watching Alpha's pointer for the crossing and
# the way back: a process per step or per look would stretch the steps far apart on a busy
# machine and spend most of the test's time in starting processes.
# step px:interval us: 2,000, 8,000 and 4,000 px/s, the speeds that threw most often
xa "$RECORDER" sweeps "$START_X" "$SWEEP" 67 540 4:2000 8:1000 40:10000 >"$WORK/sweeps" 2>&1
driver=$?
grep -v "^crossed " "$WORK/sweeps"
crossed=$(grep -c '^crossed ' "$WORK/sweeps")
[ "$driver" = 0 ] || fail "the sweeps did not finish: $(tail -1 "$WORK/sweeps")"
# Alpha's own account of each crossing and each return.
if wait_log "$A" "control returned to local target=$UB" 10 "$crossed" &&
   [ "$(count_log "$A" "control transferred to remote target=$UB")" = "$crossed" ]; then
  pass "Alpha logged each of the $crossed crossings and returns"
else
  fail "Alpha logged $(count_log "$A" "control transferred to remote target=$UB") crossings and $(count_log "$A" "control returned to local target=$UB") returns for $crossed"
fi

# A throw is a run of Beta's pointer positions beyond the farthest a sweep can take it.
throws=$(awk -v far=$((12 + SWEEP)) '$1 == "motion" { out = $2 > far; if (out && !was) n++; was = out }
  END { print n + 0 }' "$RB")
farthest=$(awk '$1 == "motion" && $2 > m { m = $2 } END { print m + 0 }' "$RB")
echo "$throws throws; Beta's pointer went as far as x=$farthest"
if [ "$crossed" -ge 200 ]; then pass "$crossed fast crossings were made"
else fail "only $crossed fast crossings were made before the deadline"; fi
if [ "$throws" -eq 0 ]; then pass "no crossing threw Beta's pointer"
else fail "$throws of $crossed crossings threw Beta's pointer"; fi

kill -TERM "$pa" "$pb" 2>/dev/null
wait "$pa" "$pb" 2>/dev/null
two_verdict "control|capture|inject"
