#!/usr/bin/env bash
# Receipts on the paced virtual register (the board's line speeds and the
# printer's mechanism), against their floors:
#   - answer: wall time of `fiscalctl receipt` (the host's view);
#   - wire: when the printer had the receipt's last byte (the line done);
#   - paper: when the printer cut the receipt (its mechanism done);
#   - floors: the pause floor of the host commands (10 ms each: the pause
#     before every answer; the link wakes on its input), the wire floor (storage
#     bytes at 115200 8N1 both ways, printer bytes at 57600 8N1) and the
#     paper's own time at the mechanism's speed;
#   - the storage frames of 1 KiB and more as the host saw their commands:
#     round trip of the command beside the frame's wire time.
# A first pass times the receipts; a second one, under strace, counts the
# bytes on each line and the host's frames (its times are not used).
#
#   bench/paced_receipt.sh [BUILD_DIR] [ITEMS] [RECEIPTS] [PRINTER_SPEED]
#
# ITEMS per receipt (default 10), RECEIPTS per pass (default 3),
# PRINTER_SPEED the mechanism's mm/s (default: the virtual printer's own;
# 0 prints as fast as the line delivers). Times are wall times of a shared
# machine: look at several runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
items=${2:-10}
receipts=${3:-3}
speed=${4:-}
sim=$build/sim/fiscal-sim
ctl=$build/tools/fiscalctl
for p in "$sim" "$ctl"; do [ -x "$p" ] || { echo "paced_receipt: $p is not built" >&2; exit 2; }; done
command -v strace >/dev/null || { echo "paced_receipt: strace is needed" >&2; exit 2; }
simargs=()
[ -n "$speed" ] && simargs+=(--printer-opt "speed=$speed")

source "$root/bench/bench_lib.sh"
bench_workdir paced
export FISCALCTL_PASSWORD=30

now() { date +%s.%N; }

bench_receipt_json "$items" "$work/receipt.json"

cuts() { grep -c '^\[cut\]$' "$1/paper.txt" 2>/dev/null || true; }
size() { stat -c %s "$1/printer.bin" 2>/dev/null || echo 0; }

# Waits until the printer has cut once more than `before`, noting when its
# last byte arrived; prints "wire_end paper_end bytes".
follow_printer() {
  local dir=$1 before=$2 bytes0=$3
  local last=$bytes0 lastAt
  lastAt=$(now)
  for _ in $(seq 1 60000); do
    local s
    s=$(size "$dir")
    if [ "$s" != "$last" ]; then last=$s; lastAt=$(now); fi
    if [ "$(cuts "$dir")" -gt "$before" ]; then
      local cutAt
      cutAt=$(now)
      # Bytes that follow the cut (a late status poll) still count.
      sleep 0.3
      s=$(size "$dir")
      if [ "$s" != "$last" ]; then last=$s; lastAt=$(now); fi
      echo "$lastAt $cutAt $((last - bytes0))"
      return
    fi
    sleep 0.005
  done
  echo "paced_receipt: the printer never cut" >&2
  exit 1
}

# Makes sure the printer has finished what came before (start-up, shift).
settle() {
  local dir=$1 s0 s1
  while :; do
    s0=$(size "$dir"); sleep 1; s1=$(size "$dir")
    [ "$s0" = "$s1" ] && return
  done
}

echo "== ${items}-item receipts, paced${speed:+, printer at $speed mm/s}"
dir=$work/t
pid=$(bench_start_register "$dir")
pids+=("$pid")
settle "$dir"
printf "%-8s %9s %9s %9s %8s %5s\n" receipt answer wire paper bytes code
for n in $(seq 1 "$receipts"); do
  c0=$(cuts "$dir"); b0=$(size "$dir")
  t0=$(now)
  rc=0
  "$ctl" --port "$dir/host" --cashier 20 receipt "$work/receipt.json" >"$work/out" 2>&1 || rc=$?
  t1=$(now)
  code=0
  [ $rc -ne 0 ] && code=$(grep -o 'error [0-9]*' "$work/out" | head -1 | cut -d' ' -f2)
  read -r wireEnd paperEnd bytes < <(follow_printer "$dir" "$c0" "$b0")
  awk -v n="$n" -v t0="$t0" -v t1="$t1" -v w="$wireEnd" -v p="$paperEnd" -v b="$bytes" -v c="${code:-?}" \
    'BEGIN {printf "%-8s %6.0f ms %6.0f ms %6.0f ms %8d %5s\n", n, (t1-t0)*1000, (w-t0)*1000, (p-t0)*1000, b, c}'
  settle "$dir"
