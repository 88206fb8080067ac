#!/usr/bin/env bash
# Hostile TCP clients against the OFD inside `fiscal-sim --ofd`, while a
# host sells receipts: idle connections held open, floods of small frames,
# garbage, frames announcing the largest length and never finishing, and
# connections opened and dropped at once. The register must sell every
# receipt throughout, and its descriptors and memory stay bounded.
#
#   bench/hostile_ofd.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR defaults to build/release; SECONDS to 600 (ten minutes). Prints
# one line per minute (receipts sold, descriptors, resident memory) and ends
# with status 1 when a receipt failed or descriptors or memory grew past
# their bounds. tests/ofd/ofd_network_test.cpp is the short version.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
secs=${2:-600}
sim=$build/sim/fiscal-sim
ctl=$build/tools/fiscalctl
[ -x "$sim" ] && [ -x "$ctl" ] || { echo "hostile_ofd: $build has no fiscal-sim and fiscalctl" >&2; exit 2; }
command -v python3 >/dev/null || { echo "hostile_ofd: needs python3" >&2; exit 2; }
# Descriptors the register may have above its own at start, and memory growth.
max_extra_fds=40
max_rss_growth_kb=65536

source "$root/bench/bench_lib.sh"
bench_workdir hostile
export FISCALCTL_PASSWORD=30
simargs=(--fast --ofd)
pid=$(bench_start_register "$work/reg")
pids+=("$pid")
addr=$(sed -n 's/^fiscal-sim ofd: \([0-9.]*:[0-9]*\),.*/\1/p' "$work/reg.out" | head -1)
[ -n "$addr" ] || { echo "hostile_ofd: no OFD address in the output" >&2; exit 2; }
bench_receipt_json 3 "$work/receipt.json"

fds() { ls "/proc/$pid/fd" | wc -l; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
fds0=$(fds)
rss0=$(rss)

python3 - "$addr" "$secs" >"$work/hostile.log" 2>&1 <<'PY' &
import random, socket, struct, sys, time
host, port = sys.argv[1].split(":"); port = int(port)
end = time.time() + float(sys.argv[2])

def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc

def frame(payload, length=None):
    body = bytes([1]) + struct.pack("<H", len(payload) if length is None else length) + payload
    return b"OF" + body + struct.pack("<H", crc16(body))

def connect():
    s = socket.socket(); s.settimeout(2)
    s.connect((host, port)); s.setblocking(False)
    return s

idle = []
while time.time() < end:
    kind = random.choice(["idle", "flood", "garbage", "oversized", "churn"])
    try:
        if kind == "idle":
            idle.append(connect())
            if len(idle) > 500:
                idle.pop(0).close()
        elif kind == "flood":
            s = connect()
            try:
                s.send(b"".join(frame(bytes([random.randrange(256)])) for _ in range(2000)))
            except OSError:
                pass
            s.close()
        elif kind == "garbage":
            s = connect()
            try:
                s.send(bytes(random.randrange(256) for _ in range(4096)))
            except OSError:
                pass
            s.close()
        elif kind == "oversized":
            s = connect()
            try:
                s.send(b"OF\x01\xff\xff" + b"x" * 100)
            except OSError:
                pass
            idle.append(s)
        else:
            connect().close()
    except OSError:
        time.sleep(0.01)
PY
pids+=($!)
hostile=$!

failed=0 sold=0 maxfds=$fds0 maxrss=$rss0
start=$(date +%s) next=$((start + 60))
while kill -0 "$hostile" 2>/dev/null; do
  if "$ctl" --port "$work/reg/host" --cashier 20 --timeout 60000 receipt --no-print \
       "$work/receipt.json" >/dev/null 2>"$work/last.err"; then
    sold=$((sold + 1))
  else
    failed=$((failed + 1)); echo "receipt failed:" >&2; cat "$work/last.err" >&2
  fi
  f=$(fds) r=$(rss)
  [ "$f" -gt "$maxfds" ] && maxfds=$f
  [ "$r" -gt "$maxrss" ] && maxrss=$r
  if [ "$(date +%s)" -ge "$next" ]; then
    echo "$(( $(date +%s) - start )) s: $sold receipts, $failed failed, descriptors $f (start $fds0), RSS $r kB (start $rss0)"
    next=$((next + 60))
  fi
done
echo "sold $sold receipts, $failed failed; descriptors at most $maxfds (start $fds0); RSS at most $maxrss kB (start $rss0)"
status=0
[ "$failed" -eq 0 ] && [ "$sold" -gt 0 ] || status=1
[ "$maxfds" -le $((fds0 + max_extra_fds)) ] || { echo "descriptors grew past the bound" >&2; status=1; }
[ "$maxrss" -le $((rss0 + max_rss_growth_kb)) ] || { echo "memory grew past the bound" >&2; status=1; }
exit "$status"
