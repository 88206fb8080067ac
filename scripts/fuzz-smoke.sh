#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one from its corpus in
# fuzz/corpus/<target>: briefly by default (SECONDS_PER_TARGET, 20), or for a
# number of executions (RUNS_PER_TARGET). Names given as arguments pick the
# targets (default: all). A finding stops the script with the crashing input
# in build/fuzz/artifacts/.
#
#   scripts/fuzz-smoke.sh                                 # CI smoke run
#   SECONDS_PER_TARGET=600 scripts/fuzz-smoke.sh          # a longer hunt
#   RUNS_PER_TARGET=10000000 MERGE_CORPUS=1 scripts/fuzz-smoke.sh receipt_item_data
#   RUNS_PER_TARGET=10000000 SECONDS_PER_TARGET=3600 scripts/fuzz-smoke.sh fs_rep
#   FORK=2 RUNS_PER_TARGET=10000000 MERGE_CORPUS=1 scripts/fuzz-smoke.sh hostlink_receive
#
# Given both, RUNS_PER_TARGET and SECONDS_PER_TARGET each end the run,
# whichever comes first. A run stopped by SIGINT or SIGTERM to the fuzzer
# (not to this script) ends like one that reached its limit. MERGE_CORPUS=1
# replaces fuzz/corpus/<target> by the minimised union of the old corpus and
# what the run found. MAX_LEN=N caps the input size. FORK=N runs the target
# in libFuzzer's fork mode with N workers sharing one corpus; the execution
# count is then the sum over the workers.
set -euo pipefail
# A smaller quarantine than the default 256 MB still holds every block an
# input frees, and spares much of the time spent faulting memory in.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
cd "$(dirname "$0")/.."
secs=${SECONDS_PER_TARGET:-20}
runs=${RUNS_PER_TARGET:-}
secsGiven=${SECONDS_PER_TARGET:-}
maxlen=()
[ -n "${MAX_LEN:-}" ] && maxlen=(-max_len="$MAX_LEN")
fork=()
[ -n "${FORK:-}" ] && fork=(-fork="$FORK")
shopt -s nullglob
targets=()
if (($# > 0)); then
  for name in "$@"; do targets+=("fuzz/$name.cpp"); done
else
  targets=(fuzz/*.cpp)
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets"
  exit 0
fi
names=()
for src in "${targets[@]}"; do names+=("fuzz_$(basename "$src" .cpp)"); done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${names[@]}"
artifacts=build/fuzz/artifacts
stopped=72  # the fuzzer's exit status when told to stop
mkdir -p "$artifacts"
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  corpus="fuzz/corpus/$name"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
  if [ -n "$runs" ] && [ -n "$secsGiven" ]; then
    limit=(-runs="$runs" -max_total_time="$secs")
    echo "=== fuzz_$name for $runs executions or ${secs}s"
  elif [ -n "$runs" ]; then
    limit=(-runs="$runs")
    echo "=== fuzz_$name for $runs executions"
  else
    limit=(-max_total_time="$secs")
    echo "=== fuzz_$name for ${secs}s"
  fi
  log="$artifacts/$name.log"
  status=0
  "build/fuzz/fuzz/fuzz_$name" "${limit[@]}" "${maxlen[@]}" "${fork[@]}" -print_final_stats=1 \
    -interrupt_exit_code="$stopped" -artifact_prefix="$artifacts/$name-" "$work" >"$log" 2>&1 || status=$?
  if ((status == stopped)); then
    echo "fuzz_$name: stopped before its limit"
    status=0
  fi
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs|#[0-9]+: cov)' "$log" | tail -n 1 || true
  grep -E 'stat::(number_of_executed_units|new_units_added)|^INFO: (Loaded|fuzzed for)' "$log" | tail -n 3 || true
  if ((status != 0)); then
    tail -n 60 "$log"
    echo "fuzz_$name: FINDING (exit $status), input in $artifacts/"
    rm -rf "$work"
    exit 1
  fi
  if [ "${MERGE_CORPUS:-0}" = 1 ]; then
    merged=$(mktemp -d)
    "build/fuzz/fuzz/fuzz_$name" -merge=1 "${maxlen[@]}" "$merged" "$work" >/dev/null 2>&1
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$merged"/* "$corpus"/ 2>/dev/null || true
    echo "corpus $corpus: $(ls "$corpus" | wc -l) files, $(du -sk "$corpus" | cut -f1) KiB"
    rm -rf "$merged"
  fi
  rm -rf "$work"
done
