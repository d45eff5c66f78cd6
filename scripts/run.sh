#!/usr/bin/env bash
# Installs what the program needs (with sudo, only when something is missing), builds the
# program alone (no tests, no benchmarks) and starts it; arguments are passed on.
# Root builds as the owner of the source tree, so that nothing in it becomes root's. Started
# with sudo, the script goes on as the user who called sudo; started by root alone, it says
# where root's settings go and starts the program as root.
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
as_owner "$top" bash "$top/scripts/deps.sh" configure_and_build "$top" program
if [ "$(id -u)" -eq 0 ]; then
    config="${APPDATA:-}"
    [ -n "$config" ] || config="${XDG_CONFIG_HOME:-${HOME:-.}/.config}"
    echo "Запускаю программу от имени root: её настройки и архив будут в $config/Tovrin/meldo/" >&2
fi
exec "$top/build/tovrin-meldo" "$@"
