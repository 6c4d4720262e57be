#!/usr/bin/env bash
# Self-update through the whole program, against a loopback HTTPS stand-in of the maker's
# service. The program is the build's test-key executable copied into a folder of its own.
# An unsigned manifest: "Check for updates", then "Update now" refuses, and the service is
# never asked for the archive. A manifest signed with the test key: "Update now" replaces
# the program, which starts again from its new file with --relaunched-for-update once the
# old one let go of its lock; that start removes the copy the update set aside. The same
# update for a program run by another user from a folder it cannot write: refused at the
# swap, the old program untouched. Runs inside a network namespace made here.
set -uo pipefail

SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
TESTKEY_EXE=${QM_EXE_TESTKEY:-}
TESTKEY=${QM_TESTKEY:-}
if [ -z "$TESTKEY_EXE" ] || [ ! -x "$TESTKEY_EXE" ] || [ ! -f "$TESTKEY" ]; then
  echo "SKIP: the build has no quillomare-testkey"; exit 77
fi

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-update Xvfb xdotool import convert curl openssl python3 tar

# ---- inside the namespace ------------------------------------------------------------------

source "$SRC/tests/system/desktop_session.sh" update-test
start_session_bus
start_x
export XDG_DATA_HOME="$WORK/data"
export QUILLOMARE_CONFIG_DIR="$WORK/cfg"
mkdir -p "$WORK/cfg"
printf 'auto_discover = false\nauto_update = false\nclose_to_tray = false\ntheme = "light"\n' >"$WORK/cfg/config.toml"
LOG="$WORK/cfg/logs/quillomare.log.*"

# ---- the two builds: the same program, told apart by what follows its last byte ----------

APP="$WORK/app"
mkdir -p "$APP" "$WORK/release"
{ cat "$TESTKEY_EXE"; printf 'QM-OLD-BUILD\n'; } >"$APP/quillomare"
{ cat "$TESTKEY_EXE"; printf 'QM-NEW-BUILD\n'; } >"$WORK/release/quillomare"
chmod 755 "$APP/quillomare" "$WORK/release/quillomare"
tar -czf "$WORK/quillomare-linux.tar.gz" -C "$WORK/release" quillomare
SIZE=$(stat -c %s "$WORK/quillomare-linux.tar.gz")
SHA=$(sha256sum "$WORK/quillomare-linux.tar.gz" | cut -d' ' -f1)

# ---- the service ---------------------------------------------------------------------------

STUB="$WORK/stub"
mkdir -p "$STUB"
echo '{}' >"$STUB/routes.json"
python3 "$SRC/tests/support/service_stub.py" --routes "$STUB/routes.json" --log "$STUB/requests.jsonl" \
  --port-file "$STUB/port" --tls "$STUB/tls" &
pids_to_end+=("$!")
for _ in $(seq 1 600); do [ -s "$STUB/port" ] && break; sleep 0.05; done
[ -s "$STUB/port" ] || { echo "SKIP: the service stub did not start"; exit 77; }
PORT=$(cat "$STUB/port")
export QUILLOMARE_SERVICE_URL="https://127.0.0.1:$PORT"
export CURL_CA_BUNDLE="$STUB/tls/cert.pem"

serve_manifest() {  # serve_manifest signed|unsigned
  cat >"$WORK/manifest.json" <<JSON
{"version": "0.1.0", "tag": "b156", "url": "https://127.0.0.1:$PORT/files/quillomare-linux.tar.gz",
 "name": "quillomare-linux.tar.gz", "size": $SIZE, "sha256": "$SHA", "published_at": 1765000000}
JSON
  if [ "$1" = signed ]; then
    python3 "$SRC/tests/support/sign_manifest.py" --key "$TESTKEY" "$WORK/manifest.json" >"$WORK/served.json" || return 1
  else
    cp "$WORK/manifest.json" "$WORK/served.json"
  fi
  python3 - "$STUB/routes.json" "$WORK/served.json" "$WORK/quillomare-linux.tar.gz" <<'PY'
import json, sys
routes = {"/v1/updates/linux": {"status": 200, "body": open(sys.argv[2]).read()},
          "/files/quillomare-linux.tar.gz": {"file": sys.argv[3]}}
json.dump(routes, open(sys.argv[1] + ".tmp", "w"))
import os; os.replace(sys.argv[1] + ".tmp", sys.argv[1])
PY
}
archive_requests() { grep -c '"/files/quillomare-linux.tar.gz"' "$STUB/requests.jsonl" 2>/dev/null; }

# ---- the window ----------------------------------------------------------------------------

