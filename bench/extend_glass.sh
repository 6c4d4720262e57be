#!/usr/bin/env bash
# Glass-to-glass-like latency of Extend between two whole programs, and their memory: Alpha
# hosts on Xorg's dummy driver (DUMMY1 is the extended display, at the product's rate: the
# software cap of 1920x1080 at 30 Hz), Beta shows it full screen on an Xvfb of its own, each in
# a network namespace of its own. qm-stamp draws a counter barcode on DUMMY1 at 30 frames a
# second and reads it off Beta's screen when Damage says it changed there; both logs carry
# CLOCK_MONOTONIC of one machine, so their difference is the latency from Alpha's X server to
# Beta's. Runs: "product" — Beta set to receive extended displays, the renderer the program picks
# (on a machine without a GPU, the software renderer); "opengl" — the same, made to take
# OpenGL drawn on the CPU (llvmpipe under Xvfb); "software" — the software renderer. The floor beside it: draw and watch on one Xvfb without Extend. Each
# program's resident memory is sampled every second (peak; growth from minute 1 to the last
# minute of the run).
#
#   bench/extend_glass.sh EXE QM_STAMP   (SECONDS_RUN=60, RENDERERS="product opengl software",
#                                         NOISE=1 adds a band of noise beside the strip; root)
# Release build: make bench builds both (build/release/src/exe/quillomare, build/release/tools/qm-stamp).
set -uo pipefail

EXE=$(cd "$(dirname "${1:?usage: $0 EXE QM_STAMP}")" && pwd)/$(basename "$1")
STAMP=$(cd "$(dirname "${2:?usage: $0 EXE QM_STAMP}")" && pwd)/$(basename "$2")
SRC=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_RUN=${SECONDS_RUN:-60}
RENDERERS=${RENDERERS:-product opengl software}
noise=()
[ "${NOISE:-0}" = 1 ] && noise=(--noise)
OUT=$(mktemp -d /tmp/qm-extend-glass-XXXXXX)
PORT=41496

echo "extend glass-to-glass, ${SECONDS_RUN} s a run, $(nproc) cores; load at start: $(uptime)"

# ---- the floor: draw and watch on one screen ---------------------------------------------------
floor() {
  local up pid d
  up=$("$SRC/scripts/xvfb" start 1920x1080x24) || { echo "floor: no Xvfb"; return 1; }
  d=${up%% *}
  pid=${up##* }
  "$STAMP" watch --display "$d" --at 0,96 --log "$OUT/floor-seen.csv" 2>/dev/null &
  local w=$!
  "$STAMP" draw --display "$d" --at 0,96 --fps 30 --seconds 20 "${noise[@]}" --log "$OUT/floor-draw.csv"
  kill -TERM "$w"
  wait "$w" 2>/dev/null
  "$SRC/scripts/xvfb" stop "$pid" >/dev/null
  echo "floor (one Xvfb, no Extend, 20 s):"
  "$STAMP" report "$OUT/floor-draw.csv" "$OUT/floor-seen.csv" | sed 's/^/  /'
}
floor

# "resident,anonymous" in kB: under memory pressure the kernel drops the mapped libraries'
# pages from the resident set, so the anonymous part is the one that tells of growth.
rss_kb() { awk '/^VmRSS:/ {r = $2} /^RssAnon:/ {a = $2} END {printf "%d,%d", r, a}' "/proc/$1/status" 2>/dev/null; }
# memory FILE: peaks and growth from the samples "second,alpha_rss,alpha_anon,beta_rss,beta_anon"
memory() {
  awk -F, -v run="$SECONDS_RUN" '
    { for (i = 2; i <= 5; i++) { v[$1, i] = $i; if ($i > peak[i]) peak[i] = $i }; last = $1 }
    END {
      printf "  peak MB: alpha rss %.1f (anon %.1f), beta rss %.1f (anon %.1f)\n", peak[2] / 1024, peak[3] / 1024, peak[4] / 1024, peak[5] / 1024
      if (run < 120) exit
      # the mean of minute 1 against the mean of the last minute
      for (i = 2; i <= 5; i++) {
        m1 = m2 = 0
        for (s = 60; s < 120; s++) m1 += v[s, i]
        for (s = last - 59; s <= last; s++) m2 += v[s, i]
        g[i] = (m2 - m1) / 60 / 1024
      }
      printf "  growth MB (minute 1 -> last minute): alpha rss %+.1f anon %+.1f, beta rss %+.1f anon %+.1f\n", g[2], g[3], g[4], g[5]
    }' "$1"
}

run() {  # run RENDERER
  local renderer=$1 env=() i
  # The receiving role's setting is what lets Beta's scene graph try the GPU (llvmpipe here).
  local config="extend_receiver = true"
  [ "$renderer" = opengl ] && env=(QUILLOMARE_SOFTWARE_GL=1)
  [ "$renderer" = software ] && { env=(QT_QUICK_BACKEND=software); config=; }
  (
    GROUP="qmgl$$${renderer:0:1}"
    WORK=$(mktemp -d /tmp/qm-extend-glass-run-XXXXXX)
    ALPHA_ENV=(QUILLOMARE_LOG=info)
    BETA_CONFIG=$config
    . "$SRC/tests/system/extend_pair.sh"
    stamp_pids=()
    trap 'for p in "${stamp_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; mkdir -p "$OUT/$renderer"; cp -r "$WORK"/*.csv "$WORK"/*.err "$WORK"/alpha/logs "$OUT/$renderer/" 2>/dev/null; cp -r "$WORK"/beta/logs "$OUT/$renderer/beta-logs" 2>/dev/null; extend_pair_down' EXIT
    extend_pair_up --receiver-x "${env[@]}" QUILLOMARE_LOG=info >/dev/null || exit 1
    extend_on 1 || { echo "$renderer: no extended display"; exit 1; }
    bx "$STAMP" watch --display "$RDISPLAY" --at "0,$STRIP_Y" --log "$WORK/seen.csv" 2>"$WORK/watch.err" &
    stamp_pids+=($!)
    ax "$STAMP" draw --display "$XDISPLAY" --at "$DX,$((DY + STRIP_Y))" --fps 30 "${noise[@]}" \
      --seconds "$SECONDS_RUN" --log "$WORK/draw.csv" &
    local draw=$!
    stamp_pids+=($draw)
    for i in $(seq 0 "$SECONDS_RUN"); do
      echo "$i,$(rss_kb "${pids[0]}"),$(rss_kb "${pids[1]}")" >>"$WORK/rss.csv"
      sleep 1
    done
    wait "$draw"
    sleep 1
    kill -TERM "${stamp_pids[0]}"
    wait "${stamp_pids[0]}" 2>/dev/null
    echo "$renderer renderer on Beta (DUMMY1 ${DW}x${DH}, load at end: $(uptime | sed 's/.*load/load/')):"
    "$STAMP" report "$WORK/draw.csv" "$WORK/seen.csv" | sed 's/^/  /'
    memory "$WORK/rss.csv"
    grep -hE "render backend|GPU backend" "$B"/logs/quillomare.log.* | head -2 | sed 's/^/  beta: /'
    grep -hE "extend host stage" "$A"/logs/quillomare.log.* | tail -2 | sed 's/^/  alpha: /'
    grep -hE "presented=[0-9]+ repeats=.*lat_ms=" "$A"/logs/quillomare.log.* | tail -2 | sed "s/^/  beta said: /"
    grep -hE "extend wire backlog" "$A"/logs/quillomare.log.* | tail -1 | sed "s/^/  alpha: /"
  )
}
for r in $RENDERERS; do run "$r"; done
echo "logs and samples: $OUT"
