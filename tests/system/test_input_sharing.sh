#!/usr/bin/env bash
# One mouse and keyboard for two computers: two copies of the program, each in a network
# namespace of its own with its own X server, trusting each other and arranged side by side
# (Alpha left, Beta right, 1280x800 each). The person at Alpha is XTest on Alpha's display;
# a recorder window on each display sees what a person there would see, and Beta's hand is
# XTest on Beta's display.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
RECORDER=${QM_X_RECORDER:?QM_X_RECORDER must name the built qm_x_event_recorder}
for tool in xdotool setxkbmap import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmin$$"
SHOTS=${QM_UI_SHOTS_DIR:-$WORK/shots}
mkdir -p "$SHOTS"

two_side_by_side "$A" Alpha "$UB" "switch_hotkeys = true"
two_side_by_side "$B" Beta "$UA" "switch_hotkeys = true"

# The recorders: a window over each whole screen that holds the keyboard focus.
recorder() {  # recorder a|b OUTFILE
  if [ "$1" = a ]; then xa "$RECORDER" watch Alpha >"$2" 2>&1 &
  else xb "$RECORDER" watch Beta >"$2" 2>&1 & fi
  two_pids+=($!)
  disown $!  # ended by the cleanup, without a job report
  local i
  for i in $(seq 1 400); do grep -q '^ready' "$2" && return 0; sleep 0.05; done
  echo "FAIL: the event recorder did not start on $1"; exit 1
}
RA="$WORK/alpha.events"
RB="$WORK/beta.events"
recorder a "$RA"
recorder b "$RB"

start_program "$NS_A" "$DA" "$A" alpha; pa=$pid
start_program "$NS_B" "$DB" "$B" beta; pb=$pid

wait_trusted_session
wait_log "$A" "switch/lock chords armed" 10 || fail "Alpha's chords are not armed"
wait_log "$B" "switch/lock chords armed" 10 || fail "Beta's chords are not armed"

