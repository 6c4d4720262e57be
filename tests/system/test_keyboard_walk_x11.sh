#!/usr/bin/env bash
# The main window worked by keyboard alone, as assistive technology reads it: Alpha's real
# program on an X server of its own, with a session bus and the accessibility bus of its
# own, linked with Beta in a network namespace of its own each. keyboard_walk.py lists every
# control of the devices page and of the settings page with its name and role over AT-SPI,
# checks that Tab reaches each one, and works each one with Space or Enter.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}

# pyatspi is the system's: a python3 earlier on PATH (pyenv, /usr/local) does not have it.
PY=/usr/bin/python3
LAUNCHER=/usr/libexec/at-spi-bus-launcher
for tool in xdotool import dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
[ -x "$LAUNCHER" ] || { echo "SKIP: at-spi2-core is missing (scripts/install-deps)"; exit 77; }
"$PY" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is missing (scripts/install-deps)"; exit 77; }

. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmwalk$$"

walk_cleanup() {
  # The accessibility bus launcher ends its bus when it ends; then the session bus goes.
  if [ -n "${ATSPI_PID:-}" ]; then kill -TERM "$ATSPI_PID" 2>/dev/null; wait "$ATSPI_PID" 2>/dev/null; fi
  if [ -n "${BUS_PID:-}" ]; then kill -TERM "$BUS_PID" 2>/dev/null; wait "$BUS_PID" 2>/dev/null; fi
  two_computers_cleanup
}
trap walk_cleanup EXIT

# Alpha's desktop: a session bus (a socket file, so the namespace does not matter), the
# accessibility bus on it, and an xdg-open that only writes down what it was asked to open.
ip netns exec "$NS_A" dbus-daemon --session --nofork --address="unix:path=$WORK/bus" --print-address=3 \
  3>"$WORK/bus-address" 2>/dev/null &
BUS_PID=$!
for _ in $(seq 1 400); do [ -s "$WORK/bus-address" ] && break; sleep 0.05; done
BUS=$(head -1 "$WORK/bus-address")
[ -n "$BUS" ] || { echo "FAIL: the session bus did not start"; exit 1; }
ip netns exec "$NS_A" env DISPLAY="$DA" DBUS_SESSION_BUS_ADDRESS="$BUS" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
  "$LAUNCHER" --launch-immediately >"$WORK/atspi.out" 2>&1 &
ATSPI_PID=$!
for _ in $(seq 1 200); do
  ip netns exec "$NS_A" env DBUS_SESSION_BUS_ADDRESS="$BUS" dbus-send --session --print-reply \
    --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.05
done
mkdir -p "$WORK/bin" "$WORK/home-a" "$WORK/home-b"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$WORK/opened" >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"

two_side_by_side "$A" Alpha "$UB" 'theme = "light"' 'close_to_tray = false'
two_side_by_side "$B" Beta "$UA"
start_program "$NS_B" "$DB" "$B" beta HOME="$WORK/home-b"
start_program "$NS_A" "$DA" "$A" alpha QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  DBUS_SESSION_BUS_ADDRESS="$BUS" HOME="$WORK/home-a" PATH="$WORK/bin:$PATH"
wait_trusted_session

win=
for _ in $(seq 1 300); do
  for w in $(xa xdotool search --onlyvisible --name '^Quillomare$' 2>/dev/null); do
    [ "$(xa xdotool getwindowname "$w" 2>/dev/null)" = "Quillomare" ] && win=$w
  done
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || { echo "FAIL: no window"; exit 1; }

ip netns exec "$NS_A" env DISPLAY="$DA" DBUS_SESSION_BUS_ADDRESS="$BUS" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
  "$PY" "$SRC/tests/system/keyboard_walk.py" "$A/config.toml" "$WORK/opened" Beta
st=$?
[ "$st" = 0 ] && pass "the keyboard walk" || fail "the keyboard walk (status $st)"
if [ -n "${QM_UI_SHOTS_DIR:-}" ]; then
  mkdir -p "$QM_UI_SHOTS_DIR"
  xa import -window "$win" "$QM_UI_SHOTS_DIR/keyboard-walk-end.png" 2>/dev/null
fi
if grep -qE '\.qml:|qrc:/|QML|ReferenceError|TypeError' "$WORK/alpha.out"; then
  fail "QML warnings from Alpha"; grep -E '\.qml:|qrc:/|QML|ReferenceError|TypeError' "$WORK/alpha.out" | head
fi
two_verdict 'extend|session|error|warn'
