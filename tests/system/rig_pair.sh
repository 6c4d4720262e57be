# Sourced by whole-program tests that drive two copies of the program through the rig verbs
# of their diagnostics servers. Needs EXE, WORK and PORT set and a pids array, which the
# test's cleanup ends.
#
#   folder DIR NAME           a settings folder with the diagnostics port, trusting no one
#   uuid_of DIR               the identity of that folder's computer
#   alpha_beta_folders        the two computers' folders: A ($WORK/alpha, "Alpha Desk") and B
#                             ($WORK/beta, "Beta Laptop"), their identities UA and UB
#   start NS DIR NAME [VAR=VALUE…]  the program in namespace NS, in the background; its
#                             output goes to $WORK/NAME.out
#   rig NS PATH               the body of the program's answer in NS (empty when none)
#   wait_rig NS PATH REGEX SECONDS  until that answer matches

folder() {
  mkdir -p -m 0700 "$1"
  QUILLOMARE_CONFIG_DIR="$1" QUILLOMARE_NO_INSTALL=1 "$EXE" --print-identity >"$1.identity" 2>/dev/null ||
    { echo "FAIL: --print-identity failed"; exit 1; }
  printf 'device_name = "%s"\nauto_connect = true\ndiag_port = %s\n' "$2" "$PORT" >"$1/config.toml"
}
uuid_of() { awk '/^uuid:/ {print $2}' "$1.identity"; }
alpha_beta_folders() {
  A="$WORK/alpha"
  B="$WORK/beta"
  folder "$A" "Alpha Desk"
  folder "$B" "Beta Laptop"
  UA=$(uuid_of "$A")
  UB=$(uuid_of "$B")
}

start() {
  local ns=$1 dir=$2 name=$3
  shift 3
  ip netns exec "$ns" env QUILLOMARE_CONFIG_DIR="$dir" QUILLOMARE_NO_INSTALL=1 QUILLOMARE_LOG=debug \
    QUILLOMARE_DIAG_VERBS=1 "$@" "$EXE" >>"$WORK/$name.out" 2>&1 &
  pids+=($!)
}
rig() { ip netns exec "$1" curl -s --max-time 8 "http://127.0.0.1:$PORT$2"; }
wait_rig() {
  local i
  for i in $(seq 1 $(($4 * 5))); do
    rig "$1" "$2" | grep -qE -- "$3" && return 0
    sleep 0.2
  done
  return 1
}
