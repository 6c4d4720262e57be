#!/usr/bin/env bash
# One clipboard for two computers: two copies of the program in network namespaces of their
# own, each with its own X server, trusting each other. xclip is the person copying on one
# and pasting on the other.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
for tool in xclip convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmclip$$"

for who in "$A Alpha" "$B Beta"; do
  printf 'device_name = "%s"\nauto_connect = true\n' "${who#* }" >"${who%% *}/config.toml"
done

# PRIMARY holds a selection on Beta that nothing here may touch.
printf "selected, never copied" | xb xclip -selection primary -i 2>/dev/null

start_program "$NS_A" "$DA" "$A" alpha; pa=$pid
start_program "$NS_B" "$DB" "$B" beta; pb=$pid
wait_trusted_session
wait_log "$A" "clipboard watcher started on the X11 clipboard" 10 || fail "Alpha's clipboard watcher did not start"
wait_log "$B" "clipboard watcher started on the X11 clipboard" 10 || fail "Beta's clipboard watcher did not start"
# The re-announcement after connecting has gone by (nothing was copied yet).
sleep 1

now_ms() { date +%s%3N; }
# paste_equals a|b FILE TARGET [SECONDS]: until the clipboard there gives FILE's bytes;
# prints the milliseconds it took.
paste_equals() {
  local t0 i out="$WORK/paste.out"
  t0=$(now_ms)
  for i in $(seq 1 $((${4:-5} * 20))); do
    if [ "$1" = a ]; then xa xclip -selection clipboard -t "$3" -o >"$out" 2>/dev/null
    else xb xclip -selection clipboard -t "$3" -o >"$out" 2>/dev/null; fi
    if cmp -s "$out" "$2"; then echo $(($(now_ms) - t0)); return 0; fi
    sleep 0.05
  done
  return 1
}
announced() { count_log "$1" "local clipboard change announced kind=$2 peers=1 reannounce=false"; }

# ---- text, Alpha to Beta ----------------------------------------------------------------------
printf 'Grüße from Alpha ✓\nsecond line' >"$WORK/text-a"
xa xclip -selection clipboard -i "$WORK/text-a" 2>/dev/null
if took=$(paste_equals b "$WORK/text-a" UTF8_STRING); then pass "a text copied on Alpha pastes on Beta byte for byte (${took} ms)"
else fail "Beta's clipboard does not hold Alpha's text"; fi

# ---- a picture, Alpha to Beta -----------------------------------------------------------------
convert -size 640x400 gradient:navy-orange -alpha set -channel A -evaluate set 80% +channel PNG32:"$WORK/pic-a.png"
xa xclip -selection clipboard -t image/png -i "$WORK/pic-a.png" 2>/dev/null
if took=$(paste_equals b "$WORK/pic-a.png" image/png); then pass "a PNG copied on Alpha pastes on Beta with the same bytes (${took} ms)"
else fail "Beta's clipboard does not hold Alpha's PNG"; fi

# ---- the reverse ------------------------------------------------------------------------------
printf 'and back from Beta' >"$WORK/text-b"
xb xclip -selection clipboard -i "$WORK/text-b" 2>/dev/null
if took=$(paste_equals a "$WORK/text-b" UTF8_STRING); then pass "a text copied on Beta pastes on Alpha (${took} ms)"
else fail "Alpha's clipboard does not hold Beta's text"; fi
convert -size 300x200 plasma:fractal -alpha set PNG32:"$WORK/pic-b.png" 2>/dev/null ||
  convert -size 300x200 gradient:green-white -alpha set PNG32:"$WORK/pic-b.png"
xb xclip -selection clipboard -t image/png -i "$WORK/pic-b.png" 2>/dev/null
if took=$(paste_equals a "$WORK/pic-b.png" image/png); then pass "a PNG copied on Beta pastes on Alpha (${took} ms)"
else fail "Alpha's clipboard does not hold Beta's PNG"; fi

# ---- no loop ----------------------------------------------------------------------------------
# Three polls later, each side has announced only its own two copies, and has set each of the
# other's two once.
sleep 1.6
ta=$(announced "$A" text) ia=$(announced "$A" image) tb=$(announced "$B" text) ib=$(announced "$B" image)
if [ "$ta$ia$tb$ib" = 1111 ]; then pass "each copy was announced once, by the computer it was made on"
else fail "announcements: Alpha text $ta image $ia, Beta text $tb image $ib (want 1 each)"; fi
pa_set=$(count_log "$A" "peer clipboard placed kind=") pb_set=$(count_log "$B" "peer clipboard placed kind=")
if [ "$pa_set$pb_set" = 22 ]; then pass "each side put the other's two copies on its clipboard once"
else fail "placed: Alpha $pa_set, Beta $pb_set (want 2 each)"; fi

if [ "$(xb xclip -selection primary -o 2>/dev/null)" = "selected, never copied" ]; then pass "Beta's PRIMARY selection is untouched"
else fail "Beta's PRIMARY changed to '$(xb xclip -selection primary -o 2>/dev/null)'"; fi

kill -TERM "$pa" "$pb" 2>/dev/null
wait "$pa" "$pb" 2>/dev/null
two_verdict "clipboard|transfer"
