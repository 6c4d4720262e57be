# Sourced by the whole-program Extend tests and benches: two copies of the program on two
# computers of one private network segment (namespaces made here), Alpha hosting on Xorg with
# the dummy driver, whose spare output DUMMY1 becomes the extended display, Beta receiving,
# paired and connected through the rig verbs. Needs SRC set, and EXE, PORT and WORK by the time
# the pair comes up; exits 77 where namespaces or Xorg's dummy driver cannot run, 1 when the
# set-up fails.
#
#   extend_test NAME PORT [--stamp]  a test's settings: EXE (and with --stamp STAMP) from its
#                 environment, GROUP and a new WORK named after NAME, PORT, fail and pass for
#                 its checks (fail counts them in failures), extend_pair_down as its EXIT trap
#   extend_test_end PATTERN  the test's end: "all passed", or what went wrong and exit 1
#   extend_pair_up [--receiver-x] [VAR=VALUE…]  the network, Alpha's Xorg and the two programs,
#                 connected; --receiver-x gives Beta an Xvfb of 1920x1080 of its own
#                 (RDISPLAY) and shows its windows there; VAR=VALUE go to Beta's environment,
#                 the array ALPHA_ENV (if set) to Alpha's; BETA_CONFIG: lines for Beta's config.toml
#   extend_pair_start […]  the same, the programs started but not yet connected
#   extend_pair_down       ends all of it (the caller's EXIT trap)
#   xr / dummy1            Alpha's xrandr, DUMMY1's geometry while attached ("WxH+X+Y")
#   wait_dummy1 REGEX S    until DUMMY1's geometry matches (an empty REGEX: detached)
#   ax / bx CMD…           CMD on Alpha's / Beta's X display, in its namespace
#   extend_on N            Extend onto Beta through the verb, until DUMMY1 is attached (the
#                          Nth time) and Beta has the stream; sets DW DH DX DY to its place
#   wait_extended N        the same without the verb (a resume)
#   display_window         the id of Beta's display window while there is one
#   shot NAME              a screenshot of Beta's display ($WORK/NAME.png, copied to QM_SHOTS)
#   stamp_start            qm-stamp (STAMP) watching Beta's display and drawing on DUMMY1 at STRIP_Y
#                          below its corner, 30 a second ($WORK/seen.csv, $WORK/draw.csv)
#   stamp_stop / seen      ends both (their logs stay) / the counters Beta's screen showed so far
# After up: NS_A NS_B XDISPLAY RDISPLAY A B UA UB, and pids[0] Alpha, pids[1] Beta.

NETNS="$SRC/scripts/netns"
XPID=
RPID=
pids=()
[ -n "${ALPHA_ENV+x}" ] || ALPHA_ENV=()
. "$SRC/tests/system/program_log.sh"
. "$SRC/tests/system/rig_pair.sh"

extend_test() {
  EXE=${QM_EXE:?QM_EXE must name the built quillomare}
  [ "${3:-}" = --stamp ] && STAMP=${QM_STAMP:?QM_STAMP must name the built qm-stamp}
  GROUP="qm$1$$"
  WORK=$(mktemp -d "/tmp/qm-$1-test-XXXXXX")
  PORT=$2
  failures=0
  trap extend_pair_down EXIT
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# The test's last line: "all passed", or after a failure qm-stamp's watch errors and the end
# of each program's log lines matching PATTERN, and exit 1.
extend_test_end() {  # extend_test_end PATTERN
  if [ "$failures" -ne 0 ]; then
    cat "$WORK/watch.err" 2>/dev/null
    for d in "$A" "$B"; do echo "--- log of $d"; grep -hE "$1" "$d"/logs/quillomare.log.* | tail -40; done
    exit 1
  fi
  echo "all passed"
}

extend_pair_down() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "$RPID" ] && ip netns exec "$NS_B" "$SRC/scripts/xvfb" stop "$RPID" >/dev/null 2>&1
  [ -n "$XPID" ] && "$SRC/scripts/xdummy" down "$XPID" >/dev/null 2>&1
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}

xr() { ip netns exec "$NS_A" env DISPLAY="$XDISPLAY" xrandr; }
dummy1() { xr 2>/dev/null | sed -nE 's/^DUMMY1 (dis)?connected ([0-9]+x[0-9]+\+[0-9]+\+[0-9]+).*/\2/p'; }
wait_dummy1() {
  local i
  for i in $(seq 1 $(($2 * 10))); do
    if [ -z "$1" ]; then [ -z "$(dummy1)" ] && return 0
    else dummy1 | grep -qE -- "$1" && return 0; fi
    sleep 0.1
  done
  return 1
}
ax() { ip netns exec "$NS_A" env DISPLAY="$XDISPLAY" "$@"; }
bx() { ip netns exec "$NS_B" env DISPLAY="$RDISPLAY" "$@"; }

extend_pair_up() {
  extend_pair_start "$@"
  extend_pair_connect
}

