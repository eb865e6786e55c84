#!/usr/bin/env bash
# A window that cannot start (here: no display to connect to) says so on standard error and exits
# non-zero, and torven-m1-try passes that on, so that a launcher or a script can tell; the window
# that comes up and is closed exits 0 (the package check and the launcher tests close it so).
#
#   no_display.sh WINDOW_PROGRAM LAUNCHER
set -uo pipefail
window=$1
launcher=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failed=0
for program in "$window" "$launcher"; do
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$home" XDG_RUNTIME_DIR="$home" \
        QT_QPA_PLATFORM=xcb TMPDIR="$home" "$program" >"$home/out" 2>&1
    status=$?
    if ((status != 1)); then
        echo "$(basename "$program") without a display exited $status, not 1:" >&2
        failed=1
    elif ! grep -q 'could not connect to display' "$home/out"; then
        echo "$(basename "$program") without a display did not say why:" >&2
        failed=1
    else
        echo "$(basename "$program") without a display: exit 1, \"$(grep -m1 'could not connect' "$home/out")\""
        continue
    fi
    cat "$home/out" >&2
done
exit "$failed"
