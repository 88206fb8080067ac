# Shared by the benchmark scripts (sourced, not run): waiting for the virtual
# register, a registered one with an open shift, and the receipt they sell.
# The caller sets $sim, $ctl and the array simargs (fiscal-sim's options).

# A fresh work folder in $work (named after $1) and the array pids: both are
# cleared away when the script ends, the programs in pids stopped.
bench_workdir() {
  work=$(mktemp -d "/tmp/fr-$1-XXXXXX")
  pids=()
  trap 'for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
}

# Waits until fiscal-sim, writing to file $1, reports ready (at most 2 min);
# names script $2 in the error.
bench_wait_ready() {
  for _ in $(seq 1 1200); do
    grep -q "fiscal-sim ready" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$2: fiscal-sim did not report ready" >&2
  cat "$1" >&2
  return 1
}

# Writes a receipt of $1 goods lines, one of each, to file $2.
bench_receipt_json() {
  local items=$1
  {
    printf '{"operation":"income","tax_system":"osn","items":['
    for i in $(seq 1 "$items"); do
      [ "$i" -gt 1 ] && printf ','
      printf '{"name":"Товар номер %d","price":"%d.%02d","quantity":"1","vat":"20%%"}' "$i" $((10 + i)) $((i % 100))
    done
    printf ']}\n'
  } >"$2"
}

# Starts fiscal-sim in DIR $1 (under the command that follows, for example
# valgrind, if any), registers it and opens a shift; prints its pid.
bench_start_register() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "$@" "$sim" --dir "$dir" --serial 0012345678 "${simargs[@]}" >"$dir.out" 2>&1 &
  local pid=$!
  bench_wait_ready "$dir.out" "$(basename "$0" .sh)" || exit 1
  local F=("$ctl" --port "$dir/host" --cashier 20)
  cat >"$dir.reg.json" <<JSON
{"userName":"ООО Ромашка","userInn":"7707083893","regNumber":"0000000001010091",
 "settlementAddress":"Москва, ул. Ленина, 1","settlementPlace":"Магазин","ofdName":"ООО ОФД",
 "ofdInn":"7704211201","taxAuthoritySite":"www.nalog.gov.ru","senderEmail":"kkt@example.ru",
 "taxSystems":["general"],"workModes":{"autonomous":false,"automatic":false,"encryption":false},"usageFlags":0}
JSON
  "${F[@]}" register --file "$dir.reg.json" >/dev/null
  "${F[@]}" shift open >/dev/null
  echo "$pid"
}
