#!/usr/bin/env bash
# The real program's main window on an X server of the test's own (Xvfb, no window
# manager, a tray host): shown at its size unless the start is hidden, hidden by a close when
# close_to_tray is on and released 2 s later, the program stopped by a close when it is
# off, the dark theme drawn, on a screen too short for it as tall as the screen, and no QML
# warning on stderr. The program runs inside a
# network namespace made here, so nothing it sends can leave the test.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-x11 Xvfb trayer xdotool xprop xwininfo import

# ---- inside the namespace ------------------------------------------------------------------

source "$SRC/tests/system/desktop_session.sh" x11-test
start_session_bus
# With a tray host: only then does the program hide itself (test_tray_x11.sh covers the
# bare server). A screen with room for the window's own size.
XVFB_SCREEN=1280x1024x24 start_x --tray

# Any window named exactly "Quillomare" (xdotool matches without case, so Qt's client
# leader "quillomare" is filtered out).
any_window() {
  local w
  for w in $(xdotool search --name '^Quillomare$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Quillomare" ] && { echo "$w"; return; }
  done
}
# The colour of one pixel of a window as #RRGGBB.
pixel() { import -window "$1" -crop "1x1+$2+$3" +repage txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1; }
# The pixel once it shows the colour $4 (the first frame may still be on its way), at most 5 s.
pixel_becomes() {
  local i
  for i in $(seq 1 25); do
    bg=$(pixel "$1" "$2" "$3")
    [ "$bg" = "$4" ] && return 0
    sleep 0.2
  done
  return 1
}
stop() {  # stop PID LABEL
  kill -TERM "$1"
  wait_exit "$1" 15
  [ "$st" = 0 ] && pass "$2: SIGTERM stops it with status 0" || fail "$2: status $st after SIGTERM"
}

# ---- a normal start shows the window at its size ---------------------------------------
printf 'auto_discover = false\n' >"$WORK/shown.toml"
start shown; p=$pid
if find_window 15; then pass "a window titled Quillomare is shown"
else fail "no window titled Quillomare"; xdotool search --name . getwindowname %@ 2>/dev/null; fi
if [ -n "$win" ]; then
  geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
  [ "$geometry" = "560x820" ] && pass "it is 560 x 820" || fail "its size is $geometry"
  if xprop -id "$win" WM_NORMAL_HINTS | grep -q "program specified minimum size: 360 by 480"; then
    pass "it asks for a minimum of 360 x 480"
  else fail "minimum size hint: $(xprop -id "$win" WM_NORMAL_HINTS)"; fi
  pixel_becomes "$win" 3 3 "#FAFAFA" && pass "without a desktop portal the window is light ($bg)" \
    || fail "background $bg"
  shot x11-main-window-light "$win"

  # A close with close_to_tray on hides it; 2 s later it is released.
  /usr/bin/python3 "$SRC/tools/wm-close.py" "$win"
  for _ in $(seq 1 200); do [ -z "$(visible_window)" ] && break; sleep 0.05; done
  if [ -z "$(visible_window)" ] && kill -0 "$p" 2>/dev/null; then pass "a close hides the window and the program runs on"
  else fail "after a close: visible window '$(visible_window)', process alive: $(kill -0 "$p" 2>/dev/null && echo yes || echo no)"; fi
  if wait_for "$(log_of shown)" "main window released (tray idle, ADR-138)" 6; then
    pass "the hidden window is released"
  else fail "no 'main window released' line"; fi
  if xwininfo -id "$win" >/dev/null 2>&1; then fail "the released window $win still exists"
  else pass "the released window no longer exists"; fi
fi
stop "$p" "shown"
no_qml_warnings "$WORK/shown.err" "shown"

# ---- --autostart with launch_at_login shows none ---------------------------------------
printf 'auto_discover = false\nlaunch_at_login = true\n' >"$WORK/hidden.toml"
start hidden --autostart; p=$pid
if wait_for "$(log_of hidden)" "ui ready autostart=true" 15; then pass "--autostart logs 'ui ready autostart=true'"
else fail "no 'ui ready autostart=true'"; fi
sleep 1
[ -z "$(any_window)" ] && pass "--autostart with launch_at_login shows no window" || fail "a window was shown"
stop "$p" "hidden"
no_qml_warnings "$WORK/hidden.err" "hidden"

# ---- the first start after an update is hidden too ---------------------------------------
printf 'auto_discover = false\nlaunch_at_login = false\n' >"$WORK/updated.toml"
start updated --relaunched-for-update; p=$pid
wait_for "$(log_of updated)" "ui ready autostart=true" 15 || fail "--relaunched-for-update: no 'ui ready autostart=true'"
sleep 1
[ -z "$(any_window)" ] && pass "--relaunched-for-update shows no window" || fail "--relaunched-for-update showed a window"
stop "$p" "updated"

# ---- --autostart without launch_at_login shows it --------------------------------------
printf 'auto_discover = false\nlaunch_at_login = false\n' >"$WORK/login-off.toml"
start login-off --autostart; p=$pid
find_window 15 && pass "--autostart with launch_at_login off shows the window" || fail "no window for --autostart without launch_at_login"
wait_for "$(log_of login-off)" "ui ready autostart=false" 5 || fail "no 'ui ready autostart=false'"
stop "$p" "login-off"

# ---- close_to_tray off: a close stops the program ---------------------------------------
printf 'auto_discover = false\nclose_to_tray = false\ntheme = "dark"\n' >"$WORK/closing.toml"
start closing; p=$pid
if find_window 15; then
  pixel_becomes "$win" 3 3 "#1C1C1C" && pass "theme = \"dark\" draws the dark background" \
    || fail "dark background is $bg"
  shot x11-main-window-dark "$win"
  /usr/bin/python3 "$SRC/tools/wm-close.py" "$win"
  wait_exit "$p" 15
  if [ "$st" = 0 ]; then pass "with close_to_tray off a close ends the program with status 0"
  else fail "close: status $st"; tail -5 $(log_of closing); cat "$WORK/closing.err"; fi
  grep -qF "application core stopped" $(log_of closing) && pass "the close ran the core's stop" \
    || fail "close: no 'application core stopped'"
else fail "no window for the close_to_tray test"; fi
no_qml_warnings "$WORK/closing.err" "closing"

# ---- a screen 800 px high: the window takes the screen's height, from its top -------------
xvfb_stop
XVFB_SCREEN=1280x800x24 start_x
printf 'auto_discover = false\n' >"$WORK/short.toml"
start short; p=$pid
if find_window 15; then
  geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
  position=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')
  [ "$geometry" = "560x800" ] && pass "on a 1280 x 800 screen it is 560 x 800" || fail "on 1280 x 800 its size is $geometry"
  y=${position#*,}
  [ -n "$y" ] && [ "$y" -ge 0 ] && [ $((y + ${geometry#*x})) -le 800 ] \
    && pass "all of it is on the screen (at $position)" || fail "it is at $position, size $geometry"
  wait_for "$(log_of short)" "main window fitted to the screen size=560x800 free=1280x800" 5 \
    && pass "the log says it was fitted" || fail "no 'main window fitted to the screen' line"
  shot x11-main-window-fitted "$win"
else fail "no window on the short screen"; fi
stop "$p" "short"
no_qml_warnings "$WORK/short.err" "short"

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
