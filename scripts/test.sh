#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in parallel.
# Extra arguments go to ctest (for example: -L unit, -R settings).
# The build is the source tree owner's. Some tests mount small disks and run the program as
# another user, so ctest runs as root when the script is root or sudo needs no password, and
# then hands build/ back to the owner; otherwise it runs as the caller and those tests skip.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/deps.sh"
# Said before the long build: who runs the tests.
tests_as=root
sudo=()
if [ "$(id -u)" -eq 0 ]; then
    :
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo --)
else
    tests_as=user
    echo "Тесты пойдут от вашего имени: sudo без пароля здесь нет. Тесты, которым нужен root" \
        "(свои диски, запуск программы от другого пользователя), будут пропущены с причиной;" \
        "чтобы прогнать и их, запустите ./scripts/test.sh от имени root или после sudo -v." >&2
fi
install_deps test
as_owner "$top" bash "$top/scripts/deps.sh" configure_and_build "$top" test
jobs=$(nproc 2>/dev/null || echo 2)
cd "$top/build"
ctest_args=(--output-on-failure -j "$jobs" --timeout 300 "$@")
if [ "$tests_as" = user ]; then
    exec ctest "${ctest_args[@]}"
fi
# ctest's log and the window tests' screenshots go back to the owner however ctest ends,
# Ctrl+C included.
"${sudo[@]}" bash -c 'trap : INT TERM HUP; ctest "${@:2}"; status=$?
    [ "${1%%:*}" = 0 ] || chown -hR "$1" .; exit $status' hand-back "$(stat -c %u:%g "$top")" \
    "${ctest_args[@]}"
