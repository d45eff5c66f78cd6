#!/usr/bin/env bash
# The one list of Debian packages the program needs. Sourced by run.sh and test.sh:
#   install_deps build   - what building and running the program needs
#   install_deps test    - that, and what the tests and benchmarks need
set -euo pipefail

BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config
    nlohmann-json3-dev libicu-dev libzip-dev libcurl4-openssl-dev libdbus-1-dev
    xdg-utils
    fonts-dejavu-core
)
TEST_PACKAGES=(
    googletest libgtest-dev libgmock-dev
    ffmpeg python3-docx openssl libssl-dev dbus-daemon
)

install_deps() {
    local wanted=("${BUILD_PACKAGES[@]}")
    [ "${1:-build}" = test ] && wanted+=("${TEST_PACKAGES[@]}")
    local missing=()
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Устанавливаю: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

configure_and_build() {
    local top="$1"
    if [ ! -f "$top/build/build.ninja" ]; then
        cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$top/build" -- --quiet
}
