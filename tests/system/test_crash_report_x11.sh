#!/usr/bin/env bash
# The crash report through the whole program: a crash forced by --crash-test, the restart
# showing the crash card (screenshots), "Send report" posting one report to the loopback
# report service, scrubbed of the home folder it was started from, and the card gone; then a
# service answering 503: the hint naming where the record is kept, and the card offered
# again. curl runs as the program's child while it holds its listener, and holds no socket.
# Everything runs inside a network namespace made here.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-crash Xvfb xdotool import curl openssl python3

# ---- inside the namespace ------------------------------------------------------------------

source "$SRC/tests/system/desktop_session.sh" crash-test
test_cleanup() { [ -n "${HOME_DIR:-}" ] && rm -rf "$HOME_DIR"; }
start_session_bus
start_x

count_of() { cat $1 2>/dev/null | grep -cF -- "$2"; }
wait_count() {  # wait_count FILE-GLOB TEXT N SECONDS: until TEXT shows N times
  local i
  for i in $(seq 1 $(($4 * 20))); do
    [ "$(count_of "$1" "$2")" -ge "$3" ] && return 0
    sleep 0.05
  done
  return 1
}
shot() {  # shot NAME: kept in QM_UI_SHOTS_DIR when set, else in the work folder
  local dir=${QM_UI_SHOTS_DIR:-$WORK/shots}
  mkdir -p "$dir"
  import -window "$win" "$dir/$1.png" 2>/dev/null
}
# Where the card's "Send report" link is drawn: the top left corner of the box around the
# pixels of its colour, which nothing else in the window has. "x y" or nothing.
send_link_at() {
  local box
  import -window "$win" "$WORK/probe.png" 2>/dev/null || return 0
  box=$(convert "$WORK/probe.png" -fill black +opaque '#F59E0B' -fill white -opaque '#F59E0B' -format '%@' info: 2>/dev/null)
  case "$box" in
    ''|0x0*) ;;
    *) box=${box#*+}; echo "${box%+*} ${box#*+}" ;;
  esac
}
wait_send_link() {  # wait_send_link SECONDS: its position goes to $link
  local i
  for i in $(seq 1 $(($1 * 4))); do
    link=$(send_link_at)
    [ -n "$link" ] && return 0
    sleep 0.25
  done
  return 1
}
wait_no_send_link() {
  local i
  for i in $(seq 1 $(($1 * 4))); do
    [ -z "$(send_link_at)" ] && return 0
    sleep 0.25
  done
  return 1
}

# ---- the report service and a curl that shows what it holds ---------------------------------

STUB="$WORK/stub"
mkdir -p "$STUB"
echo '{"/v1/event": {"status": 200, "body": "{\"ok\":true,\"fingerprint\":\"fp-system\"}"}}' >"$STUB/routes.json"
python3 "$SRC/tests/support/service_stub.py" --routes "$STUB/routes.json" --log "$STUB/requests.jsonl" \
  --port-file "$STUB/port" --tls "$STUB/tls" &
pids_to_end+=("$!")
for _ in $(seq 1 600); do [ -s "$STUB/port" ] && break; sleep 0.05; done
[ -s "$STUB/port" ] || { echo "SKIP: the service stub did not start"; exit 77; }
PORT=$(cat "$STUB/port")
export QUILLOMARE_CRASH_REPORT_URL="https://127.0.0.1:$PORT/v1/event"
export CURL_CA_BUNDLE="$STUB/tls/cert.pem"

REAL_CURL=$(command -v curl)
mkdir -p "$WORK/bin"
cat >"$WORK/bin/curl" <<EOF
#!/bin/sh
ls -l /proc/\$\$/fd >"$WORK/curl-fds.\$\$" 2>&1
exec "$REAL_CURL" "\$@"
EOF
chmod +x "$WORK/bin/curl"
export PATH="$WORK/bin:$PATH"

# The program started from a home folder: the record's backtrace names its path.
mkdir -p /home
HOME_DIR=$(mktemp -d /home/qm-crash-user-XXXXXX)
ln -s "$(readlink -f "$EXE")" "$HOME_DIR/quillomare"
CONF="$WORK/a"
mkdir -p "$CONF"
LOG="$CONF/logs/quillomare.log.*"
RECORDS="$CONF/logs/crashes.log"
MARKER="$CONF/logs/last-crash.txt"

