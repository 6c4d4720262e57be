#!/usr/bin/env bash
# First starts: twenty times, in a fresh settings folder each, the program starts with its
# main window shown and is stopped; the identity that --print-identity then reads from the
# folder is the one the core announced at start-up ("application core started ...
# device_id=..."). The core and the window share one loaded identity, so no second key can
# land in identity.key. Runs in a network namespace of its own (discovery is on by default)
# on an Xvfb of its own.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
RUNS=${QM_FIRST_START_RUNS:-20}

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-first Xvfb xdotool

# ---- inside the namespace ------------------------------------------------------------------

source "$SRC/tests/system/desktop_session.sh" first-start
pid=
test_cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; }
start_session_bus
start_x


for run in $(seq 1 "$RUNS"); do
  dir="$WORK/run-$run"
  QUILLOMARE_CONFIG_DIR="$dir" "$EXE" >"$WORK/out-$run" 2>"$WORK/err-$run" &
  pid=$!
  shown=
  for _ in $(seq 1 300); do
    [ -n "$(visible_window)" ] && grep -qF "application core started" "$dir"/logs/quillomare.log.* 2>/dev/null &&
      { shown=1; break; }
    sleep 0.05
  done
  [ -n "$shown" ] || fail "run $run: no window shown with a started core"
  kill -TERM "$pid"
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then fail "run $run: still running after SIGTERM"; kill -KILL "$pid"; fi
  wait "$pid" 2>/dev/null
  pid=

  announced=$(grep -h "application core started" "$dir"/logs/quillomare.log.* 2>/dev/null |
    sed -n 's/.*device_id=\([0-9a-f-]*\).*/\1/p' | head -1)
  printed=$(QUILLOMARE_CONFIG_DIR="$dir" "$EXE" --print-identity 2>/dev/null | sed -n 's/^uuid: *//p')
  if [ -z "$announced" ] || [ "$announced" != "$printed" ]; then
    fail "run $run: the core announced '$announced', --print-identity prints '$printed'"
  fi
done

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "ok: $RUNS first starts, each identity announced by the core is the one kept in identity.key"
echo "all checks passed"
