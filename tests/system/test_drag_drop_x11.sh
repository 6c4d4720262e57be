#!/usr/bin/env bash
# Dragging files from one computer to another: two copies of the program, each in a network
# namespace of its own with its own X server, trusting each other and side by side (Alpha
# left, Beta right, 1280x800 each). On Alpha, Qt's own drag source starts a drag of two
# files; XTest carries the pointer through the shared edge; on Beta the release lands them
# in Qt's own drop target, or in Beta's drop folder over the bare desktop; Escape cancels.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
TOOLS="${QM_BINARY_DIR:?QM_BINARY_DIR must name the build tree}/tests/tools"
for tool in xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
[ -x "$TOOLS/qm-test-dragsrc" ] && [ -x "$TOOLS/qm-test-droptgt" ] || { echo "FAIL: the Qt drag peers are not built"; exit 1; }
. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmdrag$$"
SHOTS=${QM_UI_SHOTS_DIR:-$WORK/shots}
mkdir -p "$SHOTS"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

two_side_by_side "$A" Alpha "$UB"
two_side_by_side "$B" Beta "$UA"

# The files Alpha drags: one with a space in its name, one of a few chunks.
FILES="$WORK/files"
mkdir -p "$FILES"
printf 'the first of two files\n' >"$FILES/report one.txt"
head -c 300000 /dev/urandom >"$FILES/data.bin"
DROP_B="$WORK/drop-beta"
GOT="$WORK/got"
mkdir -p "$DROP_B" "$GOT"

start_program "$NS_A" "$DA" "$A" alpha QUILLOMARE_DROP_DIR="$WORK/drop-alpha"
start_program "$NS_B" "$DB" "$B" beta QUILLOMARE_DROP_DIR="$DROP_B"

peer() {  # peer a|b LOG PROGRAM ARGS...: a test peer on that display
  local side=$1 log=$2
  shift 2
  if [ "$side" = a ]; then xa env QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>"$log" &
  else xb env QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>"$log" & fi
  two_pids+=($!)
  disown $!
}
peer a "$WORK/source.log" "$TOOLS/qm-test-dragsrc" --at 0 0 "$FILES/report one.txt" "$FILES/data.bin"
peer b "$WORK/target.log" "$TOOLS/qm-test-droptgt" --at 600 200 --into "$GOT"

if wait_log "$A" "session established \(trusted\) peer=$UB" 30 &&
   wait_log "$B" "session established \(trusted\) peer=$UA" 30; then
  pass "the two computers hold a trusted session"
else
  fail "no trusted session"
fi
if wait_log "$A" "drag strips armed \(click-through\) mask=8 strips=1" 30; then pass "Alpha's strip along the shared edge is armed"
else fail "Alpha armed no edge strip"; fi
# The peers' windows are on their screens.
for i in $(seq 1 600); do xa xdotool search --onlyvisible --name '^qm-test-dragsrc$' >/dev/null 2>&1 && break; sleep 0.05; done
for i in $(seq 1 600); do xb xdotool search --onlyvisible --name '^qm-test-droptgt$' >/dev/null 2>&1 && break; sleep 0.05; done

pointer() {  # pointer a|b: prints "X Y"
  local out
  if [ "$1" = a ]; then out=$(xa xdotool getmouselocation); else out=$(xb xdotool getmouselocation); fi
  echo "$out" | sed -E 's/x:([-0-9]+) y:([-0-9]+).*/\1 \2/'
}
near() {  # near "X Y" X Y TOL
  local x=${1% *} y=${1#* }
  [ $((x - $2)) -le "$4" ] && [ $(($2 - x)) -le "$4" ] && [ $((y - $3)) -le "$4" ] && [ $(($3 - y)) -le "$4" ]
}
wait_pointer() {  # wait_pointer a|b X Y SECONDS TOL
  local i
  for i in $(seq 1 $(($4 * 20))); do near "$(pointer "$1")" "$2" "$3" "$5" && return 0; sleep 0.05; done
  return 1
}
shot() { xa import -window root "$SHOTS/drag-$1-alpha.png" 2>/dev/null; xb import -window root "$SHOTS/drag-$1-beta.png" 2>/dev/null; }

# The person at Alpha: one xdotool for the whole test, reading its steps as the test writes
# them, so that a step never waits for a program to start. A drag's harvest is carried
# through the edge only for 3 s: on a busy machine starting an xdotool per step took longer
# than that between the strip and the edge.
mkfifo "$WORK/hand"
(exec ip netns exec "$NS_A" env DISPLAY="$DA" xdotool - <"$WORK/hand" >"$WORK/hand.log" 2>&1) &
two_pids+=($!)
disown $!
exec 7>"$WORK/hand"
hand() { printf '%s\n' "$@" >&7; }

n=0
# Presses in the source window on Alpha, drags into the edge strip and, once the strip has
# read the drag, through the edge; then moves Beta's pointer by DX,DY from where it entered.
carry() {  # carry DX DY
  n=$((n + 1))
  # Two plain moves first: the source window learns the button is up (its last release
  # went to the other computer).
  hand "mousemove 200 300" "sleep 0.1" "mousemove 210 300" "sleep 0.1" "mousedown 1"
  local x
  for x in $(seq 240 60 1240) 1262; do hand "mousemove $x 300" "sleep 0.03"; done
  # 1262 is inside the strip and more than 8 px from the edge: the edge stays armed.
  wait_log "$A" "drag-over reached an edge strip files=2" 60 "$n" || fail "the strip did not harvest the drag ($n)"
  hand "mousemove_relative -- 40 0"
  # Without a crossing the button is still down on Alpha: let it go, or every later press is lost.
  wait_log "$A" "drag crossing — starting file drop target=$UB" 30 "$n" ||
    { fail "no drag crossing ($n)"; hand "mouseup 1"; return 1; }
  wait_log "$B" "shield received the drag button — starting the drag" 30 "$n" || fail "Beta's drag never started ($n)"
  # Beta's pointer entered 12 px inside its left edge at the same height.
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do hand "mousemove_relative -- $(($1 / 10)) $(($2 / 10))" "sleep 0.03"; done
  wait_pointer b $((12 + $1)) $((300 + $2)) 30 2 || fail "Beta's pointer is at $(pointer b), not at $((12 + $1)) $((300 + $2)) ($n)"
}
back_home() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do hand "mousemove_relative -- -150 0" "sleep 0.03"; done
  wait_log "$A" "control returned to local target=$UB" 30 "$n" || fail "control did not come back to Alpha ($n)"
}
same_files() {  # same_files DIR: both files there, byte for byte
  cmp -s "$FILES/report one.txt" "$1/report one.txt" && cmp -s "$FILES/data.bin" "$1/data.bin"
}
# No spool of drag N is left (a delivered drop's spool stays a while for its target).
nothing_staged() { ! ls -A "$DROP_B/.partial" 2>/dev/null | grep -q -- "-$n-"; }

