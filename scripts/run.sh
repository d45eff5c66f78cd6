#!/usr/bin/env bash
# Installs what the program needs (with sudo, only when something is missing), builds the
# program alone (no tests, no benchmarks) and starts it; arguments are passed on.
# A desktop program does not run as root: started with sudo, the script goes on as the user who
# called sudo; started as root alone, it builds the program but does not start it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/deps.sh"
install_deps build
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    # sudo drops the session's folder and bus, which the window and the microphone need.
    uid="$(id -u "$SUDO_USER")"
    if [ -d "/run/user/$uid" ]; then
        export XDG_RUNTIME_DIR="/run/user/$uid"
        [ ! -S "$XDG_RUNTIME_DIR/bus" ] || export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    fi
    exec runuser -u "$SUDO_USER" -- "$top/scripts/run.sh" "$@"
fi
configure_and_build "$top" program
if [ "$(id -u)" -eq 0 ]; then
    echo "Программа собрана, но не запущена: от имени root её настройки и файлы достались бы root." \
        "Запустите ./scripts/run.sh от своего пользователя." >&2
    exit 1
fi
exec "$top/build/tovrin-meldo" "$@"
