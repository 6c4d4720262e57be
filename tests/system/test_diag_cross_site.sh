#!/usr/bin/env bash
# The diagnostics server with its rig verbs on refuses what a web page could ask of it: a
# request that names a host other than the server's own loopback name (a page that rebinds
# its own name to 127.0.0.1), and images that a page of another origin, open in headless
# Chromium, points at the verbs. The program's log shows no verb run for them; curl, which
# sends neither kind of header, still runs one. In a network namespace of its own.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
WEB="$SRC/tests/web"
if ! command -v node >/dev/null || ! command -v chromium >/dev/null || [ ! -d "$WEB/node_modules/playwright-core" ]; then
  echo "SKIP: node, chromium or tests/web/node_modules missing"; exit 77
fi

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-diagx curl python3

# ---- inside the namespace ------------------------------------------------------------------
WORK=$(mktemp -d /tmp/qm-diagx-XXXXXX)
PORT=41499
PAGE_PORT=41498
failures=0
pid=""
page_pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$page_pid" ] && kill -KILL "$page_pid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
. "$SRC/tests/system/program_log.sh"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

DIR="$WORK/config"
mkdir -p -m 0700 "$DIR"
printf 'device_name = "Rig"\nauto_discover = false\ndiag_port = %s\n' "$PORT" >"$DIR/config.toml"
env QUILLOMARE_CONFIG_DIR="$DIR" QUILLOMARE_NO_INSTALL=1 QUILLOMARE_DIAG_VERBS=1 QUILLOMARE_LOG=debug \
  "$EXE" >>"$WORK/out" 2>&1 &
pid=$!
wait_log "$DIR" "diagnostics listener on http://127\.0\.0\.1:$PORT/dnd" 20 || fail "the diagnostics server did not start"
verb_runs() { count_log "$DIR" "rig verb \(ADR-219\)"; }

# ---- a foreign Host ------------------------------------------------------------------------
for host in "rebound.evil.example:$PORT" "127.0.0.1" "127.0.0.1:1"; do
  reply=$(curl -s -o "$WORK/body" -w '%{http_code}' -H "Host: $host" "http://127.0.0.1:$PORT/rig/devices")
  if [ "$reply" = 403 ] && [ "$(cat "$WORK/body")" = "host not allowed" ]; then pass "Host $host: 403 host not allowed"
  else fail "Host $host answered $reply: $(cat "$WORK/body")"; fi
done

# ---- images on a page of another origin ------------------------------------------------------
mkdir -p "$WORK/site"
cat >"$WORK/site/page.html" <<HTML
<!doctype html><title>somewhere else</title>
<script>window.settled = 0;</script>
<img src="http://127.0.0.1:$PORT/rig/devices" onload="window.settled++" onerror="window.settled++">
<img src="http://localhost:$PORT/rig/trust?a" onload="window.settled++" onerror="window.settled++">
<img src="http://127.0.0.1:$PORT/dnd" onload="window.settled++" onerror="window.settled++">
HTML
python3 -m http.server "$PAGE_PORT" --bind 127.0.0.1 --directory "$WORK/site" >"$WORK/site.log" 2>&1 &
page_pid=$!
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$PAGE_PORT/page.html" && break; sleep 0.1; done
if env HOME="$WORK/home" node "$WEB/diag_cross_site.mjs" "http://127.0.0.1:$PAGE_PORT/page.html" 3 >"$WORK/browser" 2>&1; then
  pass "browser: $(tr '\n' ';' <"$WORK/browser")"
else fail "the browser run failed: $(cat "$WORK/browser")"; fi
kill "$page_pid" 2>/dev/null
wait "$page_pid" 2>/dev/null
page_pid=""
if wait_log "$DIR" "diagnostics request refused — cross-site requests are refused path=/rig/devices" 10 &&
   wait_log "$DIR" "diagnostics request refused — cross-site requests are refused path=/rig/trust\?a" 10 &&
   wait_log "$DIR" "diagnostics request refused — cross-site requests are refused path=/dnd" 10; then
  pass "the server saw the three requests and refused them as cross-site"
else fail "the server did not log the refusals"; fi
if [ "$(verb_runs)" = 0 ]; then pass "no rig verb ran for the foreign host or the page"
else fail "a verb ran: $(grep -h "rig verb" "$DIR"/logs/quillomare.log.*)"; fi

# ---- curl from this computer still drives the verbs -------------------------------------------
if [ "$(curl -s "http://127.0.0.1:$PORT/rig/devices")" = "no devices" ] && wait_log "$DIR" "rig verb \(ADR-219\) verb=devices" 5; then
  pass "curl's own request runs the verb"
else fail "curl's request did not run the verb"; fi

kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
if [ "$failures" -ne 0 ]; then
  echo "--- output"; tail -20 "$WORK/out"
  echo "--- log"; grep -hE "diag|rig" "$DIR"/logs/quillomare.log.* | tail -20
  exit 1
fi
echo "all passed"