pointer() {  # pointer a|b: prints "X Y"
  local out
  if [ "$1" = a ]; then out=$(xa xdotool getmouselocation); else out=$(xb xdotool getmouselocation); fi
  echo "$out" | sed -E 's/x:([-0-9]+) y:([-0-9]+).*/\1 \2/'
}
near() {  # near "X Y" X Y [TOL]
  local x=${1% *} y=${1#* } tol=${4:-1}
  [ $((x - $2)) -le "$tol" ] && [ $(($2 - x)) -le "$tol" ] && [ $((y - $3)) -le "$tol" ] && [ $(($3 - y)) -le "$tol" ]
}
wait_pointer() {  # wait_pointer a|b X Y [SECONDS] [TOL]
  local i
  for i in $(seq 1 $((${4:-10} * 50))); do near "$(pointer "$1")" "$2" "$3" "${5:-1}" && return 0; sleep 0.02; done
  return 1
}
ticks() { sleep 0.2; }  # several of the core's 10 ms input ticks

# Alpha's person pushes the pointer through the right edge; Beta's pointer enters 12 px
# inside its left edge at the same height. The edge arms once an input tick has seen the
# pointer away from it: when the push found it unarmed (the pointer rests at Alpha's edge),
# the person comes back and pushes again, after a longer rest each time.
cross_to_beta() {  # cross_to_beta Y
  local rest
  for rest in 0.2 1 3; do
    xa xdotool mousemove 640 "$1"
    sleep "$rest"
    xa xdotool mousemove_relative -- 700 0
    wait_pointer b 12 "$1" 5 && return 0
    near "$(pointer a)" 1279 "$1" || return 1
  done
  return 1
}
if cross_to_beta 400; then pass "the pointer crosses to Beta at the entry point"
else fail "Beta's pointer is at $(pointer b), not at the entry point 12 400"; fi
wait_log "$A" "control transferred to remote target=$UB" 10 || fail "Alpha does not log the span"

xa xdotool mousemove_relative -- 100 50
if wait_pointer b 112 450; then pass "Beta's pointer follows Alpha's mouse"
else fail "Beta's pointer is at $(pointer b) after a move of 100,50"; fi
for i in 1 2 3 4 5; do xa xdotool mousemove_relative -- 20 -10; sleep 0.01; done
if wait_pointer b 212 400; then pass "a run of small moves adds up at Beta"
else fail "Beta's pointer is at $(pointer b) after five moves of 20,-10"; fi

# ---- keys ------------------------------------------------------------------------------------
keys_of() { grep -E '^key ' "$1" | awk '{print $2 " " $3}' | tr '\n' ' ' | sed 's/ $//'; }
syms_of() { grep -E '^key press' "$1" | awk '{print $4}' | tr '\n' ' ' | sed 's/ $//'; }
wait_keys() {  # wait_keys FILE COUNT
  local i
  for i in $(seq 1 300); do [ "$(grep -cE '^key ' "$1")" -ge "$2" ] && return 0; sleep 0.03; done
  return 1
}
: >"$RB.keys"
typed() {  # typed COUNT KEYS...: the COUNT key events Beta's recorder saw of them
  local before count=$1
  shift
  before=$(grep -cE '^key ' "$RB")
  xa xdotool key --delay 20 "$@"
  wait_keys "$RB" $((before + count)) || true
  sleep 0.05
  tail -n +"$((before + 1))" <(grep -E '^key ' "$RB") >"$RB.keys"
}
alpha_keys_before=$(grep -cE '^key ' "$RA")
# Keycodes of the us layout: a 38, 1 10, BackSpace 22, Shift_L 50, x 53, Return 36, q 24.
# xdotool lets go of a chord's keys in the order it pressed them.
typed 12 a 1 BackSpace shift+x Return
want="press 38 release 38 press 10 release 10 press 22 release 22 press 50 press 53 release 50 release 53 press 36 release 36"
if [ "$(keys_of "$RB.keys")" = "$want" ]; then pass "keys typed at Alpha arrive at Beta as the same keys"
else fail "Beta saw keys: $(keys_of "$RB.keys") (want $want)"; fi
if [ "$(syms_of "$RB.keys")" = "a 1 BackSpace Shift_L X Return" ]; then pass "Beta reads them as a, 1, BackSpace, X, Return"
else fail "Beta read: $(syms_of "$RB.keys")"; fi
if [ "$(grep -cE '^key ' "$RA")" = "$alpha_keys_before" ]; then pass "Alpha's own windows get none of those keys"
else fail "Alpha's recorder saw keys while Alpha controlled Beta"; fi

shot() {  # shot NAME: both screens
  xa import -window root "$SHOTS/$1-alpha.png" 2>/dev/null
  xb import -window root "$SHOTS/$1-beta.png" 2>/dev/null
}
shot controlling

# Beta with a French layout: the key positions travel, so Alpha's a and q (AZERTY's q and a)
# are pressed at the same places and Beta reads them its own way.
# setxkbmap returns once the server has the new map; its MappingNotify reaches the recorder
# ahead of the keys that follow. Beta re-reads its map too: were that done while the a is
# down, the a would stay down until the server repeats it (one more press and release).
xb setxkbmap -layout fr
typed 4 a q
if [ "$(keys_of "$RB.keys")" = "press 38 release 38 press 24 release 24" ]; then
  pass "with a French layout at Beta the same key positions arrive"
else fail "Beta (fr) saw keys: $(keys_of "$RB.keys") ($(tr '\n' ';' <"$RB.keys"))"; fi
if [ "$(syms_of "$RB.keys")" = "q a" ]; then pass "Beta reads them through its French layout as q and a"
else fail "Beta (fr) read: $(syms_of "$RB.keys")"; fi
xb setxkbmap -layout us

# Buttons and the wheel (X buttons 4 and 5) arrive as the same buttons.
events_of() { tail -n +"$(($2 + 1))" <(grep -E '^(key|button) ' "$1") | awk '{print $1 $2 $3}' | tr '\n' ' ' | sed 's/ $//'; }
before=$(grep -cE '^(key|button) ' "$RB")
xa xdotool click 1 click 3 click 4 click 5
want="buttonpress1 buttonrelease1 buttonpress3 buttonrelease3 buttonpress4 buttonrelease4 buttonpress5 buttonrelease5"
for i in $(seq 1 200); do [ "$(events_of "$RB" "$before")" = "$want" ] && break; sleep 0.05; done
if [ "$(events_of "$RB" "$before")" = "$want" ]; then pass "clicks and wheel notches at Alpha arrive at Beta as the same buttons"
else fail "Beta saw buttons: $(events_of "$RB" "$before")"; fi
# A key held at Alpha repeats at Beta once, at the X server's rate (25/s after 660 ms), not
# once from each end. Beta lets go of a key whose holding Alpha has not confirmed for 340 ms
# (the stall guard) and presses it again at the next confirmation, when the server's repeat
# starts over: on a busy machine a confirmation can come that late, and such a hold shows
# fewer presses without saying anything about the rate. The hold is then tried again; when
# every try stalled, only the upper bound is judged.
stall_line="injected key unconfirmed past the stall guard"
held_key() { tail -n +"$((before + 1))" <(grep -E '^key ' "$RB") | grep -E '^key (press|release) 38 '; }
for try in 1 2 3; do
  stalls=$(count_log "$B" "$stall_line")
  before=$(grep -cE '^key ' "$RB")
  xa xdotool keydown a
  sleep 1.5
  xa xdotool keyup a
  for i in $(seq 1 200); do
    held_key | tail -1 | grep -q '^key release 38 ' && ! xb "$RECORDER" held | grep -q '^key 38$' && break
    sleep 0.05
  done
  held=$(held_key)
  presses=$(echo "$held" | grep -c '^key press 38 ')
  releases=$(echo "$held" | grep -c '^key release 38 ')
  # How long Beta's server saw the key down (the keyup at Alpha can start late on a loaded
  # machine), and the presses one repeat rate gives in that time; two would give twice as many.
  held_ms=$(echo "$held" | awk 'NR == 1 {first = $5} {last = $5} END {print last - first}')
  expect=$((1 + (held_ms > 660 ? (held_ms - 660) / 40 : 0)))
  stalled=$(($(count_log "$B" "$stall_line") > stalls))
  [ "$stalled" = 0 ] && break
done
at_most_one_rate() { [ "$presses" -le $((expect * 5 / 4 + 2)) ] && [ "$presses" = "$releases" ]; }
if [ "$stalled" = 0 ] && at_most_one_rate && [ "$presses" -ge 10 ] && [ "$presses" -ge $((expect * 3 / 4 - 2)) ]; then
  pass "a key held for 1.5 s repeats at Beta at one rate ($presses presses in $held_ms ms) and is let go"
elif [ "$stalled" = 1 ] && at_most_one_rate; then
  pass "a key held for 1.5 s repeats at Beta at no more than one rate and is let go (the stall guard let go of it in each of 3 holds, so the rate was not judged)"
else fail "a key held for 1.5 s gave $presses presses and $releases releases at Beta in $held_ms ms (one rate: $expect)"; fi

# ---- back across the shared edge --------------------------------------------------------------
xa xdotool mousemove_relative -- -400 0
if wait_pointer a 1267 400 10 2; then pass "crossing back gives Alpha its pointer at its right edge"
else fail "Alpha's pointer is at $(pointer a) after crossing back"; fi
wait_log "$A" "control returned to local target=$UB" 10 || fail "Alpha does not log the span's end"
beta_at=$(pointer b)
xa xdotool mousemove_relative -- -200 0
if wait_pointer a 1067 400 10 2 && [ "$(pointer b)" = "$beta_at" ]; then
  pass "back home, Alpha's mouse moves Alpha's pointer and not Beta's"
else fail "after crossing back Alpha is at $(pointer a), Beta at $(pointer b) (was $beta_at)"; fi

# ---- switch chords ----------------------------------------------------------------------------
xa xdotool mousemove 300 300
ticks
xa xdotool key ctrl+alt+2
if wait_pointer b 12 400 10; then pass "Ctrl+Alt+2 takes control of Beta at the middle of the shared edge"
else fail "after Ctrl+Alt+2 Beta's pointer is at $(pointer b)"; fi
xa xdotool mousemove_relative -- 30 0
wait_pointer b 42 400 || fail "after Ctrl+Alt+2 Beta's pointer does not follow ($(pointer b))"
xa xdotool key ctrl+alt+1
if wait_log "$A" "control returned to local target=$UB" 10 2; then pass "Ctrl+Alt+1 brings control home"
else fail "Ctrl+Alt+1 did not end the span"; fi
ticks
beta_at=$(pointer b)
xa xdotool mousemove 500 500
if wait_pointer a 500 500 && [ "$(pointer b)" = "$beta_at" ]; then pass "after Ctrl+Alt+1 Alpha's mouse is Alpha's again"
else fail "after Ctrl+Alt+1 Alpha is at $(pointer a), Beta at $(pointer b)"; fi

# ---- the input lock ---------------------------------------------------------------------------
xa xdotool key ctrl+alt+l
wait_log "$A" "input lock toggled locked=true" 10 || fail "Ctrl+Alt+L did not lock"
xa xdotool mousemove 640 200
ticks
xa xdotool mousemove_relative -- 700 0
wait_pointer a 1279 200
sleep 0.3  # time for a crossing that should not come
if near "$(pointer a)" 1279 200 && [ "$(pointer b)" = "$beta_at" ]; then pass "locked, the pointer stays on Alpha at its edge"
else fail "locked, Alpha is at $(pointer a) and Beta at $(pointer b)"; fi
xa xdotool key ctrl+alt+l
wait_log "$A" "input lock toggled locked=false" 10 || fail "Ctrl+Alt+L did not unlock"
if cross_to_beta 200; then pass "unlocked, the pointer crosses again"
else fail "unlocked, Beta's pointer is at $(pointer b)"; fi

# ---- the Ctrl double-tap ----------------------------------------------------------------------
# xdotool's two taps 60 ms apart can land more than the 400 ms window apart when a busy
# machine holds xdotool back between them: such a pair is no double-tap, and is tried again.
tapped=
for attempt in 1 2 3; do
  xa xdotool key --delay 60 ctrl ctrl
  if wait_log "$A" "escape hotkey — releasing remote control" 5; then tapped=$attempt; break; fi
done
if [ -n "$tapped" ]; then pass "a Ctrl double-tap brings the mouse home (tap $tapped)"
else fail "the Ctrl double-tap did not end the span (3 taps)"; fi
beta_at=$(pointer b)
xa xdotool mousemove 400 400
if wait_pointer a 400 400 && [ "$(pointer b)" = "$beta_at" ]; then pass "after the double-tap Alpha's mouse is Alpha's"
else fail "after the double-tap Alpha is at $(pointer a), Beta at $(pointer b)"; fi
ctrl_at_beta=$(grep -cE '^key (press|release) 37 ' "$RB")
[ $((ctrl_at_beta % 2)) -eq 0 ] || fail "Beta holds a Ctrl after the double-tap"

# ---- Beta's own hand takes control back -------------------------------------------------------
cross_to_beta 400 || fail "no crossing before the local-hand case ($(pointer b))"
# Beta's hand moves down while Alpha's mouse moves right: Beta's pointer goes only where
# Beta's hand takes it, and Alpha hears that Beta's user has the pointer. The hand is one
# xdotool run, 3 px every 30 ms (100 px/s), that goes on until Alpha has been told: a step
# per process would stretch to a step every 150-400 ms on a busy machine, slower than the
# 8 px in 300 ms that makes a hand, and the hand would rest between its steps.
held=$(pointer b)
held_x=${held% *}
held_y=${held#* }
seen_before=$(count_log "$B" "local hand on a controlled machine — naming the takeover state")
steps=()
for i in $(seq 1 100); do steps+=(mousemove_relative -- 0 3 sleep 0.03); done
(exec ip netns exec "$NS_B" env DISPLAY="$DB" xdotool "${steps[@]}") &
hand=$!
two_pids+=("$hand")
disown "$hand"
# Alpha moves once Beta has noticed its own hand.
wait_log "$B" "local hand on a controlled machine — naming the takeover state" 10 $((seen_before + 1)) ||
  fail "Beta did not notice its own hand"
xa xdotool mousemove_relative -- 60 0
if wait_log "$A" "controlled peer's local hand — stream paused there = true" 10; then
  pass "Alpha is told that Beta's own hand has the pointer"
else fail "Alpha was not told that Beta's hand has the pointer"; fi
kill "$hand" 2>/dev/null
for i in $(seq 1 100); do kill -0 "$hand" 2>/dev/null || break; sleep 0.02; done
at=$(pointer b)
if [ "$((${at% *} - held_x))" -le 2 ] && [ "$((held_x - ${at% *}))" -le 2 ] && [ "${at#* }" -ge $((held_y + 9)) ]; then
  pass "while Beta's own hand moves, Alpha's motion is held back"
else fail "Beta's pointer went from $held_x $held_y to $at under Beta's hand and Alpha's move of 60,0"; fi
# Beta's hand pushes through the shared edge: Beta now controls Alpha, whose pointer enters
# at its right edge.
beta_y=$(pointer b)
beta_y=${beta_y#* }
xb xdotool mousemove_relative -- -400 0
if wait_log "$B" "local mouse crossed out while controlled — flipping control" 10 &&
   wait_log "$B" "control transferred to remote target=$UA" 10; then
  pass "Beta's hand pushing through the shared edge takes control"
else fail "Beta's hand at the edge did not take control"; fi
if wait_pointer a 1267 "$beta_y" 10 2; then pass "Alpha's pointer enters at its right edge under Beta's hand"
else fail "Alpha's pointer is at $(pointer a), not at 1267 $beta_y"; fi
alpha_at=$(pointer a)
xb xdotool mousemove_relative -- -100 0
if wait_pointer a $((${alpha_at% *} - 100)) "${alpha_at#* }" 10 2; then pass "Beta's mouse now drives Alpha's pointer"
else fail "Alpha's pointer is at $(pointer a), was $alpha_at, after a move of -100 at Beta"; fi
xb xdotool mousemove_relative -- 600 0
wait_log "$B" "control returned to local target=$UA" 10 || fail "Beta's pointer did not come home"

# ---- Alpha dies in the middle of a span -------------------------------------------------------
cross_to_beta 300 || fail "no crossing before the kill ($(pointer b))"
xa xdotool keydown shift
xa xdotool mousedown 1
held_before=""
for i in $(seq 1 200); do
  held_before=$(xb "$RECORDER" held | tr '\n' ' ')
  [[ "$held_before" == *"key 50"* && "$held_before" == *"button 1"* ]] && break
  sleep 0.02
done
if [[ "$held_before" == *"key 50"* && "$held_before" == *"button 1"* ]]; then pass "Shift and the left button held at Alpha are held at Beta"
else fail "Beta holds '$held_before' while Alpha holds Shift and the left button"; fi
shot held
kill -KILL "$pa"
wait "$pa" 2>/dev/null
held_after=""
for i in $(seq 1 200); do
  held_after=$(xb "$RECORDER" held | tr '\n' ' ')
  [ -z "$held_after" ] && break
  sleep 0.05
done
if [ -z "$held_after" ]; then pass "after Alpha was killed Beta holds no key and no button"
else fail "after Alpha was killed Beta still holds: $held_after"; fi
wait_log "$B" "session closed uuid=$UA" 10 || fail "Beta did not see the session end"

kill -TERM "$pb" 2>/dev/null
wait "$pb" 2>/dev/null

if [ "$failures" -ne 0 ]; then
  for n in alpha beta; do echo "--- $n"; tail -20 "$WORK/$n.out" 2>/dev/null; done
fi
two_verdict "input|control|keyboard|hotkeys|local_hand|capture|inject"
