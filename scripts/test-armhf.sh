#!/usr/bin/env bash
# Cross-builds the register for its ARMv7 hard-float board (preset armhf:
# 64-bit time_t, warnings as errors) and runs the whole unit and integration
# suite under qemu-arm, the tests that start fiscal-sim included (they start
# the cross-built programs through the emulator).
#
#   scripts/test-armhf.sh            # install, build, run every test
#   scripts/test-armhf.sh -R Host    # further arguments go to ctest
#
# Not part of CI: under emulation the suite takes several times as long as a
# native run, and CI already runs it twice natively (debug and ASan).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup-armhf.sh

# GoogleTest for armhf, built once from Debian's sources with the cross
# compiler and the same flags as the register (64-bit time_t).
deps=$root/build/armhf-deps
if [ ! -f "$deps/usr/lib/libgtest.a" ]; then
  echo "=== armhf: building GoogleTest from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$deps/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/usr" >/dev/null
  cmake --build "$deps/googletest-build" -j "$(nproc)"
  cmake --install "$deps/googletest-build" >/dev/null
fi

echo "=== armhf: configure and build"
cmake --preset armhf >/dev/null
cmake --build --preset armhf -j "$(nproc)"
echo "=== armhf: tests under qemu-arm"
ctest --preset armhf "$@"
