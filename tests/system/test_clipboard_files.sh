#!/usr/bin/env bash
# Files copied on one computer are fetched only when pasted on the other: two copies of the
# program in network namespaces of their own, each with its own X server. xclip copies a
# file list on Alpha (as a file manager does) and pastes it on Beta.
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
for tool in xclip python3 tc; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
done
. "$SRC/tests/system/two_computers.sh"
two_computers_up "qmfiles$$"

for who in "$A Alpha" "$B Beta"; do
  printf 'device_name = "%s"\nauto_connect = true\n' "${who#* }" >"${who%% *}/config.toml"
done
DROP_A="$WORK/drop-a"
DROP_B="$WORK/drop-b"
mkdir -p "$DROP_A" "$DROP_B"
# Beta's disk: 1200 MiB, so that a copy too big for it (with the 1 GiB margin kept free) is
# refused by the real free-space check.
small_disk=0
if mount -t tmpfs -o size=1200m,mode=0700 qm-test-drop "$DROP_B" 2>/dev/null; then
  small_disk=1
  trap 'for p in "${two_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; sleep 0.2
        umount -l "$DROP_B" 2>/dev/null; two_computers_cleanup' EXIT
fi

QUILLOMARE_DROP_DIR="$DROP_A" start_program "$NS_A" "$DA" "$A" alpha; pa=$pid
QUILLOMARE_DROP_DIR="$DROP_B" start_program "$NS_B" "$DB" "$B" beta; pb=$pid
wait_trusted_session
wait_log "$A" "clipboard watcher started on the X11 clipboard" 10 || fail "Alpha's clipboard watcher did not start"
wait_log "$B" "clipboard watcher started on the X11 clipboard" 10 || fail "Beta's clipboard watcher did not start"

now_ms() { date +%s%3N; }
streamed() { count_log "$A" "peer pasted — streaming clipboard files"; }
pulled() { count_log "$B" "paste — pulling clipboard files"; }
# Spool folders on Beta (none unless a pull is under way or landed).
staged() { find "$DROP_B/.partial" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | wc -l; }
uri_of() { python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]), end="\r\n")' "$1"; }
# The paths the URIs of a reply name, one a line.
paths_of() {
  python3 -c '
import sys, urllib.parse
text = open(sys.argv[1], newline="").read()
for line in text.split("\n"):
    line = line.rstrip("\r")
    if line.startswith("file://"): print(urllib.parse.unquote(line[7:]))' "$1"
}
# placed_after N: Beta's clipboard holds the promise of Alpha's copy N.
placed_after() {
  cat "$B"/logs/quillomare.log.* 2>/dev/null | awk -v want="peer clipboard holds files — promising from=$UA clip_seq=$1 " '
    index($0, want) { seen = 1; next }
    seen && index($0, "promised files placed on the clipboard count=") { found = 1 }
    END { exit !found }'
}
# copy_files PATH…: Alpha's clipboard holds the paths as a file list (its next copy), and
# Beta promises it.
copies=0
copy_files() {
  local p i list=""
  for p in "$@"; do list+="$(uri_of "$p")"$'\n'; done
  copies=$((copies + 1))
  printf '%s' "$list" | xa xclip -selection clipboard -t text/uri-list -i 2>/dev/null
  for i in $(seq 1 200); do placed_after "$copies" && return 0; sleep 0.05; done
  return 1
}

# ---- files and a folder, copied on Alpha ------------------------------------------------------
S="$WORK/src"
mkdir -p "$S/album/2024/june" "$S/album/empty"
head -c 3145728 /dev/urandom >"$S/album/2024/june/beach.raw"
head -c 1000 /dev/urandom >"$S/album/2024/index.txt"
: >"$S/album/zero.bin"
head -c 200000 /dev/urandom >"$S/report one.txt"
if copy_files "$S/report one.txt" "$S/album"; then pass "Beta promises the files Alpha copied"
else fail "Beta never promised Alpha's copy"; fi

t0=$(now_ms)
targets=$(xb xclip -selection clipboard -t TARGETS -o 2>/dev/null)
took=$(($(now_ms) - t0))
if grep -qx "text/uri-list" <<<"$targets" && grep -qx "x-special/gnome-copied-files" <<<"$targets"; then
  pass "TARGETS on Beta lists text/uri-list and x-special/gnome-copied-files at once (${took} ms)"
