# Sourced by whole-program tests of two computers: two network namespaces, an X server in
# each, and a settings folder per computer that trusts the other. Needs EXE and SRC set.
#
#   two_computers_up GROUP          namespaces $NS_A/$NS_B, displays $DA/$DB, folders $A/$B
#                                   with identities $UA/$UB, trusting each other; WORK is
#                                   the test's temporary folder. Exits 77 when the machine
#                                   cannot give the test a namespace or an X server.
#   xa CMD… / xb CMD…               a client of Alpha's / Beta's display, in its namespace
#   two_side_by_side DIR NAME PEER_UUID [LINE…]  a config.toml: Alpha left of Beta, the
#                                   peer at unit pointer gain; LINEs are further top-level keys
#   start_program NS DISPLAY DIR NAME [VAR=VALUE…]  the program, in the background, with
#                                   these further variables; its pid is in $pid (and in
#                                   two_pids, which the cleanup ends: add helpers' pids there)
#   log_has, count_log, wait_log     see program_log.sh
#   fail / pass TEXT                 a failed / passed check; $failures counts the failed ones
#   wait_trusted_session             a check: both programs hold their trusted session
#   two_verdict PATTERN              ends the test: on a failure, each side's log lines
#                                    matching PATTERN, and status 1
# The cleanup (programs, X servers, namespaces, WORK) runs at exit.

NETNS="$SRC/scripts/netns"
XVFB="$SRC/scripts/xvfb"
two_pids=()
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

two_computers_cleanup() {
  local p
  for p in "${two_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "${XA_PID:-}" ] && "$XVFB" stop "$XA_PID"
  [ -n "${XB_PID:-}" ] && "$XVFB" stop "$XB_PID"
  [ -n "${TWO_GROUP:-}" ] && "$NETNS" down "$TWO_GROUP" >/dev/null 2>&1
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

xa() { ip netns exec "$NS_A" env DISPLAY="$DA" "$@"; }
xb() { ip netns exec "$NS_B" env DISPLAY="$DB" "$@"; }

. "$SRC/tests/system/program_log.sh"

two_make_folder() {
  mkdir -p -m 0700 "$1"
  QUILLOMARE_CONFIG_DIR="$1" QUILLOMARE_NO_INSTALL=1 "$EXE" --print-identity >"$1.identity" 2>/dev/null ||
    { echo "FAIL: --print-identity failed"; exit 1; }
}
two_uuid_of() { awk '/^uuid:/ {print $2}' "$1.identity"; }
two_key_of() { sed -n 2p "$1/identity.key"; }
two_trust() {  # two_trust DIR PEER_DIR PEER_NAME
  printf '[devices.%s]\nname = "%s"\npublic_key = "%s"\nadded_at_ms = 1\n' \
    "$(two_uuid_of "$2")" "$3" "$(two_key_of "$2")" >"$1/trusted_devices.toml"
}

two_x() {  # two_x NS: an X server in the namespace; "DISPLAY PID" goes to $started
  started=$(ip netns exec "$1" "$XVFB" start 1280x800x24) && return 0
  [ $? = 77 ] && { echo "SKIP: Xvfb is missing (scripts/install-deps)"; exit 77; }
  echo "FAIL: Xvfb did not start"
  exit 1
}

two_computers_up() {
  TWO_GROUP="$1"
  if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is missing (scripts/install-deps)"; exit 77; }
  WORK=$(mktemp -d /tmp/qm-two-XXXXXX)
  trap two_computers_cleanup EXIT
  "$NETNS" up "$TWO_GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
  NS_A="$TWO_GROUP-1"
  NS_B="$TWO_GROUP-2"
  two_x "$NS_A"
  DA=${started%% *} XA_PID=${started#* }
  two_x "$NS_B"
  DB=${started%% *} XB_PID=${started#* }
  export QT_QPA_PLATFORM=offscreen
  export XDG_RUNTIME_DIR="$WORK/runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  A="$WORK/alpha"
  B="$WORK/beta"
  two_make_folder "$A"
  two_make_folder "$B"
  UA=$(two_uuid_of "$A")
  UB=$(two_uuid_of "$B")
  two_trust "$A" "$B" Beta
  two_trust "$B" "$A" Alpha
}

# Both computers hold the same arrangement, 1280x800 each; the peer's pointer settings are unit
# gain, no acceleration, so a move of N pixels at Alpha is N pixels at Beta.
two_side_by_side() {
  local dir=$1 name=$2 peer=$3
  shift 3
  {
    printf 'device_name = "%s"\nauto_connect = true\n' "$name"
    local line
    for line in "$@"; do printf '%s\n' "$line"; done
    printf '\n[devices.%s]\npointer_gain = 1.0\npointer_accel = 1.0\n' "$peer"
    printf '\n[layout]\nrevision = 7\nedited_by = "%s"\n' "$UA"
    printf '\n[layout.places.%s]\nx = 0.0\ny = 0.0\nw = 1280.0\nh = 800.0\n' "$UA"
    printf '\n[layout.places.%s]\nx = 1280.0\ny = 0.0\nw = 1280.0\nh = 800.0\n' "$UB"
  } >"$dir/config.toml"
}

start_program() {
  local ns=$1 display=$2 dir=$3 name=$4
  shift 4
  ip netns exec "$ns" env DISPLAY="$display" QUILLOMARE_CONFIG_DIR="$dir" QUILLOMARE_NO_INSTALL=1 QUILLOMARE_LOG=debug \
    "$@" "$EXE" >>"$WORK/$name.out" 2>&1 &
  pid=$!
  two_pids+=($pid)
}

wait_trusted_session() {
  if wait_log "$A" "session established \(trusted\) peer=$UB" 30 &&
     wait_log "$B" "session established \(trusted\) peer=$UA" 30; then
    pass "the two computers hold a trusted session"
  else
    fail "no trusted session"
  fi
}

two_verdict() {  # two_verdict PATTERN
  if [ "$failures" -ne 0 ]; then
    local d
    for d in "$A" "$B"; do
      echo "--- log of $d"
      grep -hE "$1" "$d"/logs/quillomare.log.* | tail -40
    done
    exit 1
  fi
  echo "all passed"
}
