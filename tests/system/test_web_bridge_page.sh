#!/usr/bin/env bash
# The browser page against the real program with its web bridge and its own X server in one
# network namespace, Chromium in another: the PIN read off the program's window (AT-SPI), as
# the person would read it there, opens the page; a name that tries to be markup is listed
# as text; a 50 MiB file and a folder dropped on the page land in the drop folder byte for
# byte; a text sent from the page is on this computer's clipboard (xclip on the program's X
# server).
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
NETNS="$SRC/scripts/netns"
XVFB="$SRC/scripts/xvfb"
WEB="$SRC/tests/web"

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
if ! command -v node >/dev/null || ! command -v chromium >/dev/null || [ ! -d "$WEB/node_modules/playwright-core" ]; then
  echo "SKIP: node, chromium or tests/web/node_modules missing"; exit 77
fi
for tool in Xvfb xclip xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }

GROUP="qmwbp$$"
WORK=$(mktemp -d /tmp/qm-web-page-XXXXXX)
failures=0
XPID=""
cleanup() {
  [ -s "$WORK/qm.pid" ] && kill -KILL "$(cat "$WORK/qm.pid")" 2>/dev/null
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$XPID" ] && "$XVFB" stop "$XPID"
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
NS="$GROUP-1"
started=$(ip netns exec "$NS" "$XVFB" start 1280x800x24) || { [ $? = 77 ] && { echo "SKIP: Xvfb is missing (scripts/install-deps)"; exit 77; }; echo "FAIL: Xvfb did not start"; exit 1; }
D=${started%% *} XPID=${started#* }

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
. "$SRC/tests/system/program_log.sh"

DIR="$WORK/config"
mkdir -p -m 0700 "$DIR" "$WORK/drop" "$WORK/runtime" "$WORK/tmp"
printf 'device_name = "Bridge"\nweb_bridge = true\n' >"$DIR/config.toml"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The window on the X server (its labels are what AT-SPI reads), on a session bus of its own.
ip netns exec "$NS" env DISPLAY="$D" XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QUILLOMARE_CONFIG_DIR="$DIR" QUILLOMARE_DROP_DIR="$WORK/drop" \
  QUILLOMARE_NO_INSTALL=1 dbus-run-session -- bash -c \
  "\"$EXE\" >>\"$WORK/out\" 2>&1 & p=\$!; echo \$p >\"$WORK/qm.pid\"; /usr/bin/python3 \"$SRC/tests/system/read_bridge_pin.py\" 30 >\"$WORK/pin\"; wait \$p" \
  >>"$WORK/bus" 2>&1 &
pid=$!
wait_log "$DIR" "web bridge listening url=http://10\.231\.0\.1:41418/" 20 || fail "the bridge did not start"
wait_log "$DIR" "clipboard watcher started on the X11 clipboard" 10 || fail "the clipboard watcher did not start"
for i in $(seq 1 600); do [ -s "$WORK/pin" ] && break; sleep 0.05; done
PIN=$(cat "$WORK/pin" 2>/dev/null)
if [[ "$PIN" =~ ^[0-9]{6}$ ]]; then pass "the window shows the PIN"
else fail "no PIN read off the window"; fi

TEXT="from the browser ✓ $$"
# The browser's profile, caches and the files it drops stay in the test's folder.
if ip netns exec "$GROUP-2" env HOME="$WORK/home" TMPDIR="$WORK/tmp" node "$WEB/page_on_program.mjs" \
  "http://10.231.0.1:41418/" "$PIN" "$WORK/drop" "$TEXT" >"$WORK/browser" 2>&1; then
  pass "browser: $(tr '\n' ';' <"$WORK/browser")"
else
  fail "the browser run failed"; cat "$WORK/browser"
fi
got=""
for i in $(seq 1 100); do
  got=$(ip netns exec "$NS" env DISPLAY="$D" xclip -selection clipboard -o 2>/dev/null)
  [ "$got" = "$TEXT" ] && break
  sleep 0.05
done
if [ "$got" = "$TEXT" ]; then pass "the text sent from the page is on this computer's clipboard"
else fail "the clipboard holds '$got'"; fi

# The program ends by its own pid; the session bus goes with it.
qm=$(cat "$WORK/qm.pid" 2>/dev/null)
[ -n "$qm" ] && kill -TERM "$qm" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
if [ "$failures" -ne 0 ]; then
  echo "--- output"; tail -20 "$WORK/out"
  echo "--- log"; grep -hE "bridge|clipboard|upload|receiv" "$DIR"/logs/quillomare.log.* | tail -20
  exit 1
fi
echo "all passed"
