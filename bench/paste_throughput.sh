#!/usr/bin/env bash
# A whole-program paste of one large file between two computers, against socat over the same
# link in the same run: two network namespaces on one Ethernet segment, an X server in each,
# a copy of the program in each. xclip copies the file on Alpha (as a file manager does) and
# pastes it on Beta, which answers once the file has landed. Both sides' files are on tmpfs,
# so no disk sets the pace. Each run measures, unshaped and then with both ends shaped to
# 1 Gbit/s by tbf: socat's throughput and the program's, and the CPU seconds per GiB that
# socat (both ends) and the two programs used.
#
#   bench/paste_throughput.sh EXE [EXE...]   (MB=1024 RUNS=3 by default; root, socat, xclip)
# Each EXE gets a pair of programs of its own; the socat baseline runs beside each paste.
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
MB=${MB:-1024}
RUNS=${RUNS:-3}
[ "$#" -ge 1 ] || { echo "usage: $0 EXE [EXE...]" >&2; exit 2; }
for exe in "$@"; do [ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 2; }; done
for tool in xclip socat python3 tc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done

EXE=$1
. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmpaste$$"
SHM=$(mktemp -d /dev/shm/qm-paste-XXXXXX)
trap 'for p in "${two_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$SHM"; two_computers_cleanup' EXIT
mkdir -p "$SHM/src" "$SHM/drop-a" "$SHM/drop-b"
head -c $((MB * 1048576)) /dev/urandom >"$SHM/src/big.bin"
BYTES=$((MB * 1048576))
for who in "$A Alpha" "$B Beta"; do
  printf 'device_name = "%s"\nauto_connect = true\n' "${who#* }" >"${who%% *}/config.toml"
done

. "$SRC/bench/throughput_common.sh"

uri_of() { python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]), end="\r\n")' "$1"; }
# One paste of a fresh copy: "MB/s CPU-s-per-GiB", or "fail".
pastes=0
paste_once() {
  pastes=$((pastes + 1))
  local name="$SHM/src/big-$pastes.bin" placed
  ln -f "$SHM/src/big.bin" "$name"
  placed=$(count_log "$B" "promised files placed on the clipboard count=")
  uri_of "$name" | xa xclip -selection clipboard -t text/uri-list -i 2>/dev/null
  wait_log "$B" "promised files placed on the clipboard count=" 20 $((placed + 1)) || { echo fail; return; }
  local c0 t0 t1 c1
  c0=$(python3 -c "print($(cpu_of "$pa") + $(cpu_of "$pb"))")
  t0=$(now)
  xb xclip -selection clipboard -t text/uri-list -o >"$WORK/uris" 2>/dev/null || { echo fail; return; }
  t1=$(now)
  c1=$(python3 -c "print($(cpu_of "$pa") + $(cpu_of "$pb"))")
  local landed
  landed=$(find "$SHM/drop-b/.partial" -name "big-$pastes.bin" -size "${BYTES}c" 2>/dev/null | head -1)
  rm -f "$name"
  rm -rf "$SHM/drop-b/.partial/"*
  [ -n "$landed" ] || { echo fail; return; }
  echo "$(mbps "$(python3 -c "print($t1 - $t0)")") $(per_gib "$(python3 -c "print($c1 - $c0)")")"
}

echo "paste of $MB MiB between two namespaces (tmpfs at both ends), $RUNS runs; MB/s and CPU s per GiB (both ends)"
for exe in "$@"; do
  EXE=$exe
  sessions=$(count_log "$A" "session established \(trusted\) peer=$UB")
  QUILLOMARE_DROP_DIR="$SHM/drop-a" start_program "$NS_A" "$DA" "$A" alpha; pa=$pid
  QUILLOMARE_DROP_DIR="$SHM/drop-b" start_program "$NS_B" "$DB" "$B" beta; pb=$pid
  wait_log "$A" "session established \(trusted\) peer=$UB" 30 $((sessions + 1)) || { echo "FAIL: no session for $exe"; exit 1; }
  wait_log "$B" "clipboard watcher started on the X11 clipboard" 10 || { echo "FAIL: no clipboard watcher"; exit 1; }
  sleep 1
  echo "== $exe"
  for run in $(seq 1 "$RUNS"); do
    for rate in none 1gbit; do
      shape "$rate" "$NS_A" "$NS_B"
      read -r s_mbps s_cpu < <(socat_once "$NS_A" "$NS_B" 10.231.0.2 47200 "$SHM/src/big.bin" "$SHM/out.bin")
      read -r p_mbps p_cpu < <(paste_once)
      if [ "$p_mbps" = fail ]; then
        echo "run $run link=$rate: socat $s_mbps MB/s ($s_cpu CPU s/GiB); paste FAILED"
        continue
      fi
      pct=$(python3 -c "print(f'{100 * $p_mbps / $s_mbps:.0f}')")
      echo "run $run link=$rate: socat $s_mbps MB/s ($s_cpu CPU s/GiB); paste $p_mbps MB/s = $pct % of socat ($p_cpu CPU s/GiB)"
    done
  done
  shape none "$NS_A" "$NS_B"
  kill -TERM "$pa" "$pb" 2>/dev/null
  for i in $(seq 1 100); do kill -0 "$pa" 2>/dev/null || kill -0 "$pb" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pa" "$pb" 2>/dev/null
done
