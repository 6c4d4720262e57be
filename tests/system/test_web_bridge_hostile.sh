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
for _ in $(seq 1 200); do [ -s "$WORK/out" ] && break; sleep 0.05; done
PIN=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["pin"])' "$WORK/out") \
  || { echo "FAIL: qm-bridge did not start"; cat "$WORK/log"; exit 1; }

# Requests from any address: `client.py SOURCE PIN [COUNT]` prints one status a line (and
# "wait N" after a 429, N its Retry-After). SOURCE "range" takes a new address of the /16 for
# every request.
cat >"$WORK/client.py" <<'PY'
import socket, sys
source, pin = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 1
start = int(sys.argv[4]) if len(sys.argv) > 4 else 0
for i in range(start, start + count):
    s = socket.socket()
    s.settimeout(10)
    s.bind(((f"10.232.{1 + i // 250}.{1 + i % 250}" if source == "range" else source), 0))
    s.connect(("10.231.0.1", 41418))
    s.sendall(f"GET /api/space HTTP/1.1\r\nHost: 10.231.0.1:41418\r\nX-Pin: {pin}\r\n\r\n".encode())
    data = b""
    while chunk := s.recv(4096):
        data += chunk
    s.close()
    head = data.split(b"\r\n\r\n")[0].decode().split("\r\n")
    status = head[0].split()[1]
    wait = [h.split(": ")[1] for h in head if h.startswith("Retry-After: ")]
    print(status + (" wait " + wait[0] if wait else ""), flush=True)
PY
WRONG=$([ "$PIN" = "000000" ] && echo 111111 || echo 000000)
from_range() { ip netns exec "$GROUP-2" python3 "$WORK/client.py" range "$WRONG" "$1" "$2"; }
from_user() { ip netns exec "$GROUP-3" python3 "$WORK/client.py" 10.231.0.3 "$1"; }
# How many lines of the output say STATUS.
count() { grep -c "^$1" "$2"; }

# --- Guessing from ever new addresses.
# The first 320 addresses each guess once as fast as they can: the budget (20) is looked at,
# the rest wait, and so does the user with the right PIN.
from_range 320 0 >"$WORK/round1"
user_during=$(from_user "$PIN")
if [ "$(count 401 "$WORK/round1")" -eq 20 ] && [ "$(count 429 "$WORK/round1")" -eq 300 ]; then
  pass "320 addresses: 20 guesses looked at, then every address waits"
else fail "320 addresses got $(sort "$WORK/round1" | cut -d' ' -f1 | uniq -c | tr '\n' ' ')"; fi
case "$user_during" in
  "429 wait "*) pass "the user's right PIN waits as well ($user_during)" ;;
  *) fail "the user got $user_during while the budget was spent" ;;
esac
if grep -q "web bridge wrong-PIN budget spent — every address waits budget=20" "$WORK/log"; then pass "the log says so"
else fail "no budget line in the log"; fi

# Round after round, each waiting out its minute, until 100 guesses were looked at in all: the
# PIN is replaced then, and nothing before.
guessed=20 next=320 rounds=1
while [ "$guessed" -lt 100 ] && [ "$rounds" -lt 8 ]; do
  wait_s=$(grep -o "wait [0-9]*" "$WORK/round$rounds" | tail -1 | cut -d' ' -f2)
  [ "$(grep -c PinChanged "$WORK/out")" -eq 0 ] || fail "the PIN changed after only $guessed guesses"
  sleep $((${wait_s:-0} + 1))  # Retry-After is rounded down
  rounds=$((rounds + 1))
  from_range 40 "$next" >"$WORK/round$rounds"
  next=$((next + 40))
  looked=$(count 401 "$WORK/round$rounds")
  [ "$looked" -le 20 ] || fail "round $rounds looked at $looked guesses"
  guessed=$((guessed + looked))
done
NEW=$(python3 -c '
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])][1:]
changed = [l["pin"] for l in lines if l.get("event") == "PinChanged"]
print(changed[0] if len(changed) == 1 else "")' "$WORK/out")
if [ "$guessed" -eq 100 ] && [ -n "$NEW" ] && [ "$NEW" != "$PIN" ]; then
  pass "after $guessed guesses from $next addresses in $rounds minutes the PIN was replaced"
else fail "guessed $guessed in $rounds rounds; new PIN '${NEW}'"; fi
if grep -qE "web bridge wrong PINs in the last minute wrong=20 addresses=20 refused=[0-9]+" "$WORK/log"; then
  pass "each minute is summed up in the log: $(grep -m1 -o "wrong PINs in the last minute.*" "$WORK/log")"
else fail "no summary line in the log"; fi
grep -qE "$PIN${NEW:+|$NEW}" "$WORK/log" && fail "the log holds a PIN"

# Once the minute is over the old PIN is wrong and the new one opens the bridge.
wait_s=$(grep -o "wait [0-9]*" "$WORK/round$rounds" | tail -1 | cut -d' ' -f2)
sleep $((${wait_s:-0} + 1))
old=$(from_user "$PIN")
new=$(from_user "$NEW")
if [ "$old" = "401" ] && [ "$new" = "200" ]; then pass "the old PIN is refused, the new one served"
else fail "old PIN: $old, new PIN: $new"; fi

# --- Slow clients.
# The attacker holds 16 connections from one address, sending a byte of a head every 5 s;
# meanwhile the user asks for the page twice a second for 20 s.
ip netns exec "$GROUP-2" python3 - >"$WORK/slow" <<'PY' &
import socket, time
opened = []
for _ in range(16):
    s = socket.socket()
    s.bind(("10.231.0.2", 0))
    s.connect(("10.231.0.1", 41418))
    opened.append(s)
time.sleep(1)
held, busy = [], 0
for s in opened:
    s.settimeout(0.1)
    try:
        busy += s.recv(4096).startswith(b"HTTP/1.1 503")
    except socket.timeout:
        held.append(s)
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
for _ in $(seq 1 400); do [ -s "$WORK/slow" ] && break; sleep 0.05; done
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
