#!/usr/bin/env bash
# Sets everything up, then builds and runs the whole test suite twice: a debug
# build and an AddressSanitizer + UndefinedBehaviorSanitizer build; finally a
# short smoke run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --all

jobs=$(nproc)
for preset in dev asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: tests"
  ctest --preset "$preset"
done

bash scripts/fuzz-smoke.sh
