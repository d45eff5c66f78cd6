#!/usr/bin/env bash
# The one list of Debian packages the program needs. Sourced by run.sh and test.sh:
#   install_deps build   - what building and running the program needs
#   install_deps test    - that, and what the tests and benchmarks need, with the Russian
#                          locale the tests run the program under
# Run as a command, it calls one of its functions, for root to run it as another user:
#   bash scripts/deps.sh configure_and_build <source> program
set -euo pipefail

BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config
    nlohmann-json3-dev libicu-dev libzip-dev libsimdjson-dev libcurl4-openssl-dev
    libdbus-1-dev xdg-utils libpulse-dev
    libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev zlib1g-dev
    nodejs
    fonts-dejavu-core
)
TEST_PACKAGES=(
    googletest libgtest-dev libgmock-dev clang-format git sudo
    ffmpeg python3-docx openssl libssl-dev dbus-daemon
    python3 webkit2gtk-driver xvfb xauth x11-xkb-utils libxtst-dev libx11-dev
    pulseaudio pulseaudio-utils
    espeak-ng espeak-ng-data python3-onnx python3-numpy
    locales
)
RUSSIAN_LOCALE="ru_RU.UTF-8"

install_deps() {
    local wanted=("${BUILD_PACKAGES[@]}")
    [ "${1:-build}" = test ] && wanted+=("${TEST_PACKAGES[@]}")
    install_packages "${wanted[@]}"
    if [ "${1:-build}" = test ]; then
        make_russian_locale
    fi
}

install_packages() {
    local package status
    local -A installed=()
    # One question for every package: an unknown name only adds a line on standard error.
    while read -r package status; do
        [ "$status" != "install ok installed" ] || installed[$package]=1
    done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
    local missing=()
    for package in "$@"; do
        [ -n "${installed[$package]:-}" ] || missing+=("$package")
    done
    # Debian's nodejs comes without npm; other builds of nodejs carry their own.
    command -v npm >/dev/null || missing+=(npm)
    [ ${#missing[@]} -eq 0 ] && return 0
    require_root "Не хватает пакетов: ${missing[*]}. Установите их от имени root" \
        "(apt-get install ${missing[*]}) и запустите снова."
    echo "Устанавливаю: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# How this script may act as root, in ROOT_ACCESS: "root" (it is root), "free" (sudo asks no
# password), "password" (sudo asks one) or "none" (no sudo, or a sudo that refuses this user).
# Found once, without a question to the user: a cached sudo password does not count, since it
# may run out during a long build.
ROOT_ACCESS=""
find_root_access() {
    [ -z "$ROOT_ACCESS" ] || return 0
    if [ "$(id -u)" -eq 0 ]; then
        ROOT_ACCESS=root
    elif ! command -v sudo >/dev/null; then
        ROOT_ACCESS=none
    elif sudo -n -k true 2>/dev/null; then
        ROOT_ACCESS=free
    elif [[ "$(LC_ALL=C sudo -n -v 2>&1)" == *"may not run sudo"* ]]; then
        ROOT_ACCESS=none
    else
        ROOT_ACCESS=password
    fi
}

# Runs a command as root: as it is when the script is root, else through sudo (which may ask
# for the password).
as_root() {
    find_root_access
    case "$ROOT_ACCESS" in
        root) "$@" ;;
        free) sudo -n -- "$@" ;;
        *) sudo -- "$@" ;;
    esac
}

# Stops with the given words when something needs root and there is no sudo that would do it.
require_root() {
    find_root_access
    if [ "$ROOT_ACCESS" = none ]; then
        echo "$*" >&2
        exit 1
    fi
}

