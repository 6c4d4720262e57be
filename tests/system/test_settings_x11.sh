#!/usr/bin/env bash
# The real program on an X server of the test's own (Xvfb, no window manager): its
# settings page saves a switch at once, a typed name only on Enter, and a name still being
# typed when the window is closed; config.toml is read back each time. Runs inside a
# network namespace made here.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-settings Xvfb xdotool import

# ---- inside the namespace ------------------------------------------------------------------

source "$SRC/tests/system/desktop_session.sh" settings-test
pid=
test_cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; }
export QUILLOMARE_CONFIG_DIR="$WORK/cfg"
start_session_bus
start_x

shot() {  # shot NAME: kept when QM_UI_SHOTS_DIR is set
  [ -n "${QM_UI_SHOTS_DIR:-}" ] || return 0
  mkdir -p "$QM_UI_SHOTS_DIR"
  import -window "$win" "$QM_UI_SHOTS_DIR/$1.png" 2>/dev/null
}
config_has() {  # config_has LINE SECONDS
  local i
  for i in $(seq 1 $(($2 * 20))); do
    grep -qxF -- "$1" "$WORK/cfg/config.toml" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
mkdir -p "$WORK/cfg"
printf 'auto_discover = false\nclose_to_tray = false\ntheme = "light"\ndevice_name = "alpha"\n' >"$WORK/cfg/config.toml"
"$EXE" >"$WORK/out" 2>"$WORK/err" &
pid=$!
win=
for _ in $(seq 1 300); do
  for w in $(xdotool search --onlyvisible --name '^Quillomare$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Quillomare" ] && win=$w
  done
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || { echo "FAIL: no window"; cat "$WORK/err"; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null
sleep 1

# ---- the settings page (positions of the 560 x 820 window's layout) ---------------------
xdotool mousemove --window "$win" 504 28 click 1   # "Settings"
sleep 0.7
shot x11-settings
xdotool mousemove --window "$win" 515 257 click 1  # the "Clipboard Sync" switch
if config_has "clipboard_sync = false" 5; then pass "the Clipboard Sync switch saved clipboard_sync = false"
else fail "config.toml after the switch: $(cat "$WORK/cfg/config.toml")"; fi

xdotool mousemove --window "$win" 453 75 click 1   # the Device Name field
xdotool key ctrl+a
xdotool type --delay 20 "studio"
sleep 0.3
grep -qxF 'device_name = "alpha"' "$WORK/cfg/config.toml" && pass "a name being typed is not saved" \
  || fail "the name was saved before Enter"
xdotool key Return
if config_has 'device_name = "studio"' 5; then pass "Enter saved the typed name"; else fail "Enter did not save the name"; fi

# Closing the window while a new name is typed commits it; close_to_tray is off, so the
# program ends.
xdotool mousemove --window "$win" 453 75 click 1
xdotool key ctrl+a
xdotool type --delay 20 "hall"
sleep 0.3
shot x11-settings-typing
/usr/bin/python3 "$SRC/tools/wm-close.py" "$win"
st=timeout
for _ in $(seq 1 200); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; st=$?; break; fi
  sleep 0.05
done
pid=
[ "$st" = 0 ] && pass "closing the window ends the program with status 0" || fail "status after the close: $st"
grep -qxF 'device_name = "hall"' "$WORK/cfg/config.toml" && pass "closing the window saved the name being typed" \
  || fail "config.toml after the close: $(cat "$WORK/cfg/config.toml")"

if grep -qE '\.qml:|qrc:/|QML|ReferenceError|TypeError' "$WORK/err"; then fail "QML warnings on stderr"; cat "$WORK/err"
else pass "no QML warning on stderr"; fi

[ "$failures" = 0 ] || exit 1
