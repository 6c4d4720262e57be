#!/usr/bin/env bash
# The transfer toast on an X server of the test's own (Xvfb, no window manager): two real
# cores move a file over loopback and each shows its toast; xdotool finds the toast where
# it belongs (360 × 130 in from the bottom-right corner of the 1280 × 800 screen, and at a
# quarter scale as if the scale were one half), and ImageMagick keeps pictures of it. The
# test program runs inside a network namespace made here, so nothing it sends can leave.
set -uo pipefail

BIN=${QM_BINARY_DIR:?QM_BINARY_DIR must name the build tree}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
TESTS="$BIN/tests/qm_exe_tests"
[ -x "$TESTS" ] || { echo "SKIP: $TESTS is not built"; exit 77; }

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-toast Xvfb xdotool import

# ---- inside the namespace ------------------------------------------------------------------

WORK=$(mktemp -d /tmp/qm-toast-test-XXXXXX)
source "$SRC/scripts/xvfb-session"
finish() {
  xvfb_stop
  rm -rf "$WORK"
}
trap finish EXIT
failures=0

export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
export QT_QUICK_BACKEND=software
unset WAYLAND_DISPLAY

xvfb_start || { [ $? = 77 ] && { echo "SKIP: Xvfb is missing (scripts/install-deps)"; exit 77; }; echo "FAIL: Xvfb did not start"; exit 1; }

run() {  # run LABEL SCALE "X,Y WxH" FILTER
  local label=$1 scale=$2 expect=$3 filter=$4
  if QT_SCALE_FACTOR=$scale QM_X11_TOOLS="$expect" "$TESTS" --gtest_filter="$filter" >"$WORK/$label.out" 2>&1; then
    echo "ok: $label"
  else
    echo "FAIL: $label"; cat "$WORK/$label.out"; failures=$((failures + 1))
  fi
}

run "real transfers show the toast in the corner" 1 "920,670 340x84" 'UiTransferHarness.*'
run "the toast of a running transfer is placed in the corner" 1 "920,670 340x84" \
  'TransferWindow.ALargeTransferPutsItInTheCornerAndShowsItsProgress'
# A quarter scale is placed as if it were one half: 1280 − 180, 800 − 65; 340 × 84 logical
# pixels are 85 × 21 physical ones.
run "at a quarter scale the toast is placed as at one half" 0.25 "1100,735 85x21" \
  'TransferWindow.ALargeTransferPutsItInTheCornerAndShowsItsProgress'

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
