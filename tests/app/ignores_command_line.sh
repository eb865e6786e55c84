#!/usr/bin/env bash
# The window takes no notice of its command line: with Qt's own options for a platform that does
# not exist and a mirrored layout, it still starts (on the platform QT_QPA_PLATFORM names) and
# runs until it is stopped, instead of ending at once with Qt's complaint about the platform.
# Usage: ignores_command_line.sh WINDOW_PROGRAM
set -uo pipefail
window=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home QT_QPA_PLATFORM=offscreen
timeout 3 "$window" -platform no-such-platform -reverse -style no-such-style 2>"$home/stderr"
status=$?
if ((status != 124)); then
    echo "the window ended by itself with status $status instead of running:" >&2
    cat "$home/stderr" >&2
    exit 1
fi
if grep -q "no-such" "$home/stderr"; then
    echo "the window read its command line:" >&2
    cat "$home/stderr" >&2
    exit 1
fi
echo "the window ran and ignored its options"
