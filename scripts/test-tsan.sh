#!/usr/bin/env bash
# Builds the ThreadSanitizer preset and runs the test suite under it: the
# daemon's host thread, core loop and device threads inside fiscal-sim, the
# storage and printer simulators, and the tests' own device threads. Any
# report fails its test, a child program's too (tests/support/sanitizer_reports.h).
# Too slow for CI next to the debug and ASan runs; run it by hand:
#   scripts/test-tsan.sh                 # everything
#   scripts/test-tsan.sh -R Integration  # extra arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
# TSan needs a memory layout without high-entropy ASLR on recent kernels.
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ] && command -v setarch >/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --preset tsan "$@"