# An earlier run as root (older versions of these scripts built as root) may have left files of
# its own in build/ or node_modules/, which the owner of the source tree <top> could then no
# longer write. They go back to that owner before anything is built: root does it itself, a user
# through sudo; a user who cannot is told the one command to run.
reclaim_build_folders() {
    local top="$1"
    local uid gid folder taken=()
    uid=$(stat -c %u "$top")
    gid=$(stat -c %g "$top")
    for folder in "$top/build" "$top/node_modules"; do
        if [ -e "$folder" ] && [ -n "$(find "$folder" ! -user "$uid" -print -quit 2>/dev/null)" ]
        then
            taken+=("$folder")
        fi
    done
    [ ${#taken[@]} -eq 0 ] && return 0
    local owner named
    owner=$(id -nu "$uid" 2>/dev/null || echo "$uid")
    named=$(printf '%q ' "${taken[@]}")
    require_root "В ${named% } есть файлы, оставленные запуском от root. Верните их себе от имени" \
        "root (chown -R $owner: ${named% }) и запустите снова."
    echo "Возвращаю $owner файлы, оставленные запуском от root: ${named% }"
    as_root chown -hR "$uid:$gid" "${taken[@]}"
}

# Runs a command as the user who owns the source tree <top>: root builds another user's
# checkout as that user, so that nothing in it becomes root's.
as_owner() {
    local top="$1"
    shift
    local uid gid name
    uid=$(stat -c %u "$top")
    gid=$(stat -c %g "$top")
    if [ "$(id -u)" -ne 0 ] || [ "$uid" -eq 0 ]; then
        "$@"
    elif name=$(id -nu "$uid" 2>/dev/null); then
        runuser -u "$name" -- "$@"
    else
        # A user the system does not know (a checkout mounted into a container): a home of
        # its own for the build, since npm keeps its cache there.
        local home status=0
        home=$(mktemp -d)
        chown "$uid:$gid" "$home"
        HOME="$home" setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@" || status=$?
        rm -rf "$home"
        return $status
    fi
}

# Numbers must read the same under a locale with a decimal comma; the tests run the program
# under this one. Made once, the Debian way, so it survives later runs of locale-gen.
make_russian_locale() {
    locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8' && return 0
    require_root "Нет локали $RUSSIAN_LOCALE, на которой идут тесты. Создайте её от имени root" \
        "(строка «$RUSSIAN_LOCALE UTF-8» в /etc/locale.gen, затем locale-gen) и запустите снова."
    echo "Создаю локаль $RUSSIAN_LOCALE"
    grep -qx "$RUSSIAN_LOCALE UTF-8" /etc/locale.gen 2>/dev/null \
        || echo "$RUSSIAN_LOCALE UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
}

# The npm packages pinned by package-lock.json: the fonts the page carries, and the speech
# library the tests load (sherpa-onnx-linux-x64).
install_node_packages() {
    local top="$1"
    if [ ! -f "$top/node_modules/.package-lock.json" ] \
        || [ "$top/package-lock.json" -nt "$top/node_modules/.package-lock.json" ]; then
        (cd "$top" && npm ci --no-audit --no-fund --no-update-notifier --loglevel=error >/dev/null)
    fi
}

# Configures build/ when it needs it and builds. "program" (run.sh) builds the program alone
# and configures a new build/ with the tests off, so that it needs none of the test packages;
# a build/ that test.sh configured keeps its tests. "test" (test.sh) turns the tests on when
# build/ has them off and builds everything.
configure_and_build() {
    local top="$1" purpose="${2:-test}"
    local build="$top/build"
    install_node_packages "$top"
    local testing
    testing=$(sed -n 's/^BUILD_TESTING:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
    if [ "$purpose" = program ]; then
        if [ ! -f "$build/build.ninja" ] || [ -z "$testing" ]; then
            configure_build "$top" "$build" OFF
        fi
        cmake --build "$build" --target tovrin-meldo -- --quiet
    else
        if [ ! -f "$build/build.ninja" ] || [ "$testing" != ON ]; then
            configure_build "$top" "$build" ON
        fi
        cmake --build "$build" -- --quiet
    fi
}

# configure_build <source> <build folder> <ON|OFF: tests and benchmarks>
configure_build() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING="$3" >/dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    "$@"
fi