else
  fail "TARGETS on Beta: $(tr '\n' ' ' <<<"$targets")"
fi
# A look at the clipboard fetches nothing: wait out two of Beta's clipboard polls.
sleep 1.2
if [ "$(streamed)" = 0 ] && [ "$(pulled)" = 0 ] && [ "$(staged)" = 0 ]; then
  pass "no byte moved before the paste"
else
  fail "bytes moved before the paste (streamed $(streamed), pulled $(pulled), spool folders $(staged))"
fi

# ---- the paste ----------------------------------------------------------------------------------
t0=$(now_ms)
if xb xclip -selection clipboard -t text/uri-list -o >"$WORK/uris" 2>/dev/null; then
  pass "the paste on Beta was answered once the files had landed ($(($(now_ms) - t0)) ms)"
else
  fail "the paste on Beta failed"
fi
mapfile -t got < <(paths_of "$WORK/uris")
if [ "${#got[@]}" = 2 ] && [ "$(basename "${got[0]}")" = "report one.txt" ] && [ "$(basename "${got[1]}")" = album ]; then
  pass "the URIs name the two copied items"
else
  fail "the URIs were: $(tr '\r\n' '  ' <"$WORK/uris")"
fi
same=1
for p in "${got[@]}"; do
  case "$p" in "$DROP_B/.partial/"*) ;; *) same=0; echo "  not in Beta's staging folder: $p" ;; esac
  diff -r "$p" "$S/$(basename "$p")" >/dev/null 2>&1 || { same=0; echo "  differs: $p"; }
done
[ -d "${got[1]:-/nonexistent}/empty" ] || { same=0; echo "  the empty folder is missing"; }
if [ "$same" = 1 ] && [ "${#got[@]}" = 2 ]; then pass "the pasted files and folder are byte-identical to the copied ones"
else fail "the pasted files differ from the copied ones"; fi
[ "$(streamed)" = 1 ] && pass "Alpha sent the files once" || fail "Alpha streamed $(streamed) times"

# ---- a second paste of the same copy ------------------------------------------------------------
if xb xclip -selection clipboard -t x-special/gnome-copied-files -o >"$WORK/gnome" 2>/dev/null &&
   [ "$(head -n1 "$WORK/gnome")" = copy ] && [ "$(paths_of "$WORK/gnome")" = "$(paths_of "$WORK/uris")" ]; then
  pass "a second paste (the GNOME form) names the same files"
else
  fail "the second paste gave: $(tr '\r\n' '  ' <"$WORK/gnome")"
fi
if [ "$(streamed)" = 1 ] && [ "$(pulled)" = 1 ]; then pass "the second paste fetched nothing again"
else fail "the second paste fetched again (streamed $(streamed), pulled $(pulled))"; fi

# ---- a paste that gives up before the files are here -------------------------------------------
# Alpha's link is slow from here on, so that a pull takes seconds.
ip netns exec "$NS_A" tc qdisc add dev eth0 root tbf rate 16mbit burst 64kb latency 400ms
head -c 6291456 /dev/urandom >"$S/slow.bin"
copy_files "$S/slow.bin" || fail "Beta never promised slow.bin"
landed_before=$(count_log "$B" "pulled files landed — paste answered")
xb /usr/bin/python3 "$SRC/tests/system/paste_gives_up.py" 0.5 "$WORK/again" >"$WORK/gave-up.out" 2>&1 &
giver=$!
for i in $(seq 1 200); do grep -q "gave up" "$WORK/gave-up.out" && break; sleep 0.05; done
grep -q "gave up" "$WORK/gave-up.out" && pass "a pasting program gave up before slow.bin was here" ||
  fail "the giving-up paste: $(cat "$WORK/gave-up.out")"
