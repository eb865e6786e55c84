#!/usr/bin/env bash
# The window's accessibility tree read from outside through AT-SPI: the real torven-m1 on a
# display of its own (Xvfb) in a D-Bus session of its own, which starts the accessibility bus and
# its registry (Debian's at-spi2-core) as a desktop does; atspi_check.py reads the tree with
# python3-pyatspi. Settings and journals in a temporary folder.
#
# Usage: atspi_check.sh WINDOW CHECK.py
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
    (($# == 2)) || { sed -n 's/^# Usage: /usage: /p' "$0" >&2; exit 2; }
    . "$(dirname "$0")/../../scripts/require.sh"
    require dbus-run-session dbus-daemon xvfb-run xvfb /usr/libexec/at-spi-bus-launcher at-spi2-core \
        /usr/bin/python3 python3
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
        { echo "$(basename "$0"): install the Debian package python3-pyatspi (scripts/deps.sh installs it)" >&2; exit 1; }
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_STATE_HOME=$dir/home/state
    export XDG_CONFIG_DIRS=$dir/xdg XDG_RUNTIME_DIR=$dir/runtime
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    # A display number of its own, searched from a random start: the server of a test that just
    # ended may still hold the lowest free number while it goes.
    exec dbus-run-session -- xvfb-run -n "$((100 + RANDOM % 800))" -a \
        -s "-screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift
window=$1 check=$2
# Qt speaks to AT-SPI when asked to, as a desktop's screen reader setting asks it.
export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
# A window built with AddressSanitizer, on X: libxkbcommon-x11 hands strndup a name that is not
# NUL-terminated within its length, which the strict string checks take for an overflow.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    export ASAN_OPTIONS=$ASAN_OPTIONS:strict_string_checks=0
fi
"$window" &
pid=$!
status=0
/usr/bin/python3 "$check" "TORVEN-M1 Value Test" || status=$?
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
exit "$status"