# ---- 1: released over the drop target ---------------------------------------------------------
if carry 700 100; then
  shot over-target
  hand "mouseup 1"
  if wait_log "$B" "native drop delivered" 30; then pass "the drop target took the files"
  else fail "no delivery to the drop target"; fi
  for i in $(seq 1 600); do same_files "$GOT" && break; sleep 0.05; done
  if same_files "$GOT"; then pass "the target got both files byte for byte"
  else fail "the target's files differ: $(cat "$WORK/target.log")"; fi
  [ -z "$(ls -A "$DROP_B" | grep -v '^\.partial$')" ] && pass "nothing went to the drop folder" ||
    fail "the drop folder has $(ls -A "$DROP_B")"
  back_home
fi

# ---- 2: released over the bare desktop --------------------------------------------------------
if carry 200 400; then
  shot over-desktop
  hand "mouseup 1"
  wait_log "$B" "native drop refused by the target — landing in the drop folder" 30 || fail "no refusal over the desktop"
  for i in $(seq 1 600); do same_files "$DROP_B" && break; sleep 0.05; done
  if same_files "$DROP_B"; then pass "released over the desktop, the files are in Beta's drop folder"
  else fail "the drop folder holds: $(ls -A "$DROP_B")"; fi
  # The spool goes just after its files have moved out.
  for i in $(seq 1 600); do nothing_staged && break; sleep 0.05; done
  nothing_staged && pass "no spool is left" || fail "a spool is left: $(ls -A "$DROP_B/.partial")"
  rm -f "$DROP_B/report one.txt" "$DROP_B/data.bin"
  back_home
fi

# ---- 3: Escape cancels ------------------------------------------------------------------------
rm -f "$GOT"/*
drags=$(grep -c "drag result=" "$WORK/source.log")
if carry 700 100; then
  hand "key Escape"
  if wait_log "$B" "native drop session cancelled — nothing lands" 30; then pass "Escape cancels the drag on Beta"
  else fail "Escape did not cancel Beta's drag"; fi
  if wait_log "$A" "peer (cancelled|refused) our (finished )?transfer from=$UB id=$n reason=drag cancelled" 30; then
    pass "Alpha's side of the drag is cancelled too"
  else fail "Alpha never heard of the cancel"; fi
  hand "mouseup 1"
  # Once Alpha's local drag has ended nothing more can reach the target.
  for i in $(seq 1 600); do [ "$(grep -c "drag result=" "$WORK/source.log")" -gt "$drags" ] && break; sleep 0.05; done
  shot after-escape
  [ -z "$(ls -A "$GOT")" ] && pass "the target got nothing" || fail "the target got $(ls -A "$GOT")"
  [ -z "$(ls -A "$DROP_B" | grep -v '^\.partial$')" ] && pass "nothing landed in the drop folder" ||
    fail "the drop folder has $(ls -A "$DROP_B")"
  for i in $(seq 1 600); do nothing_staged && break; sleep 0.05; done
  nothing_staged && pass "no spool is left behind" || fail "a spool is left: $(ls -A "$DROP_B/.partial")"
  grep -q "drag result=0" "$WORK/source.log" && pass "Alpha's local drag ended without a drop" ||
    fail "the source's drags: $(cat "$WORK/source.log")"
  back_home
fi

if [ "$failures" -ne 0 ]; then
  echo "---- alpha"; grep -E 'drag|drop|strip|crossing|control' "$A"/logs/quillomare.log.* | tail -40
  echo "---- beta"; grep -E 'drag|drop|shield|native|control' "$B"/logs/quillomare.log.* | tail -40
  echo "---- peers"; cat "$WORK/source.log" "$WORK/target.log"
  exit 1
fi
echo "---- the peers said"; cat "$WORK/source.log" "$WORK/target.log"
echo "all drag checks passed"
