#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one briefly (SECONDS_PER_TARGET,
# default 20). A longer hunt: SECONDS_PER_TARGET=600 scripts/fuzz-smoke.sh
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${SECONDS_PER_TARGET:-20}
shopt -s nullglob
targets=(fuzz/*.cpp)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets"
  exit 0
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  corpus="fuzz/corpus/$name"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
  echo "=== fuzz_$name for ${secs}s"
  "build/fuzz/fuzz/fuzz_$name" -max_total_time="$secs" -print_final_stats=0 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
done
