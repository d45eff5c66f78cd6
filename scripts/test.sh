#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in parallel.
# Extra arguments go to ctest (for example: -L unit, -R settings).
# The tests mount small disks and run the program as another user, so ctest runs as root
# (through sudo when the script does not); the build stays the caller's.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/deps.sh"
install_deps test
configure_and_build "$top" test
jobs=$(nproc 2>/dev/null || echo 2)
cd "$top/build"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
