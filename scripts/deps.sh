#!/usr/bin/env bash
# The one list of Debian packages the program needs. Sourced by run.sh and test.sh:
#   install_deps build   - what building and running the program needs
#   install_deps test    - that, and what the tests and benchmarks need, with the Russian
#                          locale the tests run the program under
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
    googletest libgtest-dev libgmock-dev clang-format git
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
    local wanted=("$@")
    local missing=()
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    # Debian's nodejs comes without npm; other builds of nodejs carry their own.
    command -v npm >/dev/null || missing+=(npm)
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Устанавливаю: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# Numbers must read the same under a locale with a decimal comma; the tests run the program
# under this one. Made once, the Debian way, so it survives later runs of locale-gen.
make_russian_locale() {
    locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8' && return 0
    echo "Создаю локаль $RUSSIAN_LOCALE"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    grep -qx "$RUSSIAN_LOCALE UTF-8" /etc/locale.gen 2>/dev/null \
        || echo "$RUSSIAN_LOCALE UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo[@]}" locale-gen >/dev/null
}

# The npm packages pinned by package-lock.json: the fonts the page carries, and the speech
# library the tests load (sherpa-onnx-linux-x64).
install_node_packages() {
    local top="$1"
    if [ ! -f "$top/node_modules/.package-lock.json" ] \
        || [ "$top/package-lock.json" -nt "$top/node_modules/.package-lock.json" ]; then
        (cd "$top" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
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
