# Sourced, inside the namespace, by the whole-program tests of the desktop program. Gives the
# test a work folder, its checks, a session bus and an X server of its own, and the waits the
# tests share. Everything started here, and every pid in pids_to_end, is ended at exit; a test
# with more to end defines test_cleanup.
#
#   source "$SRC/tests/system/desktop_session.sh" NAME   # WORK=/tmp/qm-NAME-XXXXXX
#   start_session_bus
#   start_x [--tray]

WORK=$(mktemp -d "/tmp/qm-$1-XXXXXX")
failures=0
pids_to_end=()
source "$SRC/scripts/xvfb-session"
desktop_session_end() {
  local p
  for p in "${pids_to_end[@]}"; do kill -KILL "$p" 2>/dev/null; done
  if declare -F test_cleanup >/dev/null; then test_cleanup; fi
  [ -n "${BUS_PID:-}" ] && kill "$BUS_PID" 2>/dev/null
  xvfb_stop
  rm -rf "$WORK"
}
trap desktop_session_end EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
export QUILLOMARE_NO_INSTALL=1
unset WAYLAND_DISPLAY QT_QUICK_BACKEND

# A session bus of our own: no desktop portal and no StatusNotifierWatcher on it, so
# "follow the system" is light and Qt embeds the tray icon in the X tray.
start_session_bus() {
  local i
  BUS_ADDR_FILE="$WORK/bus-address"
  dbus-daemon --session --nofork --print-address=3 3>"$BUS_ADDR_FILE" 2>/dev/null &
  BUS_PID=$!
  for i in $(seq 1 1000); do [ -s "$BUS_ADDR_FILE" ] && break; sleep 0.02; done  # 20 s
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$BUS_ADDR_FILE")
}

start_x() {  # start_x [--tray]: skips when Xvfb is missing, fails when it does not start
  xvfb_start "$@" && return 0
  [ $? = 77 ] && { echo "SKIP: Xvfb is missing (scripts/install-deps)"; exit 77; }
  echo "FAIL: Xvfb did not start"
  exit 1
}

wait_for() {  # wait_for FILE-GLOB TEXT SECONDS
  local file=$1 pattern=$2 limit=${3:-10} i
  for i in $(seq 1 $((limit * 20))); do
    grep -qF -- "$pattern" $file 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
wait_exit() {  # wait_exit PID SECONDS; the status goes to $st ("timeout" if it runs on)
  local pid=$1 limit=${2:-10} i
  st=timeout
  for i in $(seq 1 $((limit * 20))); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; st=$?; return 0; fi
    sleep 0.05
  done
}
# The visible window named exactly "Quillomare" (xdotool matches without case, so Qt's
# client leader "quillomare" is filtered out).
visible_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Quillomare$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Quillomare" ] && { echo "$w"; return; }
  done
}
find_window() {  # find_window SECONDS: the id goes to $win
  local limit=${1:-10} i
  win=
  for i in $(seq 1 $((limit * 20))); do
    win=$(visible_window)
    [ -n "$win" ] && return 0
    sleep 0.05
  done
  return 1
}
shot() {  # shot NAME WINDOW: kept when QM_UI_SHOTS_DIR is set
  [ -n "${QM_UI_SHOTS_DIR:-}" ] || return 0
  mkdir -p "$QM_UI_SHOTS_DIR"
  import -window "$2" "$QM_UI_SHOTS_DIR/$1.png" 2>/dev/null
}
no_qml_warnings() {  # no_qml_warnings STDERR-FILE LABEL
  if grep -qE '\.qml:|qrc:/|QML|ReferenceError|TypeError' "$1"; then
    fail "$2: QML warnings on stderr"; cat "$1"
  else pass "$2: no QML warning on stderr"; fi
}
start() {  # start NAME ARGS...: its own settings folder $WORK/NAME; the pid goes to $pid
  local name=$1; shift
  mkdir -p "$WORK/$name"
  [ -f "$WORK/$name.toml" ] && cp "$WORK/$name.toml" "$WORK/$name/config.toml"
  QUILLOMARE_CONFIG_DIR="$WORK/$name" "$EXE" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  pid=$!
  pids_to_end+=("$pid")
}
log_of() { echo "$WORK/$1/logs/quillomare.log.*"; }
