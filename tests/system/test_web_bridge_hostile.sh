#!/usr/bin/env bash
# The web bridge (qm-bridge, the program's server) against a hostile host of its network
# segment, each side in a network namespace made here: guessing the PIN from ever new
# addresses of a whole /16 routed to the attacker gets no more guesses a minute than one
# address, and a new PIN after too many; connections held open by one address leave the
# bridge to everyone else.
set -uo pipefail

SRC=${QM_SOURCE_DIR:?QM_SOURCE_DIR must name the source tree}
BRIDGE=${QM_BRIDGE:?QM_BRIDGE must name the built qm-bridge}
NETNS="$SRC/scripts/netns"

if ! "$NETNS" check >/dev/null 2>&1; then echo "SKIP: $("$NETNS" check 2>&1)"; exit 77; fi
command -v python3 >/dev/null || { echo "SKIP: python3 is missing (scripts/install-deps)"; exit 77; }

GROUP="qmwbh$$"
WORK=$(mktemp -d /tmp/qm-web-hostile-XXXXXX)
failures=0
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  "$NETNS" down "$GROUP" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
# 1: the bridge (10.231.0.1), 2: the attacker (10.231.0.2 and all of 10.232.0.0/16), 3: a user.
"$NETNS" up "$GROUP" 3 && "$NETNS" anyip "$GROUP" 2 10.232.0.0/16 || { echo "FAIL: cannot create the test network"; exit 1; }

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A minute of the wrong-PIN budget lasts 10 s here, so that five of them fit into the test.
WINDOW=10
mkdir -p "$WORK/drop"
ip netns exec "$GROUP-1" "$BRIDGE" --dir "$WORK/drop" --ip 10.231.0.1 --port 41418 --pin-window "$WINDOW" --log \
  >"$WORK/out" 2>"$WORK/log" &
pid=$!
for _ in $(seq 1 600); do [ -s "$WORK/out" ] && break; sleep 0.05; done
PIN=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["pin"])' "$WORK/out") \
  || { echo "FAIL: qm-bridge did not start"; cat "$WORK/log"; exit 1; }

# Requests from any address: `client.py SOURCE PIN [COUNT [START [USER_PIN USER_NETNS]]]`
# prints one status a line (and "wait N" after a 429, N its Retry-After). SOURCE "range"
# takes a new address of the /16 for every request. With USER_PIN the user asks once (from
# the user's namespace, as "user STATUS") right after the last request, and one more request
# from the range follows at once: the two around the user's show whether the budget's minute
# was still spent while the user asked, however slow the machine.
cat >"$WORK/client.py" <<'PY'
import ctypes, os, socket, sys
source, pin = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 1
start = int(sys.argv[4]) if len(sys.argv) > 4 else 0
user_pin, user_ns = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else (None, None)
libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000

def socket_in(ns_path):
    own = os.open("/proc/self/ns/net", os.O_RDONLY)
    other = os.open(ns_path, os.O_RDONLY)
    try:
        if libc.setns(other, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + ns_path)
        return socket.socket()  # a socket stays in the namespace it was made in
    finally:
        libc.setns(own, CLONE_NEWNET)
        os.close(own)
        os.close(other)

def ask(s, bind, pin):
    s.settimeout(10)
    s.bind((bind, 0))
    s.connect(("10.231.0.1", 41418))
    s.sendall(f"GET /api/space HTTP/1.1\r\nHost: 10.231.0.1:41418\r\nX-Pin: {pin}\r\n\r\n".encode())
    data = b""
    while chunk := s.recv(4096):
        data += chunk
    s.close()
    head = data.split(b"\r\n\r\n")[0].decode().split("\r\n")
    status = head[0].split()[1]
    wait = [h.split(": ")[1] for h in head if h.startswith("Retry-After: ")]
    return status + (" wait " + wait[0] if wait else "")

def address(i):
    return f"10.232.{1 + i // 250}.{1 + i % 250}" if source == "range" else source

for i in range(start, start + count):
    print(ask(socket.socket(), address(i), pin), flush=True)
if user_pin:
    print("user " + ask(socket_in(user_ns), "10.231.0.3", user_pin), flush=True)
    print(ask(socket.socket(), address(start + count), pin), flush=True)
