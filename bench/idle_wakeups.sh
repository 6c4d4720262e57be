#!/usr/bin/env bash
# How often an idle program wakes up, and how much CPU it uses, with its main window open
# and with it closed (started for the tray): each program given runs alone on an X server of
# its own with a tray host, inside a network namespace of its own (loopback only, so its
# discovery reaches nobody), with a fresh settings folder. After SETTLE seconds its threads'
# context switches (voluntary and not, as pidstat -w counts them) and its CPU time (schedstat) are read
# from /proc, and again SECONDS later.
#
#   bench/idle_wakeups.sh EXE [EXE...]      (SECONDS=60 SETTLE=5 by default; root)
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_IDLE=${SECONDS_IDLE:-60}
SETTLE=${SETTLE:-5}

if [ -z "${QM_IN_NETNS:-}" ]; then
  [ "$#" -ge 1 ] || { echo "usage: $0 EXE [EXE...]" >&2; exit 2; }
  for exe in "$@"; do [ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 2; }; done
  NS="qm-idle-$$"
  ip netns add "$NS" || { echo "cannot create a network namespace" >&2; exit 1; }
  trap 'pids=$(ip netns pids "$NS" 2>/dev/null); [ -n "$pids" ] && kill -KILL $pids 2>/dev/null; ip netns delete "$NS"' EXIT
  ip -n "$NS" link set lo up
  abs=()
  for exe in "$@"; do abs+=("$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"); done
  QM_IN_NETNS=1 SECONDS_IDLE="$SECONDS_IDLE" SETTLE="$SETTLE" ip netns exec "$NS" bash "$0" "${abs[@]}"
  exit $?
fi

WORK=$(mktemp -d /tmp/qm-idle-XXXXXX)
source "$SRC/scripts/xvfb-session"
BUS_PID=
PROGRAM=
finish() {
  [ -n "$PROGRAM" ] && kill -KILL "$PROGRAM" 2>/dev/null
  [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
  xvfb_stop
  rm -rf "$WORK"
}
trap finish EXIT

export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb QUILLOMARE_NO_INSTALL=1 QUILLOMARE_LOG=info
unset WAYLAND_DISPLAY QT_QUICK_BACKEND
dbus-daemon --session --nofork --print-address=3 3>"$WORK/bus" 2>/dev/null &
BUS_PID=$!
for _ in $(seq 1 500); do [ -s "$WORK/bus" ] && break; sleep 0.02; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus")
xvfb_start --tray || { echo "Xvfb did not start" >&2; exit 1; }

# Per thread: "name switches" from /proc; the CPU ticks of the whole process.
switches() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v name="$(cat "$t/comm" 2>/dev/null)" -v tid="${t##*/}" \
      '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { printf "%s\t%s\t%d\n", tid, name, n }' "$t/status" 2>/dev/null
  done
}
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }

measure() {  # measure EXE open|closed
  local exe=$1 mode=$2 dir="$WORK/cfg-$RANDOM" args=() i
  mkdir -p -m 0700 "$dir"
  if [ "$mode" = closed ]; then
    printf 'launch_at_login = true\n' >"$dir/config.toml"
    args=(--autostart)
  fi
  QUILLOMARE_CONFIG_DIR="$dir" "$exe" "${args[@]}" >"$WORK/out" 2>&1 &
  PROGRAM=$!
  for i in $(seq 1 600); do grep -q "ui ready" "$dir"/logs/quillomare.log.* 2>/dev/null && break; sleep 0.05; done
  sleep "$SETTLE"
  switches "$PROGRAM" | sort >"$WORK/before"
  local c0 t0 c1 t1
  c0=$(cpu_ns "$PROGRAM")
  t0=$(date +%s.%N)
  sleep "$SECONDS_IDLE"
  c1=$(cpu_ns "$PROGRAM")
  t1=$(date +%s.%N)
  switches "$PROGRAM" | sort >"$WORK/after"
  kill -TERM "$PROGRAM" 2>/dev/null
  wait "$PROGRAM" 2>/dev/null
  PROGRAM=
  join -t "$(printf '\t')" "$WORK/before" "$WORK/after" | awk -F '\t' -v secs="$(echo "$t1 - $t0" | bc)" -v cpu=$((c1 - c0)) \
    -v what="$exe, window $mode" '
    { d = $5 - $3; total += d; if (d > 0) per[$2] += d }
    END {
      printf "%s: %.2f wake-ups/s, CPU %.3f %% of a core over %.0f s\n", what, total / secs, 100 * cpu / 1e9 / secs, secs
      for (n in per) printf "    %-18s %7.2f/s\n", n, per[n] / secs
    }'
}

for exe in "$@"; do
  measure "$exe" open
  measure "$exe" closed
done