if wait_log "$B" "pulled files landed — paste answered" 30 $((landed_before + 1)); then pass "the pull went on and landed"
else fail "the pull did not land after the paste gave up"; fi
touch "$WORK/again"
wait "$giver"
mapfile -t got < <(sed 1d "$WORK/gave-up.out" | python3 -c '
import sys, urllib.parse
for line in sys.stdin.read().split("\n"):
    line = line.rstrip("\r")
    if line.startswith("file://"): print(urllib.parse.unquote(line[7:]))')
if [ "${#got[@]}" = 1 ] && cmp -s "${got[0]}" "$S/slow.bin"; then
  pass "its next paste got the landed file at once, byte-identical"
else
  fail "the next paste got: $(sed 1d "$WORK/gave-up.out")"
fi
[ "$(streamed)" = 2 ] && pass "slow.bin was sent once" || fail "Alpha streamed $(streamed) times in all (want 2)"

# ---- a copy too big for Beta's disk -------------------------------------------------------------
if [ "$small_disk" = 1 ]; then
  truncate -s 300M "$S/huge.img"
  copy_files "$S/huge.img" || fail "Beta never promised the big copy"
  # The new copy ended the old promise and its files.
  for i in $(seq 1 100); do [ "$(staged)" = 0 ] && break; sleep 0.05; done
  if ! xb xclip -selection clipboard -t text/uri-list -o >"$WORK/uris-huge" 2>/dev/null && [ ! -s "$WORK/uris-huge" ]; then
    pass "a paste of a copy too big for Beta's disk is refused"
  else
    fail "the paste of the too-big copy gave: $(cat "$WORK/uris-huge")"
  fi
  if wait_log "$B" "paste failed .*reason=not enough disk space: needs 300 MB plus a 1024 MB safety margin, but only 1[0-9]{3} MB is free" 5; then
    pass "it ends with \"not enough disk space: …\""
  else
    fail "no disk-space reason in Beta's log"
  fi
  [ "$(staged)" = 0 ] && pass "nothing was written for it" || fail "Beta's staging folder holds $(staged) folders"
  rm -f "$S/huge.img"
else
  echo "skipped: the too-big copy (no tmpfs could be mounted here)"
fi

# ---- the copying computer vanishes mid-pull -----------------------------------------------------
head -c 25165824 /dev/urandom >"$S/movie.bin"
copy_files "$S/movie.bin" || fail "Beta never promised the movie"
xb xclip -selection clipboard -t text/uri-list -o >"$WORK/uris-movie" 2>/dev/null &
paster=$!
for i in $(seq 1 200); do
  [ -n "$(find "$DROP_B/.partial" -type f -size +0 2>/dev/null | head -n1)" ] && break
  sleep 0.05
done
if [ -n "$(find "$DROP_B/.partial" -type f -size +0 2>/dev/null | head -n1)" ]; then pass "the pull of the movie is under way"
else fail "the pull of the movie never started"; fi
kill -KILL "$pa"
wait "$pa" 2>/dev/null
ended=0
for i in $(seq 1 600); do kill -0 "$paster" 2>/dev/null || { ended=1; break; }; sleep 0.05; done
if [ "$ended" = 1 ] && ! wait "$paster" && [ ! -s "$WORK/uris-movie" ]; then
  pass "the paste waiting for the vanished computer fails and names no file"
else
  fail "the paste did not fail (ended $ended, output '$(cat "$WORK/uris-movie")')"
  kill -KILL "$paster" 2>/dev/null
fi
if wait_log "$B" "paste failed .*reason=the copying machine disconnected" 5; then pass "it ends with \"the copying machine disconnected\""
else fail "no disconnect reason in Beta's log"; fi
for i in $(seq 1 100); do [ "$(staged)" = 0 ] && break; sleep 0.05; done
[ "$(staged)" = 0 ] && pass "nothing half-written is left on Beta" || fail "Beta's staging folder holds $(staged) folders"
if ! xb xclip -selection clipboard -t text/uri-list -o >/dev/null 2>&1 &&
   wait_log "$B" "promised paste failed: the copying machine is no longer connected" 5; then
  pass "a later paste is refused at once: the copying machine is gone"
else
  fail "a later paste was not refused"
fi

kill -TERM "$pb" 2>/dev/null
wait "$pb" 2>/dev/null
two_verdict "clipboard|paste|pull|transfer|promis"
