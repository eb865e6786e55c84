#!/usr/bin/env bash
# Starts the main window and tells whether it came up: on the X display that DISPLAY names, a
# viewable top-level window titled "TORVEN-M1 Value Test 0150", no other window beside it (the
# error box of a window that failed while it was made, a crash dialog), and the program still
# running a second later. The program is stopped afterwards, whatever came up.
#
#   window_up.sh [--log FILE] [--then CHECK] SECONDS -- COMMAND [ARGUMENT...]
#
# COMMAND starts the window: the program itself, through Wine, or in a chroot (the window then
# reaches the display from inside). It runs in a process group of its own, which is stopped at the
# end; its output goes to FILE (shown when the window did not come up). Exits 0 when the window was
# up within SECONDS, 1 otherwise, naming what the display showed. With --then, the program CHECK
# runs once the window is up, while COMMAND still runs (it may use the window and close it): the
# exit status is then 0 only when CHECK exits 0 as well.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/require.sh"
require xwininfo x11-utils setsid util-linux
title="TORVEN-M1 Value Test 0150"

log=""
then_check=""
while [[ ${1:-} == --log || ${1:-} == --then ]]; do
    (($# >= 2)) || break
    case $1 in
        --log) log=$2 ;;
        --then) then_check=$2 ;;
    esac
    shift 2
done
(($# >= 3)) && [[ $2 == -- ]] || { grep -m1 '^#   window_up.sh' "$0" >&2; exit 2; }
seconds=$1
shift 2
program=$1
[[ -n ${DISPLAY:-} ]] || { echo "window_up.sh: no X display (DISPLAY is empty)" >&2; exit 2; }
own_log=""
if [[ -z $log ]]; then
    own_log=$(mktemp)
    log=$own_log
fi

# A window built with AddressSanitizer, on X: libxkbcommon-x11 hands strndup a name that is not
# NUL-terminated within the length it gives, which is correct, but which strict string checks
# report as an overflow.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    export ASAN_OPTIONS=$ASAN_OPTIONS:strict_string_checks=0
fi
setsid "$@" </dev/null >"$log" 2>&1 &
pid=$!
stop() {
    local _
    kill -TERM -- "-$pid" 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [[ -z $own_log ]] || rm -f "$own_log"
}
trap stop EXIT

# The viewable top-level windows, one title a line ("(no name)" for a window without one).
shown() {
    local id
    for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        xwininfo -id "$id" 2>/dev/null | awk -v none="(no name)" '
            /^xwininfo: Window id:/ {
                name = none
                if (match($0, /".*"$/)) name = substr($0, RSTART + 1, RLENGTH - 2)
            }
            /Map State: IsViewable/ { print name }'
    done
}

not_up() {
    echo "window_up.sh: the window did not come up: $*" >&2
    echo "window_up.sh: viewable windows: $(shown | tr '\n' ';')" >&2
    echo "window_up.sh: output of $program:" >&2
    cat "$log" >&2
    exit 1
}

up_since=""
deadline=$((SECONDS + seconds))
while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        not_up "$program ended with status $?"
    fi
    windows=$(shown)
    others=$(grep -vxF -- "$title" <<<"$windows" | grep -v '^$')
    [[ -z $others ]] || not_up "other windows showed: $(tr '\n' ';' <<<"$others")"
    if grep -qxF -- "$title" <<<"$windows"; then
        [[ -n $up_since ]] || up_since=$SECONDS
        if ((SECONDS - up_since >= 1)); then
            echo "the window \"$title\" is up"
            [[ -n $then_check ]] || exit 0
            if ! "$then_check"; then
                echo "window_up.sh: $then_check failed; output of $program:" >&2
                cat "$log" >&2
                exit 1
            fi
            exit 0
        fi
    fi
    sleep 0.2
done
not_up "no window \"$title\" within $seconds s"
