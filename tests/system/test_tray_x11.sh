#!/usr/bin/env bash
# The tray icon of the real program on an X server of the test's own with a tray host
# (trayer): the icon is there, a click on it opens the window, its menu locks input (the
# core's log line, the window's banner, the entry then reads "Unlock input …") and Quit
# ends the program with status 0. On a bare X server (no tray) a start meant for the tray
# shows the window anyway. The program runs inside a network namespace made here.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-tray Xvfb trayer xdotool xwininfo import

# ---- inside the namespace ------------------------------------------------------------------

source "$SRC/tests/system/desktop_session.sh" tray-test
export QUILLOMARE_LOG=info,quillomare::tray=debug
start_session_bus

# The program's visible windows of its class other than the main window, as "id WxH".
other_windows() {
  local w geometry
  for w in $(xdotool search --onlyvisible --class quillomare 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Quillomare" ] && continue
    geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')
    echo "$w $geometry"
  done
}
# The tray icon: a small visible window of the program's class, at most $1 seconds.
find_icon() {
  local limit=${1:-10} i line
  icon=
  for i in $(seq 1 $((limit * 20))); do
    while read -r line; do
      set -- $line
      [ -n "${2:-}" ] || continue
      local w=${2%x*} h=${2#*x}
      if [ "$w" -le 64 ] && [ "$h" -le 64 ]; then icon=$1; return 0; fi
    done < <(other_windows)
    sleep 0.05
  done
  return 1
}
# A visible program window bigger than the icon other than the main window: the menu.
find_menu() {
  local limit=${1:-5} i line
  menu=
  for i in $(seq 1 $((limit * 20))); do
    while read -r line; do
      set -- $line
      [ -n "${2:-}" ] || continue
      local w=${2%x*}
      if [ "$w" -gt 64 ]; then menu=$1; return 0; fi
    done < <(other_windows)
    sleep 0.05
  done
  return 1
}
near() {  # near #RRGGBB RR GG BB: each channel within 3
  local c=${1#\#} i
  [ ${#c} = 6 ] || return 1
  local want=("$2" "$3" "$4")
  for i in 0 1 2; do
    local a=$((16#${c:$((i * 2)):2})) b=$((16#${want[$i]}))
    [ $((a > b ? a - b : b - a)) -le 3 ] || return 1
  done
}

# ---- with a tray: the icon, opening, locking and quitting --------------------------------
start_x --tray
printf 'auto_discover = false\nlaunch_at_login = true\n' >"$WORK/tray.toml"
start tray --autostart; p=$pid
wait_for "$(log_of tray)" "ui ready autostart=true" 15 || fail "no 'ui ready autostart=true'"
if find_icon 15; then pass "the tray icon is there ($icon)"
else fail "no tray icon window"; xdotool search --class quillomare 2>/dev/null; fi
sleep 0.5
[ -z "$(visible_window)" ] && pass "a start for the tray shows no window while a tray exists" \
  || fail "a window was shown although a tray exists"
shot tray-desktop "$(xdotool search --class trayer | head -1)"

if [ -n "$icon" ]; then
  xdotool mousemove --window "$icon" 10 10 click 1
  if find_window 10; then pass "a click on the icon opens the window"
  else fail "no window after a click on the icon"; fi
  main=$win

  # The menu: Open, the status, the lock entry, Quit. Up Up Return picks the lock entry.
  xdotool mousemove --window "$icon" 10 10 click 3
  if find_menu 5; then
    pass "a right click opens the menu"
    shot tray-menu "$menu"
    xdotool key Up Up Return
    wait_for "$(log_of tray)" "input lock toggled locked=true" 10 && pass "the lock entry locks input" \
      || fail "no 'input lock toggled locked=true'"
    wait_for "$(log_of tray)" 'lock="Unlock input  (Ctrl+Alt+L)"' 10 \
      && pass "the entry now reads \"Unlock input  (Ctrl+Alt+L)\"" || fail "the lock entry did not change"
    # The banner's tint (#FF9F0A at 18 % over the light #FAFAFA) just under its top edge.
    banner=
    for _ in $(seq 1 25); do
      banner=$(import -window "$main" -crop "1x1+40+62" +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1)
      near "$banner" FB EA CF && break
      sleep 0.2
    done
    near "$banner" FB EA CF && pass "the window shows the lock banner ($banner)" || fail "no banner tint at (40, 62): $banner"
    shot tray-locked-window "$main"
    sleep 0.3
    xdotool mousemove --window "$icon" 10 10 click 3
    if find_menu 5; then
      shot tray-menu-locked "$menu"
      xdotool key Up Return
      wait_exit "$p" 15
      [ "$st" = 0 ] && pass "Quit ends the program with status 0" || fail "after Quit: status $st"
      grep -qF "application core stopped" $(log_of tray) && pass "Quit ran the core's stop" \
        || fail "no 'application core stopped' after Quit"
    else fail "the menu did not open a second time"; fi
  else fail "no menu window after a right click"; fi
fi
kill -0 "$p" 2>/dev/null && kill -TERM "$p"
no_qml_warnings "$WORK/tray.err" "tray"
xvfb_stop

# ---- a bare X server: no tray, so the window is shown anyway -------------------------------
start_x
printf 'auto_discover = false\nlaunch_at_login = true\n' >"$WORK/bare.toml"
start bare --autostart; p=$pid
find_window 15 && pass "with no tray an --autostart start shows the window" || fail "no window without a tray"
wait_for "$(log_of bare)" "no system tray on this desktop — showing the window" 5 \
  && pass "and says why in the log" || fail "no 'no system tray' line"
# A close with close_to_tray on does not hide it either.
if [ -n "$win" ]; then
  /usr/bin/python3 "$SRC/tools/wm-close.py" "$win"
  wait_for "$(log_of bare)" "no system tray on this desktop — minimising the window instead of hiding it" 5 \
    && pass "a close without a tray minimises instead of hiding" || fail "no minimise line after a close"
  kill -0 "$p" 2>/dev/null && pass "the program runs on" || fail "the program ended on a close"
  xwininfo -id "$win" >/dev/null 2>&1 && pass "its window still exists" || fail "the window was released"
fi
kill -TERM "$p"
wait_exit "$p" 15
[ "$st" = 0 ] && pass "SIGTERM stops it with status 0" || fail "status $st after SIGTERM"
no_qml_warnings "$WORK/bare.err" "bare"

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
