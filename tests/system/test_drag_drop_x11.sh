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
NETNS="$SRC/scripts/netns"
XVFB="$SRC/scripts/xvfb"

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
[ -x "$TOOLS/qm-test-dragsrc" ] && [ -x "$TOOLS/qm-test-droptgt" ] || { echo "FAIL: the Qt drag peers are not built"; exit 1; }

GROUP="qmdrag$$"
WORK=$(mktemp -d /tmp/qm-drag-test-XXXXXX)
SHOTS=${QM_UI_SHOTS_DIR:-$WORK/shots}
mkdir -p "$SHOTS"
failures=0
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "${XA_PID:-}" ] && "$XVFB" stop "$XA_PID"
  [ -n "${XB_PID:-}" ] && "$XVFB" stop "$XB_PID"
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
NS_A="$GROUP-1"
NS_B="$GROUP-2"

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

started=$(ip netns exec "$NS_A" "$XVFB" start 1280x800x24) || { echo "SKIP: Xvfb did not start"; exit 77; }
DA=${started%% *} XA_PID=${started#* }
started=$(ip netns exec "$NS_B" "$XVFB" start 1280x800x24) || { echo "SKIP: Xvfb did not start"; exit 77; }
DB=${started%% *} XB_PID=${started#* }
xa() { ip netns exec "$NS_A" env DISPLAY="$DA" "$@"; }
xb() { ip netns exec "$NS_B" env DISPLAY="$DB" "$@"; }

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

count_log() { cat "$1"/logs/quillomare.log.* 2>/dev/null | grep -cE -- "$2"; }
wait_log() {  # wait_log DIR REGEX [SECONDS] [COUNT]: until COUNT lines match
  local i
  for i in $(seq 1 $((${3:-10} * 20))); do
    [ "$(count_log "$1" "$2")" -ge "${4:-1}" ] && return 0
    sleep 0.05
  done
  return 1
}

make_folder() {
  mkdir -p -m 0700 "$1"
  QUILLOMARE_CONFIG_DIR="$1" QUILLOMARE_NO_INSTALL=1 "$EXE" --print-identity >"$1.identity" 2>/dev/null ||
    { echo "FAIL: --print-identity failed"; exit 1; }
}
uuid_of() { awk '/^uuid:/ {print $2}' "$1.identity"; }
key_of() { sed -n 2p "$1/identity.key"; }
A="$WORK/alpha"
B="$WORK/beta"
make_folder "$A"
make_folder "$B"
UA=$(uuid_of "$A")
UB=$(uuid_of "$B")
settings() {  # settings DIR NAME PEER_UUID
  cat >"$1/config.toml" <<EOF
device_name = "$2"
auto_connect = true

[devices.$3]
pointer_gain = 1.0
pointer_accel = 1.0

[layout]
revision = 7
edited_by = "$UA"

[layout.places.$UA]
x = 0.0
y = 0.0
w = 1280.0
h = 800.0

[layout.places.$UB]
x = 1280.0
y = 0.0
w = 1280.0
h = 800.0
EOF
}
trust() {  # trust DIR PEER_DIR PEER_NAME
  printf '[devices.%s]\nname = "%s"\npublic_key = "%s"\nadded_at_ms = 1\n' \
    "$(uuid_of "$2")" "$3" "$(key_of "$2")" >"$1/trusted_devices.toml"
}
settings "$A" Alpha "$UB"
settings "$B" Beta "$UA"
trust "$A" "$B" Beta
trust "$B" "$A" Alpha

# The files Alpha drags: one with a space in its name, one of a few chunks.
FILES="$WORK/files"
mkdir -p "$FILES"
printf 'the first of two files\n' >"$FILES/report one.txt"
head -c 300000 /dev/urandom >"$FILES/data.bin"
DROP_B="$WORK/drop-beta"
GOT="$WORK/got"
mkdir -p "$DROP_B" "$GOT"

start() {  # start NS DISPLAY DIR NAME [ENV...]: the program; its pid goes to $pid
  local ns=$1 display=$2 dir=$3 name=$4
  shift 4
  ip netns exec "$ns" env DISPLAY="$display" QUILLOMARE_CONFIG_DIR="$dir" QUILLOMARE_NO_INSTALL=1 QUILLOMARE_LOG=debug \
    "$@" "$EXE" >>"$WORK/$name.out" 2>&1 &
  pid=$!
  pids+=($pid)
}
start "$NS_A" "$DA" "$A" alpha QUILLOMARE_DROP_DIR="$WORK/drop-alpha"
start "$NS_B" "$DB" "$B" beta QUILLOMARE_DROP_DIR="$DROP_B"

peer() {  # peer a|b LOG PROGRAM ARGS...: a test peer on that display
  local side=$1 log=$2
  shift 2
  if [ "$side" = a ]; then xa env QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>"$log" &
  else xb env QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>"$log" & fi
  pids+=($!)
  disown $!
}
peer a "$WORK/source.log" "$TOOLS/qm-test-dragsrc" --at 0 0 "$FILES/report one.txt" "$FILES/data.bin"
peer b "$WORK/target.log" "$TOOLS/qm-test-droptgt" --at 600 200 --into "$GOT"

if wait_log "$A" "session established \(trusted\) peer=$UB" 30 &&
   wait_log "$B" "session established \(trusted\) peer=$UA" 10; then
  pass "the two computers hold a trusted session"
else
  fail "no trusted session"
fi
if wait_log "$A" "drag strips armed \(click-through\) mask=8 strips=1" 10; then pass "Alpha's strip along the shared edge is armed"
else fail "Alpha armed no edge strip"; fi
for f in source target; do
  for i in $(seq 1 100); do grep -q ': ready' "$WORK/$f.log" && break; sleep 0.05; done
done
sleep 0.5  # the peers' windows are mapped

pointer() {  # pointer a|b: prints "X Y"
  local out
  if [ "$1" = a ]; then out=$(xa xdotool getmouselocation); else out=$(xb xdotool getmouselocation); fi
  echo "$out" | sed -E 's/x:([-0-9]+) y:([-0-9]+).*/\1 \2/'
}
shot() { xa import -window root "$SHOTS/drag-$1-alpha.png" 2>/dev/null; xb import -window root "$SHOTS/drag-$1-beta.png" 2>/dev/null; }

n=0
# Presses in the source window on Alpha, drags to the edge strip and through the edge, then
# moves Beta's pointer by DX,DY from where it entered.
carry() {  # carry DX DY
  n=$((n + 1))
  # Two plain moves first: the source window learns the button is up (its last release
  # went to the other computer).
  xa xdotool mousemove 200 300
  sleep 0.1
  xa xdotool mousemove 210 300
  sleep 0.1
  xa xdotool mousedown 1
  local x
  for x in $(seq 240 60 1240) 1262 1270; do xa xdotool mousemove "$x" 300; sleep 0.03; done
  wait_log "$A" "drag-over reached an edge strip files=2" 5 "$n" || fail "the strip did not harvest the drag ($n)"
  xa xdotool mousemove_relative -- 40 0
  wait_log "$A" "drag crossing — starting file drop target=$UB" 5 "$n" || { fail "no drag crossing ($n)"; return 1; }
  wait_log "$B" "shield received the drag button — starting the drag" 5 "$n" || fail "Beta's drag never started ($n)"
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do xa xdotool mousemove_relative -- $(($1 / 10)) $(($2 / 10)); sleep 0.03; done
  sleep 0.3
}
back_home() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do xa xdotool mousemove_relative -- -150 0; sleep 0.03; done
  wait_log "$A" "control returned to local target=$UB" 5 "$n" || fail "control did not come back to Alpha ($n)"
  sleep 0.3
}
same_files() {  # same_files DIR: both files there, byte for byte
  cmp -s "$FILES/report one.txt" "$1/report one.txt" && cmp -s "$FILES/data.bin" "$1/data.bin"
}
# No spool of drag N is left (a delivered drop's spool stays a while for its target).
nothing_staged() { ! ls -A "$DROP_B/.partial" 2>/dev/null | grep -q -- "-$n-"; }

# ---- 1: released over the drop target ---------------------------------------------------------
if carry 700 100; then
  shot over-target
  echo "Beta's pointer at $(pointer b)"
  xa xdotool mouseup 1
  if wait_log "$B" "native drop delivered" 10; then pass "the drop target took the files"
  else fail "no delivery to the drop target"; fi
  for i in $(seq 1 100); do same_files "$GOT" && break; sleep 0.05; done
  if same_files "$GOT"; then pass "the target got both files byte for byte"
  else fail "the target's files differ: $(cat "$WORK/target.log")"; fi
  [ -z "$(ls -A "$DROP_B" | grep -v '^\.partial$')" ] && pass "nothing went to the drop folder" ||
    fail "the drop folder has $(ls -A "$DROP_B")"
  back_home
fi

# ---- 2: released over the bare desktop --------------------------------------------------------
if carry 200 400; then
  shot over-desktop
  xa xdotool mouseup 1
  wait_log "$B" "native drop refused by the target — landing in the drop folder" 10 || fail "no refusal over the desktop"
  for i in $(seq 1 100); do same_files "$DROP_B" && break; sleep 0.05; done
  if same_files "$DROP_B"; then pass "released over the desktop, the files are in Beta's drop folder"
  else fail "the drop folder holds: $(ls -A "$DROP_B")"; fi
  nothing_staged && pass "no spool is left" || fail "a spool is left: $(ls -A "$DROP_B/.partial")"
  rm -f "$DROP_B/report one.txt" "$DROP_B/data.bin"
  back_home
fi

# ---- 3: Escape cancels ------------------------------------------------------------------------
rm -f "$GOT"/*
if carry 700 100; then
  xa xdotool key Escape
  if wait_log "$B" "native drop session cancelled — nothing lands" 10; then pass "Escape cancels the drag on Beta"
  else fail "Escape did not cancel Beta's drag"; fi
  if wait_log "$A" "peer (cancelled|refused) our (finished )?transfer from=$UB id=$n reason=drag cancelled" 10; then
    pass "Alpha's side of the drag is cancelled too"
  else fail "Alpha never heard of the cancel"; fi
  xa xdotool mouseup 1
  sleep 0.5
  shot after-escape
  [ -z "$(ls -A "$GOT")" ] && pass "the target got nothing" || fail "the target got $(ls -A "$GOT")"
  [ -z "$(ls -A "$DROP_B" | grep -v '^\.partial$')" ] && pass "nothing landed in the drop folder" ||
    fail "the drop folder has $(ls -A "$DROP_B")"
  for i in $(seq 1 40); do nothing_staged && break; sleep 0.05; done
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
