#!/usr/bin/env bash
# Cost of whole receipts on the virtual register, as a host sees them and in
# the daemon's own threads (an optimised build):
#   - wall time of `fiscalctl receipt` (begin, data, finish, print) per
#     receipt, beside the polling floor of its commands;
#   - system calls per receipt of the daemon's threads (strace -f -ff);
#   - instructions per receipt of the daemon's threads (callgrind).
# Both counts take off the idle polling of the same time, measured in an
# idle stretch just before the receipts.
#
#   bench/receipt_cost.sh [BUILD_DIR] [ITEMS] [RECEIPTS] [paced]
#
# ITEMS per receipt (default 10), RECEIPTS per measure (default 5). The
# virtual register runs unpaced (--fast) unless the fourth word is "paced".
# On a loaded machine prefer the counts to the wall times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
items=${2:-10}
receipts=${3:-5}
paced=${4:-}
idle=2  # seconds of idle polling measured before the receipts
sim=$build/sim/fiscal-sim
ctl=$build/tools/fiscalctl
for p in "$sim" "$ctl"; do [ -x "$p" ] || { echo "receipt_cost: $p is not built" >&2; exit 2; }; done
simargs=()
# Trees from before line pacing have no --fast and are unpaced anyway.
if [ "$paced" != paced ] && ("$sim" --help 2>&1 || true) | grep -q -- --fast; then simargs+=(--fast); fi

source "$root/bench/bench_lib.sh"
bench_workdir receipt
export FISCALCTL_PASSWORD=30

bench_receipt_json "$items" "$work/receipt.json"

run_receipts() {
  local dir=$1 n=$2
  for _ in $(seq 1 "$n"); do
    "$ctl" --port "$dir/host" --cashier 20 receipt "$work/receipt.json" >/dev/null
  done
}

echo "== wall time per ${items}-item receipt (${receipts} receipts${paced:+, paced})"
pid=$(bench_start_register "$work/wall")
pids+=("$pid")
run_receipts "$work/wall" 1
for _ in $(seq 1 "$receipts"); do
  t0=$(date +%s%N)
  run_receipts "$work/wall" 1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
done | sort -n | awk '{a[NR]=$1; s+=$1} END {printf "min %d ms  median %d ms  mean %.1f ms\n", a[1], a[int((NR+1)/2)], s/NR}'
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

echo "== system calls per receipt of the daemon's threads (strace), idle polling taken off"
pid=$(bench_start_register "$work/st")
pids+=("$pid")
run_receipts "$work/st" 1
strace -f -ff -qq -ttt -o "$work/st.trace" -p "$pid" &
st=$!
sleep 1
# An idle stretch first: its rate of calls is taken off the receipts' window.
i0=$(date +%s.%N)
sleep "$idle"
t0=$(date +%s.%N)
run_receipts "$work/st" "$receipts"
t1=$(date +%s.%N)
kill -INT "$st"; wait "$st" 2>/dev/null || true
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
total=0
for f in "$work"/st.trace.*; do
  if [ "$f" = "$work/st.trace.$pid" ]; then role=core-loop
  elif grep -q "FIONREAD" "$f"; then role=host-link
  else continue; fi
  per=$(awk -v i0="$i0" -v t0="$t0" -v t1="$t1" -v r="$receipts" '
    $1 ~ /^[0-9.]+$/ && $2 ~ /^[a-z_0-9]*\(/ {
      if ($1 >= i0 && $1 < t0) idle++; else if ($1 >= t0 && $1 < t1) busy++ }
    END { rate = idle / (t0 - i0); v = (busy - rate * (t1 - t0)) / r; printf "%d", v < 0 ? 0 : v }' "$f")
  printf "%-10s %8d calls per receipt\n" "$role" "$per"
  total=$((total + per))
  if [ "$role" = core-loop ]; then
    awk -v t0="$t0" -v t1="$t1" '$1 >= t0 && $1 < t1 {sub(/\(.*/, "", $2); print $2}' "$f" | sort | uniq -c | sort -rn | head -6 |
      awk -v r="$receipts" '{printf "             %-16s %6.1f per receipt (idle included)\n", $2, $1 / r}'
  fi
done
printf "daemon     %8d calls per receipt\n" "$total"

echo "== instructions per receipt of the daemon's threads (callgrind), idle polling taken off"
pid=$(bench_start_register "$work/cg" valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.out")
pids+=("$pid")
run_receipts "$work/cg" 1
callgrind_control -z "$pid" >/dev/null
i0=$(date +%s.%N)
sleep "$idle"
callgrind_control -d "$pid" >/dev/null   # part 1: idle
t0=$(date +%s.%N)
run_receipts "$work/cg" "$receipts"
callgrind_control -d "$pid" >/dev/null   # part 2: the receipts
t1=$(date +%s.%N)
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
total=0
for f in "$work"/cg.out.2-*; do
  [ -s "$f" ] || continue
  idlef=${f/cg.out.2-/cg.out.1-}
  ir=$(awk '/^(summary|totals):/ {print $2; exit}' "$f")
  irIdle=$(awk '/^(summary|totals):/ {print $2; exit}' "$idlef" 2>/dev/null || echo 0)
  [ -n "$ir" ] || continue
  if grep -q "HostLink::receive\|HostLink::run" "$f" "$idlef"; then role=host-link
  elif grep -q "CoreWorker::runLoop\|CoreWorker::runOnce" "$f" "$idlef"; then role=core-loop
  else continue; fi
  per=$(awk -v b="$ir" -v i="${irIdle:-0}" -v i0="$i0" -v t0="$t0" -v t1="$t1" -v r="$receipts" \
    'BEGIN {v = (b - i / (t0 - i0) * (t1 - t0)) / r; printf "%d", v < 0 ? 0 : v}')
  printf "%-10s %12d instructions per receipt (window %d)\n" "$role" "$per" $((ir / receipts))
  total=$((total + per))
done
printf "daemon     %12d instructions per receipt\n" "$total"
