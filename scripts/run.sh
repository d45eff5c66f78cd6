#!/usr/bin/env bash
# Installs what the program needs (with sudo, only when something is missing), builds the
# program alone (no tests, no benchmarks) and starts it; arguments are passed on.
# Root builds as the owner of the source tree, so that nothing in it becomes root's. Started
# with sudo, the script starts the program as the user who called sudo; started by root alone,
# it says where root's settings go and starts the program as root.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
# The window needs a desktop, the command-line modes do not: said before the long build.
case "${1:-}" in
    --cut | --subs | --say | --selftest) ;;
    *)
        if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
            echo "Окну программы нужен рабочий стол, а DISPLAY и WAYLAND_DISPLAY не заданы:" \
                "запустите ./scripts/run.sh в графическом сеансе (или задайте DISPLAY)." >&2
            exit 1
        fi
        ;;
esac
source "$top/scripts/deps.sh"
install_deps build
reclaim_build_folders "$top"
as_owner "$top" bash "$top/scripts/deps.sh" configure_and_build "$top" program
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    # sudo drops the session's folder and bus, which the window and the microphone need.
    uid="$(id -u "$SUDO_USER")"
    if [ -d "/run/user/$uid" ]; then
        export XDG_RUNTIME_DIR="/run/user/$uid"
        [ ! -S "$XDG_RUNTIME_DIR/bus" ] || export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    fi
    exec runuser -u "$SUDO_USER" -- "$top/build/tovrin-meldo" "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
    config="${APPDATA:-}"
    [ -n "$config" ] || config="${XDG_CONFIG_HOME:-${HOME:-.}/.config}"
    echo "Запускаю программу от имени root: её настройки и архив будут в $config/Tovrin/meldo/" >&2
fi
exec "$top/build/tovrin-meldo" "$@"
