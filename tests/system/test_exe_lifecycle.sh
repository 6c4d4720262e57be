#!/usr/bin/env bash
# The built program as a whole: start and stop, the single-instance lock, the verbs and crash
# capture. Everything runs inside a network namespace made here (loopback only), so nothing
# the program sends on the network can leave the test.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-exe

# ---- inside the namespace ------------------------------------------------------------------

WORK=$(mktemp -d /tmp/qm-exe-test-XXXXXX)
failures=0
pids_to_end=()
finish() {
  for p in "${pids_to_end[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "${BUS_PID:-}" ] && kill "$BUS_PID" 2>/dev/null
  [ -n "${MONITOR_PID:-}" ] && kill "$MONITOR_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap finish EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

# A session bus of our own, watched for the notifications the program sends.
BUS_ADDR_FILE="$WORK/bus-address"
dbus-daemon --session --nofork --print-address=3 3>"$BUS_ADDR_FILE" 2>/dev/null &
BUS_PID=$!
for _ in $(seq 1 1000); do [ -s "$BUS_ADDR_FILE" ] && break; sleep 0.02; done  # 20 s
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$BUS_ADDR_FILE")
dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" "interface='org.freedesktop.Notifications'" >"$WORK/notifications" 2>&1 &
MONITOR_PID=$!
sleep 0.2

# Waits until the file holds text (a pattern), at most $3 seconds.
wait_for() {
  local file=$1 pattern=$2 limit=${3:-10} i
  for i in $(seq 1 $((limit * 20))); do
    grep -q -- "$pattern" $file 2>/dev/null && return 0  # $file may be a glob
    sleep 0.05
  done
  return 1
}

# Waits for a child to end, at most $2 seconds; its status goes to $st ("timeout" if it runs on).
wait_exit() {
  local pid=$1 limit=${2:-10} i
  st=timeout
  for i in $(seq 1 $((limit * 20))); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; st=$?; return 0; fi
    sleep 0.05
  done
}

start() {  # start DIR NAME: runs the program with its own settings folder; its pid goes to $pid
  QUILLOMARE_CONFIG_DIR="$1" "$EXE" >"$WORK/$2.out" 2>"$WORK/$2.err" &
  pid=$!
  pids_to_end+=("$pid")
}

# ---- start, lock, stop on SIGTERM ----------------------------------------------------------
A="$WORK/a"
start "$A" a; pa=$pid
if wait_for "$A/instance.lock" "^$pa\$" 10; then pass "first copy holds instance.lock with its pid"
else fail "instance.lock does not hold the first copy's pid"; fi

# listening(PID PORT): the process listens on the TCP port.
listening() { ss -Hltnp "sport = :$2" 2>/dev/null | grep -q "pid=$1,"; }
wait_listening() {
  local i
  for i in $(seq 1 200); do listening "$1" "$2" && return 0; sleep 0.05; done
  return 1
}
if wait_listening "$pa" 41420; then pass "first copy listens on 41420"
else fail "first copy does not listen on 41420"; ss -ltnp; fi

if [ "$(stat -c %a "$A")" = 700 ]; then pass "the settings folder is owner-only"
else fail "the settings folder has mode $(stat -c %a "$A")"; fi

# A copy with another settings folder runs beside it.
B="$WORK/b"
start "$B" b; pb=$pid
if wait_for "$B/instance.lock" "^$pb\$" 10 && kill -0 "$pa" && kill -0 "$pb"; then
  pass "a copy with another settings folder runs beside the first"
else fail "a copy with another folder did not run beside the first"; fi
if wait_listening "$pb" 41421; then pass "the copy beside it listens on the next free port, 41421"
else fail "the copy beside it does not listen on 41421"; ss -ltnp; fi

# A second copy with the same folder waits for the lock, notifies and ends with 0.
t0=$(date +%s%N)
QUILLOMARE_CONFIG_DIR="$A" "$EXE" --autostart >"$WORK/second.out" 2>"$WORK/second.err"
rc=$?
waited_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
if [ "$rc" -eq 0 ]; then pass "second copy ends with status 0"; else fail "second copy ended with $rc"; fi
if [ "$waited_ms" -ge 9500 ] && [ "$waited_ms" -lt 20000 ]; then
  pass "second copy waited for the lock (${waited_ms} ms)"
else fail "second copy waited ${waited_ms} ms, not about 10 s"; fi
if wait_for "$WORK/notifications" "Quillomare is already running — look for it in the menu bar or tray." 5; then
  pass "second copy showed the already-running notification"
else fail "no already-running notification"; cat "$WORK/notifications"; fi
if grep -q "^$pa\$" "$A/instance.lock"; then pass "the running copy keeps its pid in instance.lock"
else fail "instance.lock lost the running copy's pid"; fi

# A SIGTERM ends a copy that waits for the lock at once, with status 0.
starts=$(cat "$A"/logs/quillomare.log.* | grep -c "Quillomare starting")
start "$A" waiting; pw=$pid
for i in $(seq 1 200); do
  [ "$(cat "$A"/logs/quillomare.log.* | grep -c "Quillomare starting")" -gt "$starts" ] && break
  sleep 0.05
done
kill -TERM "$pw"
wait_exit "$pw" 5
if [ "$st" = 0 ]; then pass "SIGTERM ends a copy waiting for the lock with status 0"
else fail "a copy waiting for the lock: SIGTERM gave status $st"; fi
if grep -qF "asked to stop while another Quillomare held the settings folder — exiting" "$A"/logs/quillomare.log.*; then
  pass "log: asked to stop while another Quillomare held the settings folder"
else fail "log: no line for the stop during the lock wait"; fi

kill -TERM "$pa"
wait_exit "$pa" 15
if [ "$st" = 0 ]; then pass "SIGTERM stops the first copy with status 0"; else fail "SIGTERM: status $st"; fi
# The stop went through Quit to the core's own stop.
if grep -qF "application core stopped" $A/logs/quillomare.log.*; then pass "SIGTERM: the core ran its stop"
else fail "SIGTERM: no 'application core stopped'"; fi

kill -INT "$pb"
wait_exit "$pb" 15
if [ "$st" = 0 ]; then pass "SIGINT stops the second folder's copy with status 0"; else fail "SIGINT: status $st"; fi
if grep -qF "application core stopped" $B/logs/quillomare.log.*; then pass "SIGINT: the core ran its stop"
else fail "SIGINT: no 'application core stopped'"; fi

# Once the first copy is gone, a new one takes the lock at once.
start "$A" c; pc=$pid
if wait_for "$A/instance.lock" "^$pc\$" 5; then pass "a new copy takes the freed lock"
else fail "a new copy did not take the freed lock"; fi
kill -TERM "$pc"
wait_exit "$pc" 15
[ "$st" = 0 ] || fail "third copy: status $st"

# ---- the log ---------------------------------------------------------------------------------
LOG=$(ls "$A"/logs/quillomare.log.* 2>/dev/null | head -1)
if [ -n "$LOG" ] && [[ "$(basename "$LOG")" =~ ^quillomare\.log\.[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]]; then
  pass "the log file is $(basename "$LOG")"
else fail "no daily log file in $A/logs"; fi
for line in "Quillomare starting version=0.1.0" "ui ready autostart=false" \
            "another Quillomare already runs for this config dir — exiting"; do
  if grep -qF -- "$line" "$LOG" 2>/dev/null; then pass "log: $line"; else fail "log lacks: $line"; fi
done

# ---- settings and the hidden start ------------------------------------------------------------
# run_briefly DIR NAME ARGS...: starts a copy, waits for "ui ready", stops it with SIGTERM.
run_briefly() {
  local dir=$1 name=$2; shift 2
  QUILLOMARE_CONFIG_DIR="$dir" "$EXE" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  local p=$!
  pids_to_end+=("$p")
  wait_for "$dir/logs/quillomare.log.*" "ui ready" 15 || true
  kill -TERM "$p"; wait_exit "$p" 15
  [ "$st" = 0 ] || fail "$name: status $st"
}
log_of() { cat "$1"/logs/quillomare.log.* 2>/dev/null; }

H="$WORK/hidden"; mkdir -p "$H"
printf 'launch_at_login = false\n' >"$H/config.toml"
run_briefly "$H" login-off --autostart
log_of "$H" | grep -qF "ui ready autostart=false" && pass "--autostart with launch_at_login off shows the window" \
  || fail "--autostart with launch_at_login off"
printf 'launch_at_login = true\n' >"$H/config.toml"
: >"$(ls "$H"/logs/quillomare.log.* | head -1)"
run_briefly "$H" login-on --autostart
log_of "$H" | grep -qF "ui ready autostart=true" && pass "--autostart with launch_at_login on starts in the tray" \
  || fail "--autostart with launch_at_login on"
: >"$(ls "$H"/logs/quillomare.log.* | head -1)"
printf 'launch_at_login = false\n' >"$H/config.toml"
run_briefly "$H" update --relaunched-for-update
log_of "$H" | grep -qF "ui ready autostart=true" && pass "--relaunched-for-update starts in the tray" \
  || fail "--relaunched-for-update"

# A lock file that cannot be opened: the program runs unguarded and says so.
U="$WORK/unguarded"; mkdir -p "$U/instance.lock"
run_briefly "$U" unguarded
if log_of "$U" | grep -q "instance lock unavailable (.*) — running unguarded" && log_of "$U" | grep -qF "ui ready"; then
  pass "an unopenable instance.lock runs unguarded"
else fail "unopenable instance.lock"; fi

BAD="$WORK/bad"; mkdir -p "$BAD"
printf 'this is = = not toml\n' >"$BAD/config.toml"
run_briefly "$BAD" bad-config
log_of "$BAD" | grep -qF "invalid config, using defaults: " && pass "an invalid config.toml is logged" \
  || fail "invalid config.toml not logged"
# The core may write a fresh config.toml (its first arrangement); the bad text is kept aside.
if ! grep -qF "not toml" "$BAD/config.toml" 2>/dev/null && grep -qF "not toml" "$BAD"/config.toml.corrupt-* 2>/dev/null; then
  pass "an invalid config.toml is set aside"
else fail "invalid config.toml not set aside"; ls -la "$BAD"; fi

# ---- --print-identity ---------------------------------------------------------------------------
ID="$WORK/identity"
out1=$(QUILLOMARE_CONFIG_DIR="$ID" "$EXE" --print-identity); rc1=$?
out2=$(QUILLOMARE_CONFIG_DIR="$ID" "$EXE" --print-identity --crash-test); rc2=$?
if [ "$rc1" = 0 ] && [ "$rc2" = 0 ] && [ "$out1" = "$out2" ]; then pass "--print-identity is stable across runs"
else fail "--print-identity: $rc1/$rc2, '$out1' vs '$out2'"; fi
python3 - "$ID/identity.key" "$out1" <<'PY' && pass "--print-identity matches identity.key" || fail "--print-identity output"
import hashlib, sys, uuid
lines = open(sys.argv[1]).read().split("\n")
public = bytes.fromhex(lines[1])
ns = uuid.UUID("14e9eade-301c-4c48-8fc6-72eacf74f046")
digest = bytearray(hashlib.sha1(ns.bytes + public).digest()[:16])
digest[6] = (digest[6] & 0x0F) | 0x50
digest[8] = (digest[8] & 0x3F) | 0x80
device = str(uuid.UUID(bytes=bytes(digest)))
fp = hashlib.sha256(public).hexdigest()[:24].upper()
fingerprint = "-".join(fp[i:i + 4] for i in range(0, 24, 4))
want = "uuid:        " + device + "\nfingerprint: " + fingerprint
assert sys.argv[2] == want, (sys.argv[2], want)
PY
[ ! -e "$ID/instance.lock" ] && [ ! -e "$ID/logs" ] || fail "--print-identity ran parts of the normal start"

# ---- crash capture ---------------------------------------------------------------------------
check_crash() {  # check_crash NAME ARG LOCATION_REGEX MESSAGE
  local dir="$WORK/crash-$1" log marker records
  (QUILLOMARE_CONFIG_DIR="$dir" "$EXE" --autostart "$2"; exit $?) >/dev/null 2>&1
  local rc=$?
  log="$dir/logs/crashes.log"; marker="$dir/logs/last-crash.txt"
  [ "$rc" -ne 0 ] || fail "$2 ended normally"
  records=$(grep -c '^---- crash$' "$log" 2>/dev/null || echo 0)
  [ "$(stat -c %a "$dir" 2>/dev/null)" = 700 ] || fail "$2: the settings folder is not owner-only"
  [ "$records" = 1 ] || { fail "$2 left $records records"; return; }
  python3 - "$log" "$marker" "$3" "$4" <<'PY' && pass "$2 leaves one record and the marker" || fail "$2 record or marker"
import re, sys
log = open(sys.argv[1], encoding="utf-8").read()
marker = open(sys.argv[2], encoding="utf-8").read()
loc_re, message = sys.argv[3], sys.argv[4]
assert log.startswith("---- crash\n") and log.endswith("\n\n"), "record frame"
lines = log.split("\n")
assert re.fullmatch(r"time:      \d+ \(unix seconds\)", lines[1]), lines[1]
assert lines[2] == "version:   0.1.0 (b155)", lines[2]
assert re.fullmatch(r"thread:    \S.*", lines[3]), lines[3]
assert lines[4].startswith("location:  ") and re.fullmatch(loc_re, lines[4][11:]), lines[4]
assert lines[5] == "message:   " + message, lines[5]
assert lines[6] == "backtrace:", lines[6]
assert re.fullmatch(r"frames \(from quillomare_stack_anchor\):( [+-]0x[0-9a-f]+)+", lines[7]), lines[7]
location = lines[4][11:]
assert marker == "0.1.0 (b155) \u2014 " + message + " at " + location + "\n", repr(marker)
PY
}
check_crash panic --crash-test 'src/app/crash\.cpp:[0-9]+:[0-9]+' "crash test: forced by --crash-test"
check_crash other --crash-test=other 'src/app/crash\.cpp:[0-9]+:[0-9]+' "crash test: forced by --crash-test"
check_crash native --crash-test=native 'exception ACCESS_VIOLATION \(0xc0000005\)' \
  "the process raised ACCESS_VIOLATION (0xc0000005)"
if grep -qx '(unhandled exception, reading address 0x0 - no symbolic backtrace)' "$WORK/crash-native/logs/crashes.log"; then
  pass "native record names the null read"
else fail "native record's detail line"; fi
# Verbs run no normal start: no lock file was made.
[ ! -e "$WORK/crash-panic/instance.lock" ] || fail "--crash-test took the instance lock"

# ---- usage errors ------------------------------------------------------------------------------
usage() {  # usage TEXT ARGS...
  local text=$1; shift
  local err rc
  err=$(QUILLOMARE_CONFIG_DIR="$WORK/usage" "$EXE" "$@" 2>&1 >/dev/null); rc=$?
  if [ "$rc" = 1 ] && grep -qF "$text" <<<"$err"; then pass "$* -> $text"; else fail "$*: status $rc, '$err'"; fi
}
usage "usage: --install-vdd <zip path>" --install-vdd
usage "usage: --vdd-watchdog-launch <pid> <pidfile>" --vdd-watchdog-launch 12
usage "usage: --vdd-watchdog <pid>" --vdd-watchdog 12a
[ ! -e "$WORK/usage/instance.lock" ] || fail "a usage error took the instance lock"

# ---- the administrator-prompt helper's verbs: no such helper exists on this platform ----------
for verb in --uia-helper --uia-launch --uia-service --install-uia-service --remove-uia-service; do
  usage "the administrator-prompt helper does not exist on Linux" "$verb"
done
[ ! -e "$WORK/usage/instance.lock" ] && [ ! -e "$WORK/usage/logs" ] || fail "a helper verb ran parts of the normal start"

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