done
lastPic=$(ls "$dir"/receipts/*.png 2>/dev/null | tail -1 || true)
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

echo "== floors (bytes from a second pass under strace)"
dir=$work/s
pid=$(bench_start_register "$dir")
pids+=("$pid")
settle "$dir"
pts() { readlink "$dir/dev/$1"; }
fdOf() {
  local target f
  target=$(pts "$1")
  # The register's own descriptor and the line's: any of them, the trace
  # shows the main thread's.
  for f in /proc/"$pid"/fd/*; do
    if [ "$(readlink "$f")" = "$target" ]; then printf '%s,' "$(basename "$f")"; fi
  done
}
fsFd=$(fdOf ttyS1)
prFd=$(fdOf ttyS0)
strace -qq -ttt -e trace=read,write -p "$pid" -o "$work/daemon.trace" &
st=$!
sleep 0.5
strace -qq -f -ttt -e trace=read,write -o "$work/host.trace" \
  "$ctl" --port "$dir/host" --cashier 20 receipt "$work/receipt.json" >/dev/null 2>&1 || true
sleep 0.5
kill -INT "$st"; wait "$st" 2>/dev/null || true
c0=$(cuts "$dir")
settle "$dir"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

# Paper of the last receipt of the first pass: its picture (top margin off)
# and the finish's 255-dot feed before the cut, at 8 dots a mm.
# No pictures (the console fonts missing): no paper figure.
paperDots=0
if [ -n "$lastPic" ]; then
  paperDots=$(python3 - "$lastPic" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(24)
print(struct.unpack(">I", head[20:24])[0] - 16 + 255)
PY
)
fi
mmps=${speed:-$(grep -o 'kDefaultMechanismMmPerSecond = [0-9]*' "$root/sim/printer/printer_mechanism.h" | grep -o '[0-9]*$')}

python3 - "$work/daemon.trace" "$work/host.trace" "$fsFd" "$prFd" "$paperDots" "$mmps" <<'PY'
import re, sys
daemon, host, paper_dots, mmps = sys.argv[1], sys.argv[2], int(sys.argv[5]), int(sys.argv[6])
fs_fds, pr_fds = set(sys.argv[3].split(",")) - {""}, set(sys.argv[4].split(",")) - {""}
call = re.compile(r'^(\d+\.\d+) (read|write)\((\d+), .*\) = (\d+)$')
fs_out = fs_in = pr_out = 0
frames = []  # storage writes: (time, bytes)
for line in open(daemon):
    m = call.match(line.strip())
    if not m:
        continue
    t, op, fd, n = float(m[1]), m[2], m[3], int(m[4])
    if fd in fs_fds:
        if op == "write":
            fs_out += n
            frames.append((t, n))
        else:
            fs_in += n
    elif fd in pr_fds and op == "write":
        pr_out += n
# The host's commands: a write of a frame to the host port, up to the last
# read before the next write (the whole answer).
hcall = re.compile(r'^(?:\d+ +)?(\d+\.\d+) (read|write)\((\d+), .*\) = (\d+)$')
host_cmds = []
cur = None
for line in open(host):
    m = hcall.match(line.strip())
    if not m or int(m[3]) <= 2:
        continue
    t, op, n = float(m[1]), m[2], int(m[4])
    if op == "write":
        if cur and cur[1]:
            host_cmds.append(tuple(cur))
        cur = [t, None, n]
    elif cur is not None:
        cur[1] = t
if cur and cur[1]:
    host_cmds.append(tuple(cur))
storage_wire = (fs_out + fs_in) * 10 / 115200
printer_wire = pr_out * 10 / 57600
paper = paper_dots / (mmps * 8) if mmps > 0 else 0.0
polling = len(host_cmds) * 0.010
print(f"host commands        {len(host_cmds):6d}    pause floor   {polling*1000:7.0f} ms")
print(f"storage bytes        {fs_out+fs_in:6d}    wire floor    {storage_wire*1000:7.0f} ms (115200 8N1)")
print(f"printer bytes        {pr_out:6d}    wire floor    {printer_wire*1000:7.0f} ms (57600 8N1)")
print(f"paper (last receipt) {paper_dots:6d} dots at {mmps} mm/s: {paper*1000:7.0f} ms")
wire = storage_wire + printer_wire
print(f"floor, line:  polling + wire                   {(polling + wire)*1000:7.0f} ms")
print(f"floor, paper: polling + storage wire + paper   {(polling + storage_wire + max(paper, printer_wire))*1000:7.0f} ms")
big = [(t, n) for t, n in frames if n >= 1024]
for t, n in big:
    # The host command whose round trip holds this storage frame.
    for s, e, hn in host_cmds:
        if s <= t <= e:
            print(f"storage frame {n:5d} bytes: wire {n*10/115.2:6.1f} ms; its host command ({hn} bytes) took {(e-s)*1000:6.1f} ms")
            break
PY