PY
# Reads a round's output: the requests from the range fall into runs, each some guesses looked
# at (401) and then refusals (429) until the minute is over. Prints "LOOKED RUNS USER": the
# guesses looked at, the number of runs, and the user's answer ("unjudged" when the minute
# ended next to it). Exits 1 unless the first run looked at exactly the budget and no run more.
cat >"$WORK/judge.py" <<'PY'
import sys
budget = int(sys.argv[2])
lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
runs, user, ok = [], "none", True
for i, l in enumerate(lines):
    if l[0] == "user":
        before = lines[i - 1][0] if i > 0 else ""
        after = lines[i + 1][0] if i + 1 < len(lines) else ""
        # A new run needs a budget of guesses looked at: with a refusal on both sides the
        # minute was spent all the while, so the user had to wait too.
        user = " ".join(l[1:]) if before == after == "429" else "unjudged"
        continue
    if l[0] not in ("401", "429"):
        print(f"unexpected answer {' '.join(l)}", file=sys.stderr)
        ok = False
        continue
    if l[0] == "401" and (not runs or runs[-1][1] > 0):
        runs.append([0, 0])
    if not runs:
        runs.append([0, 0])
    runs[-1][0 if l[0] == "401" else 1] += 1
looked = sum(r[0] for r in runs)
ok = ok and bool(runs) and runs[0][0] == budget and runs[0][1] > 0 and all(r[0] <= budget for r in runs)
print(looked, len(runs), user.replace(" ", "_"))
sys.exit(0 if ok else 1)
PY
WRONG=$([ "$PIN" = "000000" ] && echo 111111 || echo 000000)
from_range() { ip netns exec "$GROUP-2" python3 "$WORK/client.py" range "$WRONG" "$1" "$2" "$PIN" "/run/netns/$GROUP-3"; }
from_user() { ip netns exec "$GROUP-3" python3 "$WORK/client.py" 10.231.0.3 "$1"; }
# Sleeps until the minute that ROUND_FILE ended in is over.
wait_out() {
  local last wait_s
  last=$(grep -v '^user' "$1" | tail -1)
  case "$last" in
    "429 wait "*) wait_s=${last#429 wait } ;;
    *) wait_s=$WINDOW ;;  # the last minute was not spent: it may have just begun
  esac
  sleep $((wait_s + 1))  # Retry-After is rounded down
}

# --- Guessing from ever new addresses.
# The first 320 addresses each guess once as fast as they can: the budget (20) is looked at,
# the rest wait, and so does the user with the right PIN. Every round is judged by its runs
# (see judge.py), so a machine slow enough to outlast a minute within a round still gets no
# more than the budget looked at in any run.
judged_user="" user_answers=""
judge() {  # judge ROUND: sets looked and runs, notes the user's answer
  local out
  out=$(python3 "$WORK/judge.py" "$WORK/round$1" 20) || fail "round $1 looked at more than the budget: $(tr '\n' ' ' <"$WORK/round$1" | cut -c1-600)"
  read -r looked runs user <<<"$out"
  user_answers="$user_answers $user"
  [ "$user" = unjudged ] || judged_user="$judged_user $user"
}
from_range 320 0 >"$WORK/round1"
judge 1
[ "$runs" -eq 1 ] && pass "320 addresses: 20 guesses looked at, then every address waits" ||
  pass "320 addresses: no run of them had more than 20 guesses looked at ($runs runs: a minute ended within the round)"
if grep -q "web bridge wrong-PIN budget spent — every address waits budget=20" "$WORK/log"; then pass "the log says so"
else fail "no budget line in the log"; fi

# Round after round, each waiting out its minute, until 100 guesses were looked at in all: the
# PIN is replaced then, and nothing before.
guessed=$looked next=321 rounds=1
while [ "$guessed" -lt 100 ] && [ "$rounds" -lt 8 ]; do
  [ "$(grep -c PinChanged "$WORK/out")" -eq 0 ] || fail "the PIN changed after only $guessed guesses"
  wait_out "$WORK/round$rounds"
  rounds=$((rounds + 1))
  from_range 40 "$next" >"$WORK/round$rounds"
  next=$((next + 41))
  judge "$rounds"
  guessed=$((guessed + looked))