shot() {  # shot NAME
  local dir=${QM_UI_SHOTS_DIR:-$WORK/shots}
  mkdir -p "$dir"
  import -window "$win" "$dir/update-$1.png" 2>/dev/null
}
# The rows of link-blue text, "y x1-x2 ...", top to bottom.
blue_rows() {
  import -window "$win" "$WORK/probe.png" 2>/dev/null || return 0
  python3 "$SRC/tests/system/blue_links.py" "$WORK/probe.png"
}
# Clicks the middle of run N (1 = first) of the row picked by AWK-CONDITION on the number
# of runs, the lowest such row; fails when there is none within SECONDS.
click_run() {  # click_run MIN-RUNS N SECONDS
  local i row y run a b
  for i in $(seq 1 $(($3 * 4))); do
    row=$(blue_rows | awk -v m="$1" 'NF - 1 >= m { r = $0 } END { print r }')
    if [ -n "$row" ]; then
      y=${row%% *}
      run=$(echo "$row" | awk -v n="$(($2 + 1))" '{ print $n }')
      a=${run%-*}; b=${run#*-}
      xdotool mousemove --window "$win" $(((a + b) / 2)) "$y" click 1
      return 0
    fi
    sleep 0.25
  done
  return 1
}
open_about_card() {
  xdotool mousemove --window "$win" 504 28 click 1  # "Settings"
  sleep 0.7
  xdotool mousemove --window "$win" 280 500
  for _ in $(seq 1 60); do xdotool click 5; done   # to the end of the page
  sleep 0.5
}
start_program() {  # the pid goes to $pid
  "$APP/quillomare" >"$WORK/out.$1" 2>"$WORK/err.$1" &
  pid=$!
  pids_to_end+=("$pid")
  find_window 30 || { fail "$1: no window"; cat "$WORK/err.$1"; return 1; }
  xdotool windowfocus --sync "$win" 2>/dev/null
  open_about_card
}
# "Check for updates" (the lowest row of blue text with one run while no update is
# offered), then "Update now" (the second run of the lowest row with three: the check row
# below the links row).
check_then_update() {  # check_then_update LABEL
  click_run 1 1 10 || { fail "$1: no \"Check for updates\" drawn"; shot "$1-no-check"; return 1; }
  local i
  for i in $(seq 1 80); do
    [ "$(blue_rows | awk 'NF - 1 >= 3' | wc -l)" -ge 2 ] && break
    sleep 0.25
  done
  shot "$1-offered"
  if [ "$(blue_rows | awk 'NF - 1 >= 3' | wc -l)" -ge 2 ]; then pass "$1: \"Update now\" is offered"
  else fail "$1: no \"Update now\" after the check"; blue_rows; return 1; fi
  click_run 3 2 5
}

# ---- an unsigned manifest: nothing is downloaded ------------------------------------------

serve_manifest unsigned
start_program unsigned || exit 1
first_pid=$pid
if check_then_update unsigned; then
  if wait_for "$LOG" "self-update failed: this release's manifest lacks the v2 signature" 30; then
    pass "unsigned: the update was refused"
  else fail "unsigned: no refusal in the log"; fi
  shot unsigned-refused
  [ "$(archive_requests)" = 0 ] && pass "unsigned: the archive was never requested" \
    || fail "unsigned: the archive was requested: $(cat "$STUB/requests.jsonl")"
  grep -q 'QM-OLD-BUILD' "$APP/quillomare" && pass "unsigned: the program is unchanged" || fail "unsigned: the program changed"
  kill -0 "$first_pid" 2>/dev/null && pass "unsigned: the program keeps running" || fail "unsigned: the program stopped"
fi
kill -TERM "$first_pid"
wait_exit "$first_pid" 20
[ "$st" = 0 ] || fail "the first program did not stop cleanly (status $st)"

# ---- a signed manifest: replaced, relaunched, the old copy removed -------------------------

serve_manifest signed || { fail "could not sign the manifest"; exit 1; }
start_program signed || exit 1
old_pid=$pid
if check_then_update signed; then
  if wait_for "$LOG" "self-update applied — restarting (ADR-027)" 60; then pass "signed: the update was applied"
  else fail "signed: not applied"; grep -F 'self-update' $LOG; fi
  wait_exit "$old_pid" 30
  [ "$st" = 0 ] && pass "signed: the old program stopped in its normal order" || fail "signed: the old program: $st"
  [ "$(archive_requests)" = 1 ] && pass "signed: the archive was fetched once" || fail "signed: archive requests: $(archive_requests)"
  tail -c 13 "$APP/quillomare" | grep -q 'QM-NEW-BUILD' && pass "signed: the program file is the new build" \
    || fail "signed: the program file is not the new build"
  # The new program: started from the program's path, with the one argument.
  new_pid=
  for i in $(seq 1 600); do
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/exe" 2>/dev/null)" = "$APP/quillomare" ] || continue
      [ "${p#/proc/}" = "$old_pid" ] && continue
      new_pid=${p#/proc/}
    done
    [ -n "$new_pid" ] && break
    sleep 0.05
  done
  if [ -n "$new_pid" ]; then
    pids_to_end+=("$new_pid")
    args=$(tr '\0' ' ' <"/proc/$new_pid/cmdline")
    [ "$args" = "$APP/quillomare --relaunched-for-update " ] && pass "signed: relaunched as: $args" \
      || fail "signed: relaunched as: $args"
    tail -c 13 "/proc/$new_pid/exe" | grep -q 'QM-NEW-BUILD' && pass "signed: the running program is the new build" \
      || fail "signed: the running program is not the new build"
    if wait_for "$LOG" "application core started" 60 && [ "$(cat $LOG | grep -c 'application core started')" -ge 2 ]; then
      pass "signed: the new build took over (its core started)"
    else fail "signed: the new build's core did not start"; fi
    for i in $(seq 1 200); do [ -e "$APP/quillomare.old-$old_pid" ] || break; sleep 0.05; done
    [ ! -e "$APP/quillomare.old-$old_pid" ] && pass "signed: the set-aside copy is gone at the new start" \
      || fail "signed: $APP/quillomare.old-$old_pid is still there"
    kill -TERM "$new_pid"
    for i in $(seq 1 400); do kill -0 "$new_pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$new_pid" 2>/dev/null && fail "signed: the new program did not stop"
  else
    fail "signed: no program runs from $APP/quillomare after the update"
    ls -la "$APP"
  fi
fi

# ---- a swap that cannot write beside the program: nothing installed ------------------------
# The automatic update of a program that another user runs from a folder it may not write
# (root's, run as nobody through setpriv): everything up to the swap succeeds, the swap
# fails, and the old program keeps running as it was.

if command -v setpriv >/dev/null; then
  chmod 755 "$WORK"
  APP2="$WORK/app2"
  mkdir -p "$APP2"
  { cat "$TESTKEY_EXE"; printf 'QM-OLD-BUILD\n'; } >"$APP2/quillomare"
  chmod 755 "$APP2" "$APP2/quillomare"
  NOBODY="$WORK/nobody"
  mkdir -p "$NOBODY/cfg" "$NOBODY/data" "$NOBODY/runtime"
  printf 'auto_discover = false\nauto_update = true\n' >"$NOBODY/cfg/config.toml"
  chown -R 65534:65534 "$NOBODY"
  chmod 700 "$NOBODY/runtime"
  chmod -R a+rX "$STUB/tls/cert.pem"
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env QUILLOMARE_CONFIG_DIR="$NOBODY/cfg" XDG_DATA_HOME="$NOBODY/data" XDG_RUNTIME_DIR="$NOBODY/runtime" \
    HOME="$NOBODY" QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$APP2/quillomare" >"$WORK/out.nobody" 2>"$WORK/err.nobody" &
  nobody_pid=$!
  pids_to_end+=("$nobody_pid")
  NLOG="$NOBODY/cfg/logs/quillomare.log.*"
  if wait_for "$NLOG" "self-update failed: " 90; then
    why=$(cat $NLOG | grep -o 'self-update failed: .*' | head -1)
    case "$why" in
      # Not the file's owner and no write to the folder: the link aside is refused
      # (EPERM under protected_hardlinks, else EACCES).
      *"renaming the running exe aside: Operation not permitted"* | *"renaming the running exe aside: Permission denied"*)
        pass "another user: the swap was refused ($why)" ;;
      *) fail "another user: $why" ;;
    esac
    grep -q 'QM-OLD-BUILD' "$APP2/quillomare" && [ "$(ls "$APP2")" = quillomare ] \
      && pass "another user: nothing was installed" || fail "another user: the folder holds $(ls "$APP2")"
    kill -0 "$nobody_pid" 2>/dev/null && pass "another user: the old program keeps running" \
      || fail "another user: the program stopped"
    ls "$NOBODY/data/Quillomare" 2>/dev/null | grep -q '^update-' && fail "another user: the staging folder stayed" \
      || pass "another user: the staging folder was removed"
  else
    fail "another user: no update outcome in the log"; tail -20 $NLOG 2>/dev/null; tail -5 "$WORK/err.nobody"
  fi
  kill -TERM "$nobody_pid" 2>/dev/null
  wait_exit "$nobody_pid" 20
else
  echo "note: setpriv is missing — the swap as another user is not tried"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  tail -40 $LOG
  exit 1
fi
echo "all checks passed"
