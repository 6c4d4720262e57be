# Sourced by the whole-program throughput benches: a transfer of BYTES between two network
# namespaces, its rate and the CPU it cost.
#   shape RATE NS…                 tbf RATE (or "none") on eth0 of each namespace
#   cpu_of PID                     CPU seconds (user + system) of a process so far
#   now                            seconds since the epoch, with nanoseconds
#   per_gib CPU_S / mbps SECONDS   per GiB of BYTES / MB/s for BYTES in SECONDS
#   socat_once FROM_NS TO_NS TO_IP PORT SOURCE OUT
#                                  socat (256 KiB reads and writes) from SOURCE in FROM_NS
#                                  into OUT in TO_NS: "MB/s CPU-s-per-GiB" of both ends

shape() {
  local rate=$1 ns
  shift
  for ns in "$@"; do
    ip netns exec "$ns" tc qdisc del dev eth0 root 2>/dev/null
    [ "$rate" = none ] || ip netns exec "$ns" tc qdisc add dev eth0 root tbf rate "$rate" burst 256kb latency 10ms
  done
}
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); split($0, f, " "); printf "%.2f", (f[12] + f[13]) / hz }' "/proc/$1/stat"; }
now() { date +%s.%N; }
per_gib() { python3 -c "import sys; print(f'{float(sys.argv[1]) * 1073741824 / float(sys.argv[2]):.2f}')" "$1" "$BYTES"; }
mbps() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]) / 1e6:.0f}')" "$BYTES" "$1"; }

socat_once() {
  local from=$1 to=$2 ip=$3 port=$4 source=$5 out=$6 times
  times=$(mktemp -d)
  ip netns exec "$to" /usr/bin/time -f '%U %S' -o "$times/rx" \
    socat -b 262144 -u "TCP-LISTEN:$port,reuseaddr" "OPEN:$out,creat,trunc" &
  local rx=$! t0 t1 cpu
  sleep 0.3
  t0=$(now)
  ip netns exec "$from" /usr/bin/time -f '%U %S' -o "$times/tx" socat -b 262144 -u "OPEN:$source" "TCP:$ip:$port"
  wait "$rx"
  t1=$(now)
  cpu=$(cat "$times/rx" "$times/tx" | awk '{ s += $1 + $2 } END { printf "%.2f", s }')
  [ "$(stat -c %s "$out")" = "$BYTES" ] || echo "  (socat moved $(stat -c %s "$out") bytes)" >&2
  rm -rf "$out" "$times"
  echo "$(mbps "$(python3 -c "print($t1 - $t0)")") $(per_gib "$cpu")"
}
