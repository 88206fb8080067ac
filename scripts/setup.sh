#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), so a
# fresh Debian machine can build, run and test the virtual register.
#
#   scripts/setup.sh          # start group: build the virtual register and fiscalctl
#   scripts/setup.sh --all    # start and test groups: tests, fuzzing, benchmarks
#
# scripts/start.sh calls the first form, scripts/test.sh the second. A new
# package goes into the group of the first program that needs it: START when
# the virtual devices or fiscalctl build with it, TEST when only tests, fuzz
# targets or benchmarks do.
set -euo pipefail

# Build tools and the libraries of the virtual devices and fiscalctl.
START=(
  build-essential cmake g++ ccache pkg-config
  libcli11-dev nlohmann-json3-dev              # fiscalctl and the virtual devices
  libpng-dev zlib1g-dev libzint-dev            # receipt pictures of the virtual printer
  console-setup-linux                          # their fonts (Terminus console fonts)
  libcpp-httplib-dev libsqlite3-dev            # fiscal-gateway: HTTP server, its ledger
)

# Tests, fuzzing and benchmarks.
TEST=(
  libgtest-dev libgmock-dev                    # unit and integration tests
  libbenchmark-dev                             # benchmarks
  clang libclang-rt-14-dev                     # libFuzzer targets
  zbar-tools                                   # reading back the symbols of receipt pictures
  valgrind strace                              # cost measurements in bench/ (instructions, system calls)
  python3                                      # the integrator's reference client (examples/) and its test
  chromium                                     # the gateway page's test (headless screenshot and text)
  curl                                         # the gateway's benchmark (bench/gateway_overhead.sh)
)

case "${1:-}" in
  "") PACKAGES=("${START[@]}") ;;
  --all) PACKAGES=("${START[@]}" "${TEST[@]}") ;;
  *) echo "setup: unknown argument $1 (use --all for the test packages too)" >&2; exit 64 ;;
esac

missing=()
native=$(dpkg --print-architecture)
for p in "${PACKAGES[@]}"; do
  # Only a package of this machine's architecture counts: a cross build's
  # libzint-dev:armhf, say, leaves no library to link the native build with.
  dpkg-query -W -f='${Status} ${Architecture}\n' "$p" 2>/dev/null |
    grep -qE "^install ok installed ($native|all)$" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
