#!/usr/bin/env bash
# Fails when a C++ file of the program, its tests or its benchmarks differs from .clang-format.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
# Whoever runs it: root in another user's checkout is not refused as a stranger to it.
git -c safe.directory="$top" ls-files -z -- \
    'native/*.cpp' 'native/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
    | xargs -0 clang-format --dry-run --Werror
