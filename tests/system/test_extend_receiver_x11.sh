#!/usr/bin/env bash
# Extend between two whole programs as a person sees it: Alpha hosts on Xorg's dummy driver,
# whose DUMMY1 becomes the extended display, Beta shows it full screen on an Xvfb of its own.
# Started through the rig verbs (the device row's Extend button runs the same start), the
# barcode that qm-stamp draws on DUMMY1 reaches Beta's screen in order; the cursor marker on
# Beta's screen follows Alpha's pointer over DUMMY1; Esc on Beta's display stops the session
# and detaches DUMMY1, as does a stop on Alpha, and each closes Beta's window.
# QM_SHOTS=DIR keeps the screenshots of Beta's display there.
set -uo pipefail

SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
. "$SRC/tests/system/extend_pair.sh"
extend_test xrecv 41498 --stamp
extend_pair_up --receiver-x
command -v xdotool >/dev/null || { echo "SKIP: xdotool is missing (scripts/install-deps)"; exit 77; }


# ---- the picture: the barcode's counters reach Beta's screen in order ------------------------
if extend_on 1; then pass "Extend onto Beta attaches DUMMY1 (${DW}x${DH}+$DX+$DY) and Beta receives the stream"
else fail "no extended display: DUMMY1 '$(dummy1)'"; fi
read -r RW RH < <(bx xdpyinfo | sed -nE 's/^ *dimensions: *([0-9]+)x([0-9]+) pixels.*/\1 \2/p')
if [ "$RW" = "${DW:-}" ] && [ "$RH" = "${DH:-}" ]; then pass "DUMMY1 takes the size of Beta's screen (${RW}x$RH)"
else fail "DUMMY1 is ${DW:-?}x${DH:-?}, Beta's screen ${RW}x$RH"; fi
# Full screen: Beta's window covers its whole screen once the picture is there.
for _ in $(seq 1 100); do
  wid=$(display_window)
  [ -n "$wid" ] && bx xdotool getwindowgeometry "$wid" 2>/dev/null | grep -q "Geometry: ${RW}x$RH" && break
  sleep 0.2
done
if [ -n "$wid" ] && bx xdotool getwindowgeometry "$wid" | grep -q "Geometry: ${RW}x$RH"; then
  pass "Beta's display window fills its screen"
else fail "Beta's display window: $(bx xdotool getwindowgeometry "$wid" 2>&1)"; fi

stamp_start
for _ in $(seq 1 300); do [ "$(seen)" -ge 60 ] && break; sleep 0.1; done
shot barcode
stamp_stop
report=$("$STAMP" report "$WORK/draw.csv" "$WORK/seen.csv")
echo "$report" | sed 's/^/  qm-stamp: /'
if [ "$(seen)" -ge 60 ] && echo "$report" | grep -q " repeated=0 out_of_order=0 unknown=0"; then
  pass "the counters drawn on DUMMY1 are read off Beta's screen in order, each once ($(seen) of them)"
else fail "counters on Beta's screen: $(seen) read; $report"; fi

# ---- the cursor marker follows Alpha's pointer over DUMMY1 ------------------------------------
# spot_near X Y: something lit on Beta's dark screen around (X, Y), the marker's corner near it
spot_near() {
  local x0 y0 x1 y1 n
  read -r x0 y0 x1 y1 n < <(bx /usr/bin/python3 "$SRC/tests/system/screen_spot.py" $(($1 - 80)) $(($2 - 80)) 160 160)
  [ "$x0" != none ] && [ "$x1" -ge $(($1 - 40)) ] && [ "$x0" -le $(($1 + 40)) ] &&
    [ "$y1" -ge $(($2 - 40)) ] && [ "$y0" -le $(($2 + 40)) ]
}
wait_spot() {  # wait_spot X Y SECONDS [absent]
  local i
  for i in $(seq 1 $(($3 * 4))); do
    if [ "${4:-}" = absent ]; then spot_near "$1" "$2" || return 0
    else spot_near "$1" "$2" && return 0; fi
    sleep 0.25
  done
  return 1
}
if wait_spot 700 500 3 absent && wait_spot 1300 800 3 absent; then pass "Beta's screen is dark where the marker will go"
else fail "something is lit at (700,500) or (1300,800) before the pointer goes there"; fi
ax xdotool mousemove $((DX + 700)) $((DY + 500))
if wait_spot 700 500 30; then pass "the marker is where Alpha's pointer is on DUMMY1 (700,500)"
else fail "no marker near (700,500): $(bx /usr/bin/python3 "$SRC/tests/system/screen_spot.py" 0 200 1920 880)"; fi
shot marker
ax xdotool mousemove $((DX + 1300)) $((DY + 800))
if wait_spot 1300 800 30 && wait_spot 700 500 10 absent; then pass "the marker follows the pointer to (1300,800)"
else fail "the marker did not follow: $(bx /usr/bin/python3 "$SRC/tests/system/screen_spot.py" 0 200 1920 880)"; fi
# Alpha's own screen, wherever the attach moved it (a display placed left of it pushes it right).
read -r PX PY < <(xr | sed -nE 's/^DUMMY0 connected (primary )?[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+).*/\2 \3/p')
ax xdotool mousemove $((PX + 900)) $((PY + 500))
if [ -n "$PX" ] && [ "$PX,$PY" != "$DX,$DY" ] && wait_spot 1300 800 30 absent; then pass "the marker goes when the pointer leaves DUMMY1 for Alpha's own screen"
else fail "the marker stays at (1300,800) with the pointer on Alpha's own screen (at $PX,$PY)"; fi

# ---- Esc on Beta's display stops the session; DUMMY1 is detached --------------------------------
wid=$(display_window)
bx xdotool mousemove 960 540
[ -n "$wid" ] && timeout 10 ip netns exec "$NS_B" env DISPLAY="$RDISPLAY" xdotool windowfocus "$wid" key Escape
if [ -n "$wid" ] && wait_no_window 20 && wait_dummy1 "" 20 &&
   wait_rig "$NS_A" "/dnd?local=1" "^extend: none$" 20 && wait_rig "$NS_B" "/dnd?local=1" "^extend: none$" 20; then
  pass "Esc on Beta's display closes its window, ends the session on both sides and detaches DUMMY1"
else fail "after Esc: window '$(display_window)', DUMMY1 '$(dummy1)', A: $(rig "$NS_A" "/dnd?local=1" | grep '^extend')"; fi

# ---- a stop on Alpha does the same ------------------------------------------------------------
if extend_on 2; then pass "a second Extend attaches DUMMY1 again"
else fail "no second extended display: DUMMY1 '$(dummy1)'"; fi
for _ in $(seq 1 100); do [ -n "$(display_window)" ] && break; sleep 0.2; done
stop=$(rig "$NS_A" "/rig/extend?stop")
if [ "$stop" = "stopped" ] && wait_dummy1 "" 20 && wait_no_window 20 &&
   wait_rig "$NS_B" "/dnd?local=1" "^extend: none$" 20; then
  pass "a stop on Alpha detaches DUMMY1 and closes Beta's window"
else fail "after Alpha's stop ('$stop'): DUMMY1 '$(dummy1)', window '$(display_window)'"; fi
if xr | grep -q "current 1920 x 1080"; then pass "Alpha's screen is its own size again"
else fail "Alpha's screen stays $(xr | head -1)"; fi

extend_test_end "extend|vdd|video|display|cursor"
