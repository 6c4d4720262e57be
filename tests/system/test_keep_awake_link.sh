#!/usr/bin/env bash
# Keep-awake follows the link: two trusting copies of the program in network namespaces of
# their own, each with a session bus whose screen saver records its calls. Each takes one
# inhibit once they are linked; when Beta quits, Alpha gives its inhibit back with the
# cookie it was handed, and Beta's hold is gone too.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
SERVICES=${QM_DESKTOP_SERVICES:?QM_DESKTOP_SERVICES must name qm-test-desktop-services}
command -v dbus-daemon >/dev/null || { echo "SKIP: dbus-daemon is missing (scripts/install-deps)"; exit 77; }
. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmawake$$"

# A bus per computer on a socket path (an abstract socket would stay in one namespace).
for who in a b; do
  dbus-daemon --session --nofork --address="unix:path=$WORK/bus-$who" --print-address=1 >"$WORK/bus-$who.addr" 2>/dev/null &
  two_pids+=($!)
  for _ in $(seq 1 1000); do [ -s "$WORK/bus-$who.addr" ] && break; sleep 0.02; done
  DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus-$who" "$SERVICES" "$WORK/calls-$who" >"$WORK/services-$who.out" &
  two_pids+=($!)
  for _ in $(seq 1 1000); do grep -q ready "$WORK/services-$who.out" 2>/dev/null && break; sleep 0.02; done
  grep -q ready "$WORK/services-$who.out" || { echo "FAIL: the desktop services did not start"; exit 1; }
done
for who in "$A Alpha" "$B Beta"; do
  printf 'device_name = "%s"\nauto_connect = true\nkeep_awake = true\n' "${who#* }" >"${who%% *}/config.toml"
done

# wait_calls WHO REGEX [SECONDS]: until a recorded call of that computer's services matches.
wait_calls() {
  local i
  for i in $(seq 1 $((${3:-20} * 20))); do
    grep -qE -- "$2" "$WORK/calls-$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
inhibits() { grep -c '^Inhibit' "$WORK/calls-$1" 2>/dev/null; }

# Alpha alone holds nothing.
start_program "$NS_A" "$DA" "$A" alpha DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus-a"; pa=$pid
wait_log "$A" "ui ready" 30 || fail "Alpha did not start"
[ "$(inhibits a)" = 0 ] || fail "Alpha inhibited before it was linked: $(cat "$WORK/calls-a")"
start_program "$NS_B" "$DB" "$B" beta DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus-b"; pb=$pid
wait_trusted_session

for who in a b; do
  if wait_calls "$who" $'^Inhibit\tQuillomare\tlinked to another computer\tcookie=[0-9]+$'; then
    pass "computer $who inhibits the screen saver once linked"
  else fail "computer $who: no inhibit: $(cat "$WORK/calls-$who" 2>/dev/null)"; fi
done
cookie_a=$(sed -n 's/^Inhibit\t.*\tcookie=//p' "$WORK/calls-a" | head -1)
wait_log "$A" "keep-awake inhibitor changed level=2" 10 || fail "Alpha did not log the change"

kill -TERM "$pb"
wait "$pb" 2>/dev/null
if wait_calls a "^UnInhibit	$cookie_a\$" 30; then pass "Alpha gives its inhibit back (cookie $cookie_a) when the link ends"
else fail "Alpha did not uninhibit: $(cat "$WORK/calls-a")"; fi
if wait_calls b $'^(UnInhibit|Released)\t' 10; then pass "Beta's hold ended when it quit"
else fail "Beta's hold outlived it: $(cat "$WORK/calls-b")"; fi
wait_log "$A" "keep-awake inhibitor changed level=0" 10 || fail "Alpha did not log the change back"
[ "$(inhibits a)" = 1 ] || fail "Alpha inhibited again: $(cat "$WORK/calls-a")"

two_verdict "keep-awake|session"
