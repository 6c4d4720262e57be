# Sourced by the whole-program tests. `run_in_lone_netns PREFIX [TOOL...]` reruns the calling
# script inside a network namespace of its own (loopback only), removed with everything
# inside it when the script ends; in that rerun it returns at once. Missing root, iproute2
# or one of the TOOLs skips the test (exit 77).
run_in_lone_netns() {
  [ -n "${QM_IN_NETNS:-}" ] && return 0
  local prefix="$1" tool
  shift
  if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "SKIP: network namespaces need root and iproute2"; exit 77
  fi
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
  done
  NS="$prefix-$$"
  ip netns add "$NS" || { echo "SKIP: cannot create a network namespace"; exit 77; }
  cleanup_ns() {
    local pids
    pids=$(ip netns pids "$NS" 2>/dev/null || true)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    ip netns delete "$NS" 2>/dev/null || true
  }
  trap cleanup_ns EXIT
  ip -n "$NS" link set lo up
  QM_IN_NETNS=1 ip netns exec "$NS" bash "$0"
  exit $?
}
