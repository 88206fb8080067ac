#!/usr/bin/env bash
# The gateway's cost per receipt against `fiscalctl receipt`, on the same
# virtual register in one run: the same receipt of ITEMS goods lines is sold
# RECEIPTS times each way, the two ways taking turns so that both see the
# same machine. The gateway's receipts go through curl (one process per
# receipt, as fiscalctl is), each with a new id, so each is written to the
# ledger twice (synced) and made. Goal: the gateway's median at most 5 %
# above fiscalctl's.
#
#   bench/gateway_overhead.sh [BUILD_DIR] [ITEMS] [RECEIPTS]
#
# Defaults: build/release, 10 items, 30 receipts each way. The register runs
# unpaced (--fast), so the figures are the host side's and the register's
# own work, not the serial lines'.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
items=${2:-10}
receipts=${3:-30}
sim=$build/sim/fiscal-sim
ctl=$build/tools/fiscalctl
gw=$build/tools/fiscal-gateway
for p in "$sim" "$ctl" "$gw"; do [ -x "$p" ] || { echo "gateway_overhead: $p is not built" >&2; exit 2; }; done
command -v curl >/dev/null || { echo "gateway_overhead: curl is needed" >&2; exit 2; }
simargs=(--fast)

source "$root/bench/bench_lib.sh"
bench_workdir gateway
export FISCALCTL_PASSWORD=30

bench_receipt_json "$items" "$work/receipt.json"
pid=$(bench_start_register "$work/reg")
pids+=("$pid")
printf '{"cashiers": {"20": "30"}, "default_cashier": 20}\n' >"$work/gateway.json"
chmod 600 "$work/gateway.json"
"$gw" --port "$work/reg/host" --db "$work/ledger.db" --config "$work/gateway.json" --listen 127.0.0.1:0 \
  >"$work/gw.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do grep -q "ready" "$work/gw.out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^fiscal-gateway ready: \(.*\)\/$/\1/p' "$work/gw.out")
[ -n "$url" ] || { echo "gateway_overhead: the gateway did not start" >&2; exit 1; }

ms() { echo $(($(date +%s%N) / 1000000)); }
by_ctl() { "$ctl" --port "$work/reg/host" --cashier 20 receipt "$work/receipt.json" >/dev/null; }
by_gateway() {
  local body
  body=$(sed "s/^{/{\"id\": \"bench-$1\", /" "$work/receipt.json")
  curl -sf -X POST "$url/api/receipts" -H 'Content-Type: application/json' --data-binary "$body" | grep -q '"state":"done"'
}

# One of each first: files, caches and the ledger's tables are warm.
by_ctl
by_gateway warm
: >"$work/ctl.ms"
: >"$work/gw.ms"
for i in $(seq 1 "$receipts"); do
  t0=$(ms); by_ctl; t1=$(ms); echo $((t1 - t0)) >>"$work/ctl.ms"
  t0=$(ms); by_gateway "$i"; t1=$(ms); echo $((t1 - t0)) >>"$work/gw.ms"
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mean() { awk '{s+=$1} END {printf "%.1f", s/NR}' "$1"; }
c=$(median "$work/ctl.ms")
g=$(median "$work/gw.ms")
echo "== ${items}-item receipt, ${receipts} each way, median (mean) per receipt"
echo "fiscalctl receipt      $c ms ($(mean "$work/ctl.ms") ms)"
echo "fiscal-gateway (curl)  $g ms ($(mean "$work/gw.ms") ms)"
awk -v c="$c" -v g="$g" 'BEGIN {o = (g - c) * 100.0 / c; printf "overhead %+.1f %% (goal: at most +5 %%): %s\n", o, o <= 5 ? "met" : "NOT met"}'
