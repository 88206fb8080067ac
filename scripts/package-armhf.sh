#!/usr/bin/env bash
# Makes the board's Debian package of fiscald (armhf, systemd unit with
# Restart=always) and checks it: its contents, its control data, the
# versions of glibc and libstdc++ its symbols need, and a run of `fiscald -d`
# under qemu-arm in a sandbox root file system made of the package and the
# armhf C/C++ runtime (the board's files live below the sandbox; nothing is
# read from or written to the machine's own /nv or /dev).
#
#   scripts/package-armhf.sh                     # dynamic libstdc++
#   scripts/package-armhf.sh --static-libstdc++  # libstdc++ and libgcc linked in
#
# The package lands in build/armhf-package/ (a build of the daemon alone,
# with the armhf preset's toolchain and flags).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
static=OFF
case "${1:-}" in
  "") ;;
  --static-libstdc++) static=ON ;;
  *) echo "package-armhf: unknown argument $1" >&2; exit 64 ;;
esac
bash scripts/setup-armhf.sh

out=build/armhf-package
cmake -S . -B "$out" --toolchain "$root/cmake/armhf-toolchain.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFR_BUILD_TESTS=OFF -DFR_BUILD_BENCH=OFF -DFR_STATIC_LIBSTDCXX=$static >/dev/null
cmake --build "$out" -j "$(nproc)" --target fiscald
rm -f "$out"/fiscald_*.deb
(cd "$out" && cpack -G DEB >/dev/null)
deb=$(ls "$out"/fiscald_*_armhf.deb)
echo "=== $deb"
dpkg-deb --info "$deb" | grep -v '^ new Debian\| size '
dpkg-deb --contents "$deb"

echo "=== versions the daemon needs"
sandbox=$(mktemp -d /tmp/fiscald-board-XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
dpkg-deb -x "$deb" "$sandbox"
arm-linux-gnueabihf-objdump -T "$sandbox/usr/sbin/fiscald" | grep -o 'GLIBC_[0-9.]*\|GLIBCXX_[0-9.]*\|CXXABI_[0-9.]*' |
  sort -t_ -k2 -V | awk -F_ '{last[$1]=$0} END {for (k in last) print "  " last[k]}'
arm-linux-gnueabihf-readelf -d "$sandbox/usr/sbin/fiscald" | grep NEEDED | sed 's/^ */  /'

echo "=== fiscald -d in a sandbox root under qemu-arm"
# The board's runtime: the armhf C and C++ libraries of the cross toolchain.
lib=$sandbox/lib/arm-linux-gnueabihf
mkdir -p "$lib" "$sandbox/etc" "$sandbox/nv" "$sandbox/sys/bus/i2c/devices/0-0050"
ln -s arm-linux-gnueabihf/ld-linux-armhf.so.3 "$sandbox/lib/ld-linux-armhf.so.3"
for f in ld-linux-armhf.so.3 libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6; do
  cp -L "/usr/arm-linux-gnueabihf/lib/$f" "$lib/"
done
: >"$sandbox/etc/ld.so.cache"  # no cache: only the sandbox's folders are searched
head -c 4096 /dev/zero | tr '\0' '\377' >"$sandbox/sys/bus/i2c/devices/0-0050/eeprom"
qemu-arm -L "$sandbox" "$sandbox/usr/sbin/fiscald" -d
echo
echo "package-armhf: $deb"
