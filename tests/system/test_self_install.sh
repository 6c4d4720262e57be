#!/usr/bin/env bash
# Self-install of a downloaded copy in a fresh home folder: it copies itself into
# ~/.local/share/Programs/Quillomare, writes a valid menu entry, starts the installed copy
# and ends; the installed copy runs from there and registers its login item; a second run
# of the download while the installed copy runs copies nothing and says why; --no-install
# runs in place and creates nothing; a run after the installed copy quit sets the old one
# aside. Everything runs inside a network namespace of its own (loopback only).
set -uo pipefail

EXE=${QM_EXE:?QM_EXE must name the built quillomare}
SERVICES=${QM_DESKTOP_SERVICES:?QM_DESKTOP_SERVICES must name qm-test-desktop-services}

source "$(dirname "$0")/lone_netns.sh"
run_in_lone_netns qm-install dbus-daemon desktop-file-validate

# ---- inside the namespace ------------------------------------------------------------------

WORK=$(mktemp -d /tmp/qm-install-test-XXXXXX)
failures=0
pids_to_end=()
finish() {
  local p
  for p in "${pids_to_end[@]}" $(installed_pids); do kill -KILL "$p" 2>/dev/null; done
  [ -n "${SERVICES_PID:-}" ] && kill "$SERVICES_PID" 2>/dev/null
  [ -n "${BUS_PID:-}" ] && kill "$BUS_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap finish EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

unset QUILLOMARE_NO_INSTALL QUILLOMARE_CONFIG_DIR XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
export HOME="$WORK/home"
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$HOME" "$XDG_RUNTIME_DIR"
mkdir -p "$HOME/.config" "$HOME/Schreibtisch"
echo 'XDG_DESKTOP_DIR="$HOME/Schreibtisch"' >"$HOME/.config/user-dirs.dirs"
SHORTCUT="$HOME/Schreibtisch/quillomare.desktop"
INSTALLED="$HOME/.local/share/Programs/Quillomare/quillomare"
ENTRY="$HOME/.local/share/applications/quillomare.desktop"
AUTOSTART="$HOME/.config/autostart/quillomare.desktop"
CONF="$HOME/.config/Quillomare"

# A session bus with the desktop's services, their calls recorded.
BUS_ADDR_FILE="$WORK/bus-address"
dbus-daemon --session --nofork --print-address=3 3>"$BUS_ADDR_FILE" 2>/dev/null &
BUS_PID=$!
for _ in $(seq 1 1000); do [ -s "$BUS_ADDR_FILE" ] && break; sleep 0.02; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$BUS_ADDR_FILE")
"$SERVICES" "$WORK/calls" >"$WORK/services.out" &
SERVICES_PID=$!
for _ in $(seq 1 1000); do grep -q ready "$WORK/services.out" 2>/dev/null && break; sleep 0.02; done

# The processes that run the installed program.
installed_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$INSTALLED" ] && echo "${p#/proc/}"
  done
}
wait_installed_running() {
  local i
  for i in $(seq 1 600); do  # 30 s
    [ -n "$(installed_pids)" ] && grep -qs 'ui ready' "$CONF"/logs/quillomare.log.* && return 0
    sleep 0.05
  done
  return 1
}
stop_installed() {
  local p i
  for p in $(installed_pids); do kill -TERM "$p"; done
  for i in $(seq 1 400); do [ -z "$(installed_pids)" ] && return 0; sleep 0.05; done
  return 1
}

# The downloaded copy, with the login item switched on in its settings.
mkdir -p "$WORK/dl" "$CONF"
cp "$EXE" "$WORK/dl/quillomare"
printf 'launch_at_login = true\nauto_discover = false\n' >"$CONF/config.toml"

# ---- first start: install, hand over, run from the installed path
timeout 60 "$WORK/dl/quillomare" >"$WORK/first.out" 2>"$WORK/first.err"
status=$?
[ "$status" = 0 ] && pass "the downloaded copy ends with status 0" || fail "the downloaded copy ended with $status: $(cat "$WORK/first.err")"
if cmp -s "$EXE" "$INSTALLED"; then pass "the installed executable is the downloaded one"
else fail "no identical executable at $INSTALLED"; fi
[ -x "$INSTALLED" ] && pass "the installed executable is executable" || fail "the installed file is not executable"
if wait_installed_running; then pass "a process runs from the installed path (pid $(installed_pids))"
else fail "no process runs from $INSTALLED"; fi
[ -z "$(ls "$(dirname "$INSTALLED")" | grep -v -x -e quillomare -e instance.lock)" ] \
  && pass "nothing else is left in the install folder" || fail "left in the install folder: $(ls "$(dirname "$INSTALLED")")"

if [ -f "$ENTRY" ] && desktop-file-validate "$ENTRY" >"$WORK/validate" 2>&1 && [ ! -s "$WORK/validate" ]; then
  pass "the menu entry passes desktop-file-validate"
else fail "menu entry: $(cat "$WORK/validate" 2>/dev/null) $(cat "$ENTRY" 2>/dev/null)"; fi
grep -qxF "Exec=\"$INSTALLED\"" "$ENTRY" && pass "the menu entry starts the installed copy" || fail "Exec line: $(grep Exec "$ENTRY")"

if [ -f "$SHORTCUT" ] && cmp -s "$ENTRY" "$SHORTCUT" && [ "$(stat -c %a "$SHORTCUT")" = 755 ]; then
  pass "the desktop folder user-dirs.dirs names has the same entry, mode 0755"
else fail "desktop shortcut: $(ls -l "$HOME/Schreibtisch")"; fi

for _ in $(seq 1 400); do [ -f "$AUTOSTART" ] && break; sleep 0.05; done
if [ -f "$AUTOSTART" ] && desktop-file-validate "$AUTOSTART" >"$WORK/validate" 2>&1 && [ ! -s "$WORK/validate" ] \
   && grep -qxF "Exec=\"$INSTALLED\" --autostart" "$AUTOSTART"; then
  pass "the installed copy registered its login item"
else fail "login item: $(cat "$WORK/validate" 2>/dev/null) $(cat "$AUTOSTART" 2>/dev/null)"; fi

# ---- a second start of the download while the installed copy runs copies nothing
before=$(stat -c '%i %Y' "$INSTALLED")
running=$(installed_pids)
timeout 60 "$WORK/dl/quillomare" >"$WORK/second.out" 2>"$WORK/second.err"
status=$?
[ "$status" = 0 ] && pass "the second download run ends with status 0" || fail "the second run ended with $status"
[ "$(stat -c '%i %Y' "$INSTALLED")" = "$before" ] && pass "the second run copied nothing" || fail "the installed file changed"
[ "$(installed_pids)" = "$running" ] && pass "the installed copy runs on undisturbed" || fail "installed copies: $(installed_pids) (was $running)"
for _ in $(seq 1 400); do grep -q 'already running' "$WORK/calls" 2>/dev/null && break; sleep 0.05; done
if grep -qF "Quillomare is already running. Quit it from the menu bar or tray, then open this copy again to install it." "$WORK/calls"; then
  pass "the second run said that Quillomare is already running"
else fail "no already-running notification: $(cat "$WORK/calls" 2>/dev/null)"; fi

# ---- after the installed copy quits, a new download run sets the old file aside
stop_installed && pass "the installed copy stops" || fail "the installed copy did not stop"
rm -f "$CONF"/logs/quillomare.log.*
old_inode=$(stat -c %i "$INSTALLED")
"$WORK/dl/quillomare" >"$WORK/third.out" 2>"$WORK/third.err" &
third=$!
wait "$third"
status=$?
[ "$status" = 0 ] && pass "the third download run ends with status 0" || fail "the third run ended with $status: $(cat "$WORK/third.err")"
# The new copy removes set-aside files when it starts, which on a busy machine can come
# before this look: then the old file is gone, and the installed one is a new file.
if [ -f "$(dirname "$INSTALLED")/quillomare.old-$third" ]; then
  pass "the old executable is set aside as quillomare.old-$third"
elif [ "$(stat -c %i "$INSTALLED")" != "$old_inode" ] &&
     [ -z "$(find "$(dirname "$INSTALLED")" -inum "$old_inode")" ]; then
  pass "the old executable was set aside (the new copy has removed it already)"
else fail "no set-aside copy: $(ls -i "$(dirname "$INSTALLED")"), the old file was inode $old_inode"; fi
wait_installed_running && pass "the new installed copy runs" || fail "no installed copy after the third run"
stop_installed

# ---- --no-install runs in place and creates nothing
export HOME="$WORK/home2"
mkdir -p "$HOME/.config/Quillomare" "$HOME/Desktop"
printf 'launch_at_login = true\nauto_discover = false\n' >"$HOME/.config/Quillomare/config.toml"
"$WORK/dl/quillomare" --no-install >"$WORK/inplace.out" 2>"$WORK/inplace.err" &
inplace=$!
pids_to_end+=("$inplace")
for _ in $(seq 1 600); do grep -qs 'ui ready' "$HOME"/.config/Quillomare/logs/quillomare.log.* && break; sleep 0.05; done
if grep -qs 'ui ready' "$HOME"/.config/Quillomare/logs/quillomare.log.* && [ "$(readlink "/proc/$inplace/exe")" = "$WORK/dl/quillomare" ]; then
  pass "--no-install runs in place"
else fail "--no-install did not start in place"; fi
[ ! -e "$HOME/.local/share/Programs" ] && [ ! -e "$HOME/.local/share/applications" ] && [ ! -e "$HOME/.config/autostart" ] \
  && [ -z "$(ls "$HOME/Desktop")" ] \
  && pass "--no-install created no install folder, menu entry, desktop shortcut or login item" || fail "--no-install created files: $(find "$HOME" -newer "$WORK/dl/quillomare" | head)"
kill -TERM "$inplace"
wait "$inplace"

if [ "$failures" -gt 0 ]; then
  echo "--- stderr of the runs"; cat "$WORK"/*.err
  echo "--- desktop services"; cat "$WORK/calls" 2>/dev/null
  exit 1
fi
echo "all self-install checks passed"