crash() {  # crash LABEL
  QUILLOMARE_CONFIG_DIR="$CONF" "$HOME_DIR/quillomare" --crash-test >"$WORK/crash.out" 2>"$WORK/crash.err"
  local rc=$?
  if [ "$rc" -ne 0 ] && [ -s "$MARKER" ]; then pass "$1: --crash-test ended the program (status $rc) and left the marker"
  else fail "$1: --crash-test status $rc, marker: $(cat "$MARKER" 2>/dev/null)"; fi
}
start() {  # the pid goes to $pid
  QUILLOMARE_CONFIG_DIR="$CONF" "$HOME_DIR/quillomare" >"$WORK/a.out" 2>"$WORK/a.err" &
  pid=$!
  pids_to_end+=("$pid")
}
stop() {
  kill -TERM "$pid" 2>/dev/null
  wait_exit "$pid" 15
  [ "$st" = 0 ] || fail "the program did not stop cleanly (status $st)"
}
WAITING="a crash report is waiting — showing the card"
# Whether the log shows the card offered after the line with TEXT, waiting up to SECONDS.
wait_offered_after() {  # wait_offered_after TEXT SECONDS
  local i
  for i in $(seq 1 $(($2 * 20))); do
    cat $LOG 2>/dev/null | awk -v h="$1" -v w="$WAITING" 'index($0, h) { seen = 1 } seen && index($0, w) { found = 1 }
      END { exit !found }' && return 0
    sleep 0.05
  done
  return 1
}
# Starts the program after a crash, waits for the card and clicks "Send report"; LABEL names
# the screenshots.
offered_and_sent() {  # offered_and_sent LABEL
  local before
  before=$(count_of "$LOG" "$WAITING")
  start
  wait_count "$LOG" "$WAITING" $((before + 1)) 20 || { fail "$1: the card was not offered"; return 1; }
  find_window 20 || { fail "$1: no window"; return 1; }
  if wait_send_link 10; then pass "$1: the crash card is shown"
  else fail "$1: the card's Send report link is not drawn"; shot "$1-card"; return 1; fi
  shot "$1-card"
  xdotool mousemove --window "$win" ${link% *} $((${link#* } + 2)) click 1
}

# ---- a crash, the card, Send ------------------------------------------------------------

crash first
if grep -qF "$HOME_DIR/quillomare" "$RECORDS"; then pass "the record names the program's path under /home"
else fail "the record does not name $HOME_DIR"; cat "$RECORDS"; fi

if offered_and_sent sent; then
  if wait_for "$LOG" "Crash report sent — thank you. It helps make Quillomare more stable." 20; then
    pass "the sent hint"
  else fail "no sent hint"; fi
  n=$(wc -l <"$STUB/requests.jsonl")
  if [ "$n" = 1 ] && python3 - "$STUB/requests.jsonl" <<'EOF'
import json, sys
r = json.loads(open(sys.argv[1]).readline())
body = r["body"]
assert r["method"] == "POST" and r["path"] == "/v1/event", r
report = json.loads(body)
assert report["kind"] == "crash" and report["os"] == "linux", report
assert report["message"] == "crash test: forced by --crash-test", report
assert "/home/" not in body and "qm-crash-user" not in body, body
assert "<home>/quillomare" in report["stack"], report["stack"]
EOF
  then pass "the service got one POST, scrubbed of the home folder"
  else fail "the service got $n requests: $(cat "$STUB/requests.jsonl")"; fi
  [ ! -e "$MARKER" ] && pass "the marker is gone" || fail "the marker stayed"
  if wait_no_send_link 10; then pass "the card is gone"; else fail "the card stayed"; fi
  shot sent-after
  port=$(grep -ho 'listener_port=[0-9]*' $LOG | head -1)
  fds=$(cat "$WORK"/curl-fds.* 2>/dev/null)
  if [ -n "$fds" ] && [ "$port" != "listener_port=0" ] && ! grep -q 'socket:' <<<"$fds"; then
    pass "curl, started while the program held its listener ($port), held no socket"
  else fail "curl's descriptors ($port): $fds"; fi
fi
stop

# ---- a crash, the service down ----------------------------------------------------------

echo '{"/v1/event": {"status": 503}}' >"$STUB/routes.json"
crash second
if offered_and_sent failed; then
  hint="The crash report could not be sent: the report server answered HTTP 503. It is still saved at $RECORDS — you can try again."
  if wait_for "$LOG" "$hint" 20; then pass "the failure hint names where the record is"
  else fail "no failure hint"; grep -F "could not be sent" $LOG; fi
  if wait_offered_after "$hint" 10 && wait_send_link 10; then
    pass "the card is offered again"
  else fail "the card was not offered again"; fi
  shot failed-again
  [ "$(wc -l <"$STUB/requests.jsonl")" = 2 ] && pass "one more POST" || fail "requests: $(cat "$STUB/requests.jsonl")"
  [ -s "$MARKER" ] && pass "the marker is kept" || fail "the marker went"
fi
stop

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  tail -50 $LOG
  exit 1
fi
echo "all checks passed"
