#!/usr/bin/env bash
# Idle cost of the register's own threads, measured on the virtual register:
#   - instructions per idle second of each thread (valgrind callgrind, one
#     profile per thread, counted over a window after the ready line);
#   - system calls per idle second of each thread (strace -f, one file per
#     thread).
# The daemon's threads are the main thread (core loop) and the host-link
# thread; fiscal-sim's own device, relay and signal threads are listed too but
# are not part of the board's cost.
#
#   bench/idle_cost.sh [FISCAL_SIM] [SECONDS]
#
# FISCAL_SIM defaults to an optimised build (build/release/sim/fiscal-sim).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sim=${1:-$root/build/release/sim/fiscal-sim}
secs=${2:-10}
[ -x "$sim" ] || { echo "idle_cost: $sim is not built" >&2; exit 2; }
# Unpaced lines (trees from before line pacing have no --fast and need none).
fast=()
if ("$sim" --help 2>&1 || true) | grep -q -- --fast; then fast=(--fast); fi
command -v valgrind >/dev/null && command -v strace >/dev/null ||
  { echo "idle_cost: needs valgrind and strace" >&2; exit 2; }

source "$root/bench/bench_lib.sh"
bench_workdir idle
wait_ready() { bench_wait_ready "$1" idle_cost; }

# Names a thread by the functions its profile or trace shows.
thread_role() {
  if grep -q "HostLink::receive\|HostLink::run" "$1"; then echo "host-link"
  elif grep -q "CoreWorker::runLoop\|CoreWorker::runOnce" "$1"; then echo "core-loop"
  else echo "sim-other"; fi
}

echo "== instructions per idle second (callgrind, ${secs} s window) =="
mkdir -p "$work/cg/dir"
valgrind --tool=callgrind --separate-threads=yes \
  --callgrind-out-file="$work/cg/cg.out" "$sim" "${fast[@]}" --dir "$work/cg/dir" >"$work/cg/stdout" 2>"$work/cg/stderr" &
vg=$!
wait_ready "$work/cg/stdout"
sleep 1
callgrind_control -z "$vg" >/dev/null
sleep "$secs"
callgrind_control -d "$vg" >/dev/null
kill -TERM "$vg" 2>/dev/null || true
wait "$vg" 2>/dev/null || true
total=0
for f in "$work"/cg/cg.out.*-*; do
  [ -s "$f" ] || continue
  # Part 1 is the dump requested above, counted from the zeroing.
  ir=$(awk '/^(summary|totals):/ {print $2; exit}' "$f")
  [ -n "$ir" ] || continue
  role=$(thread_role "$f")
  per=$((ir / secs))
  printf "%-12s %12d instr/s\n" "$role" "$per"
  case $role in host-link|core-loop) total=$((total + per)) ;; esac
done
printf "%-12s %12d instr/s\n" "daemon" "$total"

echo "== system calls per idle second (strace, ${secs} s window) =="
mkdir -p "$work/st/dir"
"$sim" "${fast[@]}" --dir "$work/st/dir" >"$work/st/stdout" 2>/dev/null &
pid=$!
wait_ready "$work/st/stdout"
sleep 1
# Attached to every thread of the running register for the window only.
timeout -s INT "$secs" strace -f -ff -qq -o "$work/st/trace" -p "$pid" || true
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
total=0
for f in "$work"/st/trace.*; do
  n=$(grep -c '^[a-z_0-9]*(' "$f" || true)
  # The main thread runs the core loop; the host-link thread is the one
  # waiting for input on the port (FIONREAD looks, or a poll that follows the
  # USB controller's state with POLLPRI).
  if [ "$f" = "$work/st/trace.$pid" ]; then role=core-loop
  elif grep -q "FIONREAD\|POLLPRI" "$f"; then role=host-link
  else role=sim-other; fi
  per=$((n / secs))
  printf "%-12s %8d calls/s\n" "$role" "$per"
  case $role in host-link|core-loop) total=$((total + per)) ;; esac
done
printf "%-12s %8d calls/s\n" "daemon" "$total"
