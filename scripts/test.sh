#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in parallel.
# Extra arguments go to ctest (for example: -L unit, -R settings).
# The build is the source tree owner's. Some tests mount small disks and run the program as
# another user, so ctest runs as root when the script is root or sudo needs no password, and
# then hands build/ back to the owner; otherwise it runs as the caller and those tests skip.
# Only installing a missing package or taking back build/ from root may ask for a password, and
# only before the build: nothing asks during the long build and the tests.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/deps.sh"
find_root_access
install_deps test
reclaim_build_folders "$top"
# Said before the long build: who runs the tests.
tests_as=root
if [ "$ROOT_ACCESS" = password ] || [ "$ROOT_ACCESS" = none ]; then
    tests_as=user
    why="прав root здесь нет" how="./scripts/test.sh от имени root"
    [ "$ROOT_ACCESS" = none ] || why="sudo здесь спрашивает пароль" how="sudo ./scripts/test.sh"
    echo "Тесты пойдут от вашего имени ($why). Тесты, которым нужен root (свои диски, запуск" \
        "программы от другого пользователя), будут пропущены с причиной; чтобы прогнать и их," \
        "запустите $how." >&2
fi
as_owner "$top" bash "$top/scripts/deps.sh" configure_and_build "$top" test
jobs=$(nproc 2>/dev/null || echo 2)
cd "$top/build"
# The skipped tests' reasons are in ctest's log only; this report names them at the end.
report=Testing/skipped-report.xml
rm -f "$report"
# A test that runs this long hangs: on a heavily loaded machine a test may take minutes.
ctest_args=(--output-on-failure -j "$jobs" --timeout 1200 --output-junit "$report" "$@")
status=0
if [ "$tests_as" = user ]; then
    ctest "${ctest_args[@]}" || status=$?
else
    # ctest's log and the window tests' screenshots go back to the owner however ctest ends,
    # Ctrl+C included.
    as_root bash -c 'trap : INT TERM HUP; ctest "${@:2}"; status=$?
        [ "${1%%:*}" = 0 ] || chown -hR "$1" .; exit $status' hand-back \
        "$(stat -c %u:%g "$top")" "${ctest_args[@]}" || status=$?
fi
# Each skipped test with the reason it gave.
[ ! -f "$report" ] || python3 "$top/scripts/skipped_report.py" "$report" || :
exit $status
