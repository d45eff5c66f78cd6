#!/usr/bin/env bash
# Installs what the program needs, builds the program alone (no tests, no benchmarks) and
# starts it; arguments are passed on.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/deps.sh"
install_deps build
configure_and_build "$top" program
exec "$top/build/tovrin-meldo" "$@"
