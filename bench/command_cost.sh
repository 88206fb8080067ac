#!/usr/bin/env bash
# Cost of host commands in the register's own threads, measured on the
# virtual register (an optimised build):
#   - system calls per command of the host-link thread (strace), split into
#     the receive of the request and the rest, and the core loop's calls
#     beyond its idle sleeps;
#   - instructions per command of both daemon threads (callgrind), the idle
#     polling of the same time taken off;
#   - round trips (median, p99, mean beside the polling model's mean);
#   - peak and private memory, start-up time less the start-up's sleeps.
#
#   bench/command_cost.sh [BUILD_DIR] [COUNT]
#
# BUILD_DIR defaults to build/release and needs fiscal-sim and
# bench_host_commands built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
count=${2:-100}
sim=$build/sim/fiscal-sim
client=$build/bench/bench_host_commands
for p in "$sim" "$client"; do [ -x "$p" ] || { echo "command_cost: $p is not built" >&2; exit 2; }; done
# Unpaced lines (trees from before line pacing have no --fast and need none).
fast=()
if ("$sim" --help 2>&1 || true) | grep -q -- --fast; then fast=(--fast); fi

source "$root/bench/bench_lib.sh"
bench_workdir cmd

wait_ready() { bench_wait_ready "$1" command_cost; }

# name code data-bytes
scenarios=("identity 0x133 0" "queued 0x1C0 0" "identity-2KiB-frame 0x133 2040")

echo "== round trips (${count} commands each, random 0..19 ms pauses)"
mkdir -p "$work/rt"
"$sim" "${fast[@]}" --dir "$work/rt" >"$work/rt.out" 2>&1 &
pid=$!
pids+=("$pid")
wait_ready "$work/rt.out"
for s in "${scenarios[@]}"; do
  set -- $s
  "$client" "$work/rt/host" "$2" "$count" "$3"
done
echo "== memory of fiscal-sim (register and virtual devices in one process)"
grep -E "VmHWM|VmRSS" "/proc/$pid/status"
awk '/^Private_(Clean|Dirty)/ {kb += $2} END {printf "Private:\t%d kB\n", kb}' "/proc/$pid/smaps_rollup"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

echo "== system calls per command (strace)"
for s in "${scenarios[@]}"; do
  set -- $s
  dir=$work/st-$1
  mkdir -p "$dir"
  "$sim" "${fast[@]}" --dir "$dir" >"$dir.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_ready "$dir.out"
  strace -f -ff -qq -o "$dir.trace" -p "$pid" &
  st=$!
  sleep 1
  "$client" "$dir/host" "$2" "$count" "$3" >/dev/null
  sleep 0.5
  kill -INT "$st"; wait "$st" 2>/dev/null || true
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  for f in "$dir".trace.*; do
    if [ "$f" = "$dir.trace.$pid" ]; then
      # The core loop: whatever it does beyond its 20 ms sleeps.
      extra=$(grep -vc 'nanosleep\|resumed>\|^+++\|^---' "$f" || true)
      awk -v n="$count" -v e="$extra" -v name="$1" \
        'BEGIN {printf "%-20s core loop   %6.1f calls/command beyond its sleeps\n", name, e / n}'
    elif grep -q FIONREAD "$f"; then
      # The host-link thread: from the poll that finds the request up to the
      # answer's write; the receive ends at the first sleep.
      awk -v name="$1" '
        !on && /FIONREAD, \[[1-9]/ { on = 1; n = 0; inrecv = 1 }
        on { n++ }
        on && inrecv && /nanosleep/ { recv += n - 1; inrecv = 0 }
        on && /^write\(/ { total += n; cmds++; on = 0 }
        END { if (cmds) printf "%-20s host link   %6.1f calls/command, of which receive %4.1f (%d commands)\n",
                              name, total / cmds, recv / cmds, cmds }' "$f"
    fi
  done
done

echo "== instructions per command (callgrind; idle polling of the same time taken off)"
for s in "${scenarios[@]}"; do
  set -- $s
  dir=$work/cg-$1
  mkdir -p "$dir"
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$dir.cg" \
    "$sim" "${fast[@]}" --dir "$dir" >"$dir.out" 2>"$dir.err" &
  vg=$!
  pids+=("$vg")
  wait_ready "$dir.out"
  sleep 1
  callgrind_control -z "$vg" >/dev/null
  sleep 5
  callgrind_control -d "$vg" >/dev/null  # part 1: 5 s idle
  t0=$(date +%s.%N)
  "$client" "$dir/host" "$2" "$count" "$3" >/dev/null
  t1=$(date +%s.%N)
  callgrind_control -d "$vg" >/dev/null  # part 2: the commands
  kill -TERM "$vg"; wait "$vg" 2>/dev/null || true
  daemon_ir() {  # sum over the host-link and core-loop threads of one part
    local sum=0 f ir
    for f in "$dir".cg."$1"-*; do
      grep -q "HostLink::\|CoreWorker::runLoop\|CoreWorker::runOnce" "$f" || continue
      ir=$(awk '/^(summary|totals):/ {print $2; exit}' "$f")
      sum=$((sum + ${ir:-0}))
    done
    echo "$sum"
  }
  idle=$(daemon_ir 1)
  busy=$(daemon_ir 2)
  awk -v idle="$idle" -v busy="$busy" -v t0="$t0" -v t1="$t1" -v n="$count" -v name="$1" \
    'BEGIN {secs = t1 - t0; per = (busy - idle / 5 * secs) / n;
            printf "%-20s %9.0f instructions/command (%d commands in %.1f s; idle %.0f/s)\n", name, per, n, secs, idle / 5}'
done

echo "== start-up: time to the ready line, less the sleeps of the start-up"
for i in 1 2 3; do
  dir=$work/start-$i
  mkdir -p "$dir"
  s0=$(date +%s.%N)
  "$sim" "${fast[@]}" --dir "$dir" >"$dir.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  while ! grep -q "fiscal-sim ready" "$dir.out" 2>/dev/null; do sleep 0.005; done
  s1=$(date +%s.%N)
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  # The same start under strace gives the time the register's main thread
  # slept before it was ready.
  dir2=$work/startst-$i
  mkdir -p "$dir2"
  strace -f -qq -T -e trace=nanosleep,clock_nanosleep,write -o "$dir2.trace" \
    sh -c 'echo $$ >"$1"; exec "$2" $4 --dir "$3"' sh "$dir2.pid" "$sim" "$dir2" "${fast[*]}" >"$dir2.out" 2>&1 &
  st=$!
  pids+=("$st")
  wait_ready "$dir2.out"
  kill -TERM "$(cat "$dir2.pid")" 2>/dev/null || true
  wait "$st" 2>/dev/null || true
  main=$(cat "$dir2.pid")
  slept=$(awk -v m="$main" '
    $1 == m && /write\(1, "fiscal-sim ready/ { exit }
    $1 == m && /nanosleep/ { if (match($0, /<[0-9.]+>/)) s += substr($0, RSTART + 1, RLENGTH - 2) }
    END { print s + 0 }' "$dir2.trace")
  awk -v a="$s0" -v b="$s1" -v s="$slept" 'BEGIN {printf "start %.3f s, slept %.3f s, less sleeps %.3f s\n", b - a, s, b - a - s}'
done
