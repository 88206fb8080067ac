#!/usr/bin/env bash
# Installs what the armhf cross-build and its test run under emulation need
# (only what is missing). Kept apart from scripts/setup.sh so that the start
# and test groups never pull in a cross compiler or foreign-architecture
# libraries.
#
#   scripts/setup-armhf.sh
#
# Host tools: the cross compiler, qemu-user, CMake, ccache and GoogleTest's
# sources (libgtest-dev; scripts/test-armhf.sh builds them for armhf).
# armhf libraries (Debian multiarch): the ones the virtual printer links.
set -euo pipefail

HOST=(
  cmake ccache g++-arm-linux-gnueabihf qemu-user
  libgtest-dev                                  # GoogleTest sources, built for armhf
  libcli11-dev nlohmann-json3-dev               # header-only, any architecture
  console-setup-linux zbar-tools                # fonts and symbol reader used by tests
)
ARMHF=(
  libc6:armhf libstdc++6:armhf                  # the runtime qemu-arm runs the programs with
  libpng-dev:armhf zlib1g-dev:armhf             # the virtual printer's pictures
)
# libzint cannot be installed for two architectures at once (its library
# package is not co-installable): installing the armhf one would remove the
# native one. Its armhf packages are downloaded and unpacked into
# build/armhf-deps instead, where the armhf preset finds them.
ZINT_ARMHF=(libzint2.11:armhf libzint-dev:armhf)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "setup-armhf: adding the armhf architecture"
  $SUDO dpkg --add-architecture armhf
  updated=no
else
  updated=yes
fi

missing=()
for p in "${HOST[@]}" "${ARMHF[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || [ "$updated" = no ]; then
  echo "setup-armhf: installing ${missing[*]:-nothing new}"
  $SUDO apt-get update -qq
  ((${#missing[@]})) && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
deps=$(cd "$(dirname "$0")/.." && pwd)/build/armhf-deps
if [ ! -e "$deps/usr/lib/libzint.so" ]; then
  echo "setup-armhf: unpacking ${ZINT_ARMHF[*]} into $deps"
  mkdir -p "$deps/debs"
  (cd "$deps/debs" && apt-get download "${ZINT_ARMHF[@]}" 2>&1 >/dev/null | grep -v "unsandboxed" || true)
  for deb in "$deps"/debs/*.deb; do dpkg-deb -x "$deb" "$deps"; done
fi
exit 0
