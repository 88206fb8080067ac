#!/usr/bin/env bash
# Installs what is missing, builds the virtual register and the host client
# (optimised build), and runs the virtual register in the foreground until
# Ctrl-C. Its files (EEPROM, /nv settings, virtual clock, storage, printer
# output) stay in the directory, so a second start continues where the first
# one stopped.
#
# Installs only the start group of scripts/setup.sh (no test, fuzzing or
# benchmark packages). A new directory gets the factory identity (serial
# number 0000000001 unless --serial N; --serial none leaves it unwritten).
#
#   scripts/start.sh                 # directory ./sim-data
#   scripts/start.sh --dir DIR       # another directory
#   scripts/start.sh --serial 42     # any further arguments go to fiscal-sim
#   scripts/start.sh --dir DIR -s
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

dir="$root/sim-data"
if [ "${1:-}" = "--dir" ]; then
  [ $# -ge 2 ] || { echo "start: --dir needs a directory" >&2; exit 2; }
  dir=$2
  shift 2
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target fiscal-sim fiscalctl fiscald

echo "start: virtual register in $dir (Ctrl-C stops it); from another terminal try:"
echo "  $root/build/release/tools/fiscalctl --port $dir/host identity"
echo "  $root/build/release/tools/fiscalctl --port $dir/host version"
exec "$root/build/release/sim/fiscal-sim" --dir "$dir" "$@"