extend_pair_start() {
  local receiver_x=0
  [ "${1:-}" = --receiver-x ] && { receiver_x=1; shift; }
  command -v curl >/dev/null || { echo "SKIP: curl is missing (scripts/install-deps)"; exit 77; }
  if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
  "$NETNS" up "$GROUP" 2 || { echo "FAIL: cannot create the test network"; exit 1; }
  NS_A="$GROUP-1"
  NS_B="$GROUP-2"
  # Alpha's X server lives in Alpha's namespace, on its abstract socket alone: through the
  # shared /tmp/.X11-unix path a program in a namespace could reach another one's server.
  local up
  up=$(ip netns exec "$NS_A" env XDUMMY_ABSTRACT_ONLY=1 "$SRC/scripts/xdummy" up 2>&1)
  case $? in
    0) ;;
    77) echo "SKIP: $up"; exit 77 ;;
    *) echo "FAIL: scripts/xdummy up: $up"; exit 1 ;;
  esac
  XDISPLAY=${up%% *}
  XPID=${up##* }
  RDISPLAY=
  if [ "$receiver_x" = 1 ]; then
    up=$(ip netns exec "$NS_B" "$SRC/scripts/xvfb" start 1920x1080x24 2>&1)
    case $? in
      0) ;;
      77) echo "SKIP: $up"; exit 77 ;;
      *) echo "FAIL: scripts/xvfb start: $up"; exit 1 ;;
    esac
    RDISPLAY=${up%% *}
    RPID=${up##* }
  fi

  export QT_QPA_PLATFORM=offscreen
  export XDG_RUNTIME_DIR="$WORK/runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

  alpha_beta_folders
  [ -n "${BETA_CONFIG:-}" ] && echo "$BETA_CONFIG" >>"$B/config.toml"
  start "$NS_A" "$A" alpha DISPLAY="$XDISPLAY" "${ALPHA_ENV[@]}"
  if [ "$receiver_x" = 1 ]; then start "$NS_B" "$B" beta DISPLAY="$RDISPLAY" QT_QPA_PLATFORM=xcb "$@"
  else start "$NS_B" "$B" beta "$@"; fi

}

# The programs started by extend_pair_start, through discovery, pairing and trust to a session.
extend_pair_connect() {
  wait_log "$A" "diagnostics listener on http://127\.0\.0\.1:$PORT/dnd" 30 &&
    wait_log "$B" "diagnostics listener on http://127\.0\.0\.1:$PORT/dnd" 30 ||
    { echo "FAIL: no diagnostics listener"; exit 1; }
  wait_rig "$NS_A" /rig/devices "^$UB Beta Laptop state=Discovered" 30 ||
    { echo "FAIL: Alpha never listed Beta: $(rig "$NS_A" /rig/devices)"; exit 1; }
  [ "$(rig "$NS_A" "/rig/connect?beta%20lap")" = "connecting to $UB" ] || { echo "FAIL: connect refused"; exit 1; }
  wait_rig "$NS_B" /rig/devices "^$UA Alpha Desk .*pairing_pending=true" 20 &&
    wait_rig "$NS_A" /rig/devices "^$UB Beta Laptop .*pairing_pending=true" 20 ||
    { echo "FAIL: no pending pairing"; exit 1; }
  rig "$NS_B" "/rig/trust?ALPHA" >/dev/null
  rig "$NS_A" "/rig/trust?Beta" >/dev/null
  wait_rig "$NS_A" /rig/devices "^$UB Beta Laptop state=Connected trusted=true session=true" 20 &&
    wait_rig "$NS_B" /rig/devices "^$UA Alpha Desk state=Connected trusted=true session=true" 20 ||
    { echo "FAIL: not connected: A: $(rig "$NS_A" /rig/devices) B: $(rig "$NS_B" /rig/devices)"; exit 1; }
}

shot() {
  bx import -window root "$WORK/$1.png" 2>/dev/null
  [ -n "${QM_SHOTS:-}" ] && mkdir -p "$QM_SHOTS" && cp "$WORK/$1.png" "$QM_SHOTS/"
}
display_window() { bx xdotool search --name '^Quillomare display$' 2>/dev/null | head -1; }
wait_no_window() {
  local i
  for i in $(seq 1 $(($1 * 5))); do [ -z "$(display_window)" ] && return 0; sleep 0.2; done
  return 1
}
extend_on() {
  local answer
  answer=$(rig "$NS_A" "/rig/extend?laptop")
  [ "$answer" = "extend requested with $UB" ] || { echo "extend answered '$answer'"; return 1; }
  wait_extended "$1"
}
# wait_extended N: the Nth verified display of Alpha's log attached and streamed to Beta
wait_extended() {
  local geometry
  wait_log "$A" "virtual display verified uuid=$UB" 60 "$1" || { echo "no verified display"; return 1; }
  wait_dummy1 '^[0-9]+x[0-9]+\+[0-9]+\+[0-9]+$' 10 || { echo "DUMMY1 not attached"; return 1; }
  geometry=$(dummy1)
  IFS='x+' read -r DW DH DX DY <<<"$geometry"
  wait_log "$B" "video stream config codec=1 width_px=[0-9]+ height_px=[0-9]+" 30 "$1" ||
    { echo "Beta got no stream"; return 1; }
}
# The strip sits below the corner readout of Beta's window, on the 16-px grid.
STRIP_Y=96
stamp_pids=()
stamp_start() {
  bx "$STAMP" watch --display "$RDISPLAY" --at "0,$STRIP_Y" --log "$WORK/seen.csv" 2>"$WORK/watch.err" &
  stamp_pids+=($!)
  pids+=($!)
  ax "$STAMP" draw --display "$XDISPLAY" --at "$DX,$((DY + STRIP_Y))" --fps 30 --log "$WORK/draw.csv" &
  stamp_pids+=($!)
  pids+=($!)
}
stamp_stop() {
  kill -TERM "${stamp_pids[@]}" 2>/dev/null
  wait "${stamp_pids[@]}" 2>/dev/null
  stamp_pids=()
}
seen() { local n; n=$(grep -c . "$WORK/seen.csv" 2>/dev/null); echo "${n:-0}"; }
