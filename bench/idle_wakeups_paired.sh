#!/usr/bin/env bash
# How often an idle program wakes up, and how much CPU it uses, while it holds a trusted
# session with a second computer (the cursor poll then has a live edge to watch): two copies
# of the program, each in a network namespace of its own with its own X server, side by side.
# Alpha's main window is open (Qt on its X server) or closed (started for the tray, with a tray
# host there); nothing is moved. After SETTLE seconds Alpha's threads' context switches
# (voluntary and not, as pidstat -w counts them) and its CPU time (schedstat) are read from
# /proc, and again SECONDS later.
#
#   bench/idle_wakeups_paired.sh EXE      (SECONDS_IDLE=60 SETTLE=5 by default; root)
set -uo pipefail

EXE=$(cd "$(dirname "${1:?usage: $0 EXE}")" && pwd)/$(basename "$1")
SRC=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_IDLE=${SECONDS_IDLE:-60}
SETTLE=${SETTLE:-5}
. "$SRC/tests/system/two_computers.sh"

switches() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v name="$(cat "$t/comm" 2>/dev/null)" -v tid="${t##*/}" \
      '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { printf "%s\t%s\t%d\n", tid, name, n }' "$t/status" 2>/dev/null
  done
}
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }

measure() {  # measure open|closed
  local mode=$1 args=() line=()
  two_computers_up "qmiw$$${mode:0:1}"
  export QT_QPA_PLATFORM=xcb QUILLOMARE_LOG=info
  if [ "$mode" = closed ]; then
    line=("launch_at_login = true")
    args=(--autostart)
    ip netns exec "$NS_A" env DISPLAY="$DA" trayer --edge bottom --align right --widthtype pixel --width 64 \
      --heighttype pixel --height 24 >/dev/null 2>&1 &
    two_pids+=($!)
  fi
  two_side_by_side "$A" Alpha "$UB" "${line[@]}"
  two_side_by_side "$B" Beta "$UA"
  ip netns exec "$NS_A" env DISPLAY="$DA" QUILLOMARE_CONFIG_DIR="$A" QUILLOMARE_NO_INSTALL=1 \
    "$EXE" "${args[@]}" >>"$WORK/alpha.out" 2>&1 &
  local pa=$!
  two_pids+=($pa)
  start_program "$NS_B" "$DB" "$B" beta
  wait_trusted_session >/dev/null
  [ "$failures" = 0 ] || { echo "window $mode: no trusted session"; two_computers_cleanup; return 1; }
  xa xdotool mousemove 640 400
  sleep "$SETTLE"
  switches "$pa" | sort >"$WORK/before"
  local c0 t0 c1 t1
  c0=$(cpu_ns "$pa")
  t0=$(date +%s.%N)
  sleep "$SECONDS_IDLE"
  c1=$(cpu_ns "$pa")
  t1=$(date +%s.%N)
  switches "$pa" | sort >"$WORK/after"
  join -t "$(printf '\t')" "$WORK/before" "$WORK/after" | awk -F '\t' -v secs="$(echo "$t1 - $t0" | bc)" -v cpu=$((c1 - c0)) \
    -v what="paired, window $mode" '
    { d = $5 - $3; total += d; if (d > 0) per[$2] += d }
    END {
      printf "%s: %.2f wake-ups/s, CPU %.3f %% of a core over %.0f s\n", what, total / secs, 100 * cpu / 1e9 / secs, secs
      for (n in per) printf "    %-18s %7.2f/s\n", n, per[n] / secs
    }'
  trap - EXIT
  two_computers_cleanup
  two_pids=()
  unset XA_PID XB_PID TWO_GROUP WORK
}

measure open
measure closed
