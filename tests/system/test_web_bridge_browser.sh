#!/usr/bin/env bash
# The real program with its web bridge in one network namespace and Chromium in another, on
# one private segment: the page is served with its fixed headers and six wrong PINs from the
# browser lock its address out, which the program reports.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
NETNS="$SRC/scripts/netns"
WEB="$SRC/tests/web"

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
if ! command -v node >/dev/null || ! command -v chromium >/dev/null || [ ! -d "$WEB/node_modules/playwright-core" ]; then
  echo "SKIP: node, chromium or tests/web/node_modules missing"; exit 77
fi

GROUP="qmwbb$$"
WORK=$(mktemp -d /tmp/qm-web-browser-XXXXXX)
failures=0
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

. "$SRC/tests/system/program_log.sh"

DIR="$WORK/config"
mkdir -p -m 0700 "$DIR" "$WORK/drop"
printf 'device_name = "Bridge"\nweb_bridge = true\n' >"$DIR/config.toml"
ip netns exec "$GROUP-1" env QUILLOMARE_CONFIG_DIR="$DIR" QUILLOMARE_DROP_DIR="$WORK/drop" QUILLOMARE_NO_INSTALL=1 \
  "$EXE" >>"$WORK/out" 2>&1 &
pid=$!
wait_log "$DIR" "web bridge listening url=http://10\.231\.0\.1:41418/" 20 || fail "the bridge did not start"

# The browser's profile and caches stay in the test's folder.
if ip netns exec "$GROUP-2" env HOME="$WORK/home" node "$WEB/whole_program.mjs" "http://10.231.0.1:41418/" \
  >"$WORK/browser" 2>&1; then
  pass "browser: $(tr '\n' ';' <"$WORK/browser")"
else
  fail "the browser run failed"; cat "$WORK/browser"
fi
if wait_log "$DIR" "web bridge PIN lockout tripped peer_ip=10\.231\.0\.2" 5; then
  pass "the program saw the browser's address locked out"
else fail "no lockout line for 10.231.0.2"; fi

kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
if [ "$failures" -ne 0 ]; then
  echo "--- output"; tail -20 "$WORK/out"
  echo "--- log"; grep -hE "bridge" "$DIR"/logs/quillomare.log.* | tail -20
  exit 1
fi
echo "all passed"
