#!/usr/bin/env bash
# Installs every Debian package the project needs (only those missing), so a
# fresh Debian machine can build, test and run the virtual register.
set -euo pipefail

PACKAGES=(
  build-essential cmake g++ ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  clang libclang-rt-14-dev                     # libFuzzer targets
  libcli11-dev nlohmann-json3-dev              # fiscalctl and the virtual devices
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
