#!/usr/bin/env bash
# A whole fiscal day on a fresh virtual register, and where to look at it:
# identity, registration, shift open, receipts of each operation type (one
# with a marking code, one with an agent), a correction receipt, cash in and
# out, a copy, shift close, the OFD's ticket of the first receipt and a
# calculation report with nothing unsent. The register runs with --ofd: the
# virtual OFD and the transport acknowledge every document as it is made
# (what the OFD received: DIR/ofd/index.html). The virtual printer draws
# every printed document in DIR/receipts (index.html shows them all).
#
#   scripts/demo.sh              # builds (release) if needed; a new directory under /tmp
#   scripts/demo.sh DIR          # in DIR (must not hold a register yet)
#   BUILD=build/dev scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build/release}
dir=${1:-$(mktemp -d "${TMPDIR:-/tmp}/fiscal-demo.XXXXXX")}
dir=$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")
if [ -e "$dir/nv" ]; then
  echo "demo: $dir already holds a virtual register; give a new directory" >&2
  exit 2
fi
mkdir -p "$dir"

if [ ! -x "$build/sim/fiscal-sim" ] || [ ! -x "$build/tools/fiscalctl" ]; then
  echo "demo: building fiscal-sim and fiscalctl in $build"
  bash scripts/setup.sh
  if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$(nproc)" --target fiscal-sim fiscalctl >/dev/null
  else
    cmake --build "$build" -j "$(nproc)" --target fiscal-sim fiscalctl >/dev/null
  fi
fi
case "$build" in /*) ;; *) build="$root/$build" ;; esac
sim="$build/sim/fiscal-sim"
ctl="$build/tools/fiscalctl"

"$sim" --dir "$dir" --ofd >"$dir/fiscal-sim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -q "ready" "$dir/fiscal-sim.log" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$dir/fiscal-sim.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "ready" "$dir/fiscal-sim.log" || { echo "demo: fiscal-sim did not start" >&2; exit 1; }
# "fiscal-sim ofd: 127.0.0.1:PORT, documents in DIR/ofd"
ofd=$(sed -n 's/^fiscal-sim ofd: \([^,]*\),.*/\1/p' "$dir/fiscal-sim.log")

step() { printf '\n== %s\n' "$1"; }
# As the administrator (cashier 20) with the initial password of the build.
export FISCALCTL_PASSWORD=${FISCALCTL_PASSWORD:-30}
c() { "$ctl" --port "$dir/host" --cashier 20 "$@"; }
# The FD number of a document from fiscalctl's JSON answer.
fd_of() { sed -n 's/.*"fd": *\([0-9]*\).*/\1/p'; }

json="$dir/demo-input"
mkdir -p "$json"
inn=7707083893
serial=$(c --json identity | sed -n 's/.*"serialNumber": *"\([^"]*\)".*/\1/p')
regnum=$(c regnum --make "$serial" "$inn" | awk '{print $1}')

step "identity"
c identity
c printer-setting write 1 80 >/dev/null   # 80 mm paper

step "registration (test registration number $regnum)"
cat >"$json/registration.json" <<JSON
{
  "userName": "ООО Ромашка",
  "userInn": "$inn",
  "regNumber": "$regnum",
  "settlementAddress": "Москва, ул. Ленина, д. 1",
  "settlementPlace": "Магазин № 1",
  "ofdName": "ООО ОФД",
  "ofdInn": "7704211201",
  "taxAuthoritySite": "www.nalog.gov.ru",
  "senderEmail": "kassa@example.ru",
  "taxSystems": ["general", "simplified-income"],
  "usageFlags": "0x100"
}
JSON
c register --file "$json/registration.json"

step "shift open"
c shift open

receipt() {  # NAME JSON
  printf '%s\n' "$2" >"$json/$1.json"
  c receipt --json "$json/$1.json"
}

step "receipts"
first=$(receipt income '{"operation": "income", "tax_system": "osn", "customer_contact": "+79001234567",
  "items": [{"name": "Молоко 3,2% 1 л", "price": "89.50", "quantity": 2, "vat": "10%"},
            {"name": "Хлеб бородинский", "price": "45.00", "vat": "10%"},
            {"name": "Пакет", "price": "5.00", "vat": "22%"}],
  "payments": {"cash": "100.00", "electronic": "129.00"}}')
echo "$first"
receipt income_return '{"operation": "income_return", "tax_system": "osn",
  "items": [{"name": "Хлеб бородинский", "price": "45.00", "vat": "10%"}]}'
receipt expense '{"operation": "expense", "tax_system": "osn",
  "items": [{"name": "Приём стеклотары", "price": "10.00", "quantity": 5, "vat": "none"}]}'
receipt expense_return '{"operation": "expense_return", "tax_system": "osn",
  "items": [{"name": "Приём стеклотары", "price": "10.00", "vat": "none"}]}'
receipt marked '{"operation": "income", "tax_system": "osn",
  "items": [{"name": "Туфли женские", "price": "3500.00", "vat": "22%",
             "marking_code": "010460780959150821sdkeEx<GS>91FFD0<GS>92testtesttesttesttesttesttesttesttesttesttesttesttesttesttesttesttesttesttesttesttesttesttest"}],
  "payments": {"electronic": "3500.00"}}'
receipt agent '{"operation": "income", "tax_system": "osn",
  "items": [{"name": "Билет на концерт", "price": "1500.00", "vat": "none",
             "agent": {"sign": 4, "phones": ["+74951234567"], "operator_phones": ["+74951112233"],
                       "transfer_operator_phones": ["+74953334455"], "operation": "Продажа билета",
                       "operator_name": "ООО Касса", "operator_inn": "7702070139"},
             "supplier": {"inn": "7704211201", "name": "ООО Концерт", "phones": ["+74957654321"]}}]}'

step "correction receipt"
receipt correction '{"operation": "income", "tax_system": "osn",
  "correction": {"type": "self", "date": "'"$(date +%Y-%m-%d)"'"},
  "items": [{"name": "Неучтённая выручка", "price": "250.00", "vat": "22%"}]}'

step "cash in and out"
c cash in 5000.00
c cash out 1200.50

step "copy of the first receipt"
c copy "$(printf '%s' "$first" | fd_of)"

step "shift close"
c shift close

# The transport inside fiscal-sim sends each document as it comes; one more
# transport run on the host port ends once nothing is left unsent.
step "OFD: every document acknowledged"
"$ctl" --port "$dir/host" ofd sync --ofd "$ofd" | tail -n 1

step "OFD ticket of the first receipt (printed)"
c ticket "$(printf '%s' "$first" | fd_of)" --print

step "calculation report (nothing unsent)"
c report calc

sleep 0.5   # the printer draws the last cut
count=$(find "$dir/receipts" -name '*.png' | wc -l)
printf '\n%d pictures of the printed documents, newest first:\n  file://%s/receipts/index.html\n' \
  "$count" "$dir"
echo "(the printed roll as text: $dir/paper.txt)"
printf 'What the virtual OFD received:\n  file://%s/ofd/index.html\n' "$dir"
