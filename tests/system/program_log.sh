# Copies of the program that the tests start run in place: none installs itself.
export QUILLOMARE_NO_INSTALL=1
# Sourced by the whole-program tests: what a program with settings folder DIR has logged.
#   log_has DIR REGEX                     a line matches
#   count_log DIR REGEX                   how many lines match
#   wait_log DIR REGEX [SECONDS] [COUNT]  waits (10 s) until COUNT (1) lines match
log_has() { grep -qE -- "$2" "$1"/logs/quillomare.log.* 2>/dev/null; }
count_log() { cat "$1"/logs/quillomare.log.* 2>/dev/null | grep -cE -- "$2"; }
wait_log() {
  local i
  for i in $(seq 1 $((${3:-10} * 20))); do
    [ "$(count_log "$1" "$2")" -ge "${4:-1}" ] && return 0
    sleep 0.05
  done
  return 1
}
