#!/usr/bin/env bash
# A browser-style upload of one large file into the program's web bridge, against socat over
# the same link in the same run: the program (with its window, on an X server of its own) in
# one network namespace, curl in another; the drop folder and the source are on tmpfs. Each
# run measures, unshaped and then with both ends shaped to 1 Gbit/s by tbf: socat's
# throughput and CPU seconds per GiB (both ends), and the upload's throughput and the
# program's CPU seconds per GiB.
#
#   bench/web_upload_throughput.sh EXE [EXE...]   (MB=1024 RUNS=3 by default; root, socat, curl)
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
NETNS="$SRC/scripts/netns"
XVFB="$SRC/scripts/xvfb"
MB=${MB:-1024}
RUNS=${RUNS:-3}
[ "$#" -ge 1 ] || { echo "usage: $0 EXE [EXE...]" >&2; exit 2; }
for exe in "$@"; do [ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 2; }; done
if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
for tool in Xvfb xdotool dbus-run-session socat curl python3 tc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }

GROUP="qmwup$$"
WORK=$(mktemp -d /tmp/qm-web-up-XXXXXX)
SHM=$(mktemp -d /dev/shm/qm-web-up-XXXXXX)
XPID=""
qm=""
cleanup() {
  [ -n "$qm" ] && kill -KILL "$qm" 2>/dev/null
  [ -n "$XPID" ] && "$XVFB" stop "$XPID"
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK" "$SHM"
}
trap cleanup EXIT
"$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
NS="$GROUP-1"      # 10.231.0.1: the program
CLIENT="$GROUP-2"  # 10.231.0.2: the browser
started=$(ip netns exec "$NS" "$XVFB" start 1280x800x24) || { echo "SKIP: Xvfb did not start"; exit 77; }
D=${started%% *} XPID=${started#* }
. "$SRC/tests/system/program_log.sh"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

BYTES=$((MB * 1048576))
mkdir -p "$SHM/src"
head -c "$BYTES" /dev/urandom >"$SHM/src/big.bin"

. "$SRC/bench/throughput_common.sh"

uploads=0
upload_once() {
  uploads=$((uploads + 1))
  local c0 c1 t0 t1 code
  c0=$(cpu_of "$qm")
  t0=$(now)
  code=$(ip netns exec "$CLIENT" curl -s -o /dev/null -w '%{http_code}' -X POST -T "$SHM/src/big.bin" \
    -H "X-Pin: $PIN" -H "X-Name: big-$uploads.bin" -H "Expect:" "http://10.231.0.1:41418/api/upload")
  t1=$(now)
  c1=$(cpu_of "$qm")
  local landed
  landed=$(find "$DROP" -maxdepth 1 -name "big-$uploads*.bin" -size "${BYTES}c" | head -1)
  rm -f "$DROP"/big-*.bin
  [ "$code" = 200 ] && [ -n "$landed" ] || { echo "fail($code)"; return; }
  echo "$(mbps "$(python3 -c "print($t1 - $t0)")") $(per_gib "$(python3 -c "print($c1 - $c0)")")"
}

echo "web bridge upload of $MB MiB from another namespace (tmpfs at both ends), $RUNS runs;" \
  "MB/s and CPU s per GiB (socat: both ends; upload: the program)"
n=0
for exe in "$@"; do
  n=$((n + 1))
  DIR="$WORK/config-$n"
  DROP="$SHM/drop-$n"
  mkdir -p -m 0700 "$DIR" "$DROP" "$WORK/runtime-$n"
  printf 'device_name = "Bridge"\nweb_bridge = true\n' >"$DIR/config.toml"
  rm -f "$WORK/pin" "$WORK/qm.pid"
  ip netns exec "$NS" env DISPLAY="$D" XDG_RUNTIME_DIR="$WORK/runtime-$n" QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QUILLOMARE_CONFIG_DIR="$DIR" QUILLOMARE_DROP_DIR="$DROP" \
    QUILLOMARE_NO_INSTALL=1 dbus-run-session -- bash -c \
    "\"$exe\" >>\"$WORK/out\" 2>&1 & p=\$!; echo \$p >\"$WORK/qm.pid\"; /usr/bin/python3 \"$SRC/tests/system/read_bridge_pin.py\" 30 >\"$WORK/pin\"; wait \$p" \
    >>"$WORK/bus" 2>&1 &
  bus=$!
  wait_log "$DIR" "web bridge listening url=http://10\.231\.0\.1:41418/" 30 || { echo "FAIL: the bridge did not start"; exit 1; }
  for i in $(seq 1 1200); do [ -s "$WORK/pin" ] && break; sleep 0.05; done
  PIN=$(cat "$WORK/pin" 2>/dev/null)
  [[ "$PIN" =~ ^[0-9]{6}$ ]] || { echo "FAIL: no PIN read off the window"; exit 1; }
  qm=$(cat "$WORK/qm.pid")
  echo "== $exe"
  for run in $(seq 1 "$RUNS"); do
    for rate in none 1gbit; do
      shape "$rate" "$NS" "$CLIENT"
      read -r s_mbps s_cpu < <(socat_once "$CLIENT" "$NS" 10.231.0.1 47201 "$SHM/src/big.bin" "$SHM/out.bin")
      read -r u_mbps u_cpu < <(upload_once)
      case "$u_mbps" in fail*) echo "run $run link=$rate: socat $s_mbps MB/s ($s_cpu CPU s/GiB); upload FAILED $u_mbps"; continue ;; esac
      pct=$(python3 -c "print(f'{100 * $u_mbps / $s_mbps:.0f}')")
      echo "run $run link=$rate: socat $s_mbps MB/s ($s_cpu CPU s/GiB); upload $u_mbps MB/s = $pct % of socat ($u_cpu CPU s/GiB)"
    done
  done
  shape none "$NS" "$CLIENT"
  kill -TERM "$qm" 2>/dev/null
  for i in $(seq 1 100); do kill -0 "$qm" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$qm" 2>/dev/null
  wait "$bus" 2>/dev/null
  qm=""
done
