#!/usr/bin/env bash
# The window takes no notice of its command line: with Qt's own options for a platform that does
# not exist and a mirrored layout, it still comes up (on the platform QT_QPA_PLATFORM names, xcb on
# a display of its own) instead of ending at once with Qt's complaint about the platform.
# Usage: ignores_command_line.sh WINDOW_PROGRAM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/require.sh"
require xvfb-run xvfb xauth xauth
window=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home QT_QPA_PLATFORM=xcb
# A display number of its own, searched from a random start: the server of a test that just ended
# may still hold the lowest free number while it goes.
if ! xvfb-run -n "$((100 + RANDOM % 800))" -a -s "-screen 0 1024x768x24" \
    "$here/../support/window_up.sh" --log "$home/output" 30 \
    -- "$window" -platform no-such-platform -reverse -style no-such-style; then
    echo "the window did not come up with Qt's options on its command line" >&2
    exit 1
fi
if grep -q "no-such" "$home/output"; then
    echo "the window read its command line:" >&2
    cat "$home/output" >&2
    exit 1
fi
echo "the window came up and ignored its options"