done
served_user=""
for answer in $judged_user; do [[ "$answer" == 429_wait_* ]] || served_user="$served_user ${answer//_/ }"; done
if [ -z "$judged_user" ]; then fail "the minute ended next to every one of the user's tries:$user_answers"
elif [ -n "$served_user" ]; then fail "the user got$served_user while the budget was spent"
else pass "the user's right PIN waits as well (${judged_user//_/ })"; fi
NEW=$(python3 -c '
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])][1:]
changed = [l["pin"] for l in lines if l.get("event") == "PinChanged"]
print(changed[0] if len(changed) == 1 else "")' "$WORK/out")
if [ "$guessed" -ge 100 ] && [ -n "$NEW" ] && [ "$NEW" != "$PIN" ]; then
  pass "after $guessed guesses from $next addresses in $rounds minutes the PIN was replaced"
else fail "guessed $guessed in $rounds rounds; new PIN '${NEW}'"; fi
if grep -qE "web bridge wrong PINs in the last minute wrong=20 addresses=20 refused=[0-9]+" "$WORK/log"; then
  pass "each minute is summed up in the log: $(grep -m1 -o "wrong PINs in the last minute.*" "$WORK/log")"
else fail "no summary line in the log"; fi
grep -qE "$PIN${NEW:+|$NEW}" "$WORK/log" && fail "the log holds a PIN"

# Once the minute is over the old PIN is wrong and the new one opens the bridge.
wait_out "$WORK/round$rounds"
old=$(from_user "$PIN")
new=$(from_user "$NEW")
if [ "$old" = "401" ] && [ "$new" = "200" ]; then pass "the old PIN is refused, the new one served"
else fail "old PIN: $old, new PIN: $new"; fi

# --- Slow clients.
# The attacker holds 16 connections from one address, sending a byte of a head every 5 s;
# meanwhile the user asks for the page twice a second for 20 s.
ip netns exec "$GROUP-2" python3 - >"$WORK/slow" <<'PY' &
import select, socket, time
opened = []
for _ in range(16):
    s = socket.socket()
    s.bind(("10.231.0.2", 0))
    s.connect(("10.231.0.1", 41418))
    opened.append(s)
# The refused ones are answered at once, the admitted ones not before their head deadline
# (30 s): wait for the ten answers, then look once more for an answer too many.
answered, busy = set(), 0
deadline = time.monotonic() + 20
while len(answered) < 10 and time.monotonic() < deadline:
    ready, _, _ = select.select([s for s in opened if s not in answered], [], [], 0.5)
    for s in ready:
        answered.add(s)
        busy += s.recv(4096).startswith(b"HTTP/1.1 503")
ready, _, _ = select.select([s for s in opened if s not in answered], [], [], 0.5)
for s in ready:
    answered.add(s)
    busy += s.recv(4096).startswith(b"HTTP/1.1 503")
held = [s for s in opened if s not in answered]
print(busy, flush=True)  # the user starts now
end = time.monotonic() + 22
while time.monotonic() < end:
    for s in held:
        try:
            s.send(b"G")
        except OSError:
            pass
    time.sleep(5)
PY
slow=$!
for _ in $(seq 1 800); do [ -s "$WORK/slow" ] && break; sleep 0.05; done
read -r served asked < <(ip netns exec "$GROUP-3" python3 - <<'PY'
import socket, time
served = asked = 0
end = time.monotonic() + 20
while time.monotonic() < end:
    s = socket.create_connection(("10.231.0.1", 41418), timeout=5)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 10.231.0.1:41418\r\n\r\n")
    asked += 1
    served += s.recv(12).startswith(b"HTTP/1.1 200")
    s.close()
    time.sleep(0.5)
print(served, asked)
PY
)
wait "$slow"
if [ "$asked" -ge 10 ] && [ "$served" -eq "$asked" ]; then
  pass "during the slow-client attack the user was served $served of $asked times"
else fail "during the slow-client attack the user was served $served of $asked times"; fi
busy=$(cat "$WORK/slow")
if [ "$busy" -eq 10 ]; then pass "the attacker's address was given 6 of the 16 connections"
else fail "the attacker was refused $busy of its 16 connections"; fi

kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
if [ "$failures" -ne 0 ]; then
  echo "--- qm-bridge output"; tail -5 "$WORK/out"
  echo "--- log"; tail -20 "$WORK/log"
  exit 1
fi
echo "all passed"
