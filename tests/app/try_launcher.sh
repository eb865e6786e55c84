#!/usr/bin/env bash
# torven-m1-try stops its simulated reader however the run ends otherwise than by closing the
# window (that way is the package check's): the window crashes (SIGSEGV), the launcher is stopped
# (SIGTERM, SIGHUP: the window goes with it) or killed outright (SIGKILL: the window and the reader
# go with their parent). Each run is the build's launcher with the build's window and reader, on a
# display of its own (tests/support/window_up.sh), with a temporary folder of its own (TMPDIR).
#
#   try_launcher.sh LAUNCHER
#
# window_up.sh runs this script again as its --then check, with TRY_END=WHO:SIGNAL and
# TRY_TMP=FOLDER, once the window is up.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/require.sh"
require xvfb-run xvfb xauth xauth
name=try_launcher.sh

fail() {
    echo "$name: $*" >&2
    exit 1
}

# True while PID runs (a zombie waiting to be reaped has ended).
running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ ${stat##*) } != Z* ]]
}

# The parent of PID.
parent() {
    local stat ppid
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    read -r _ ppid _ <<<"$stat"
    echo "$ppid"
}

# The check, once the window is up: ends the run as TRY_END says and waits for the reader, the
# window and (unless it was killed) the launcher to be gone, and the run's folder too.
end_run() {
    local who=${TRY_END%%:*} signal=${TRY_END#*:} proc reader="" launcher window="" pid
    for proc in /proc/[0-9]*; do
        [[ $(cat "$proc/comm" 2>/dev/null) == torven-m1-sim ]] || continue
        tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -qF -- "--link $TRY_TMP/" || continue
        reader=${proc#/proc/}
    done
    [[ -n $reader ]] || fail "no simulated reader of this run"
    launcher=$(parent "$reader")
    [[ $(cat "/proc/$launcher/comm") == torven-m1-try ]] || fail "the reader's parent is no torven-m1-try"
    for proc in /proc/[0-9]*; do
        [[ $(cat "$proc/comm" 2>/dev/null) == torven-m1 && $(parent "${proc#/proc/}") == "$launcher" ]] &&
            window=${proc#/proc/}
    done
    [[ -n $window ]] || fail "no window started by the launcher"
    local folder=("$TRY_TMP"/torven-m1-try.*)
    [[ -d ${folder[0]} ]] || fail "no folder of the run in $TRY_TMP"

    if [[ $who == window ]]; then pid=$window; else pid=$launcher; fi
    kill "-$signal" "$pid" || fail "kill -$signal $who"
    local deadline=$((SECONDS + 30)) left
    while :; do
        left=""
        running "$reader" && left+=" the reader ($reader)"
        running "$window" && left+=" the window ($window)"
        [[ $signal != KILL ]] && running "$launcher" && left+=" the launcher ($launcher)"
        [[ $signal != KILL && -e ${folder[0]} ]] && left+=" the folder ${folder[0]}"
        [[ -n $left ]] || break
        ((SECONDS < deadline)) || fail "30 s after SIG$signal to the $who, still there:$left"
        sleep 0.1
    done
    echo "SIG$signal to the $who: the reader, the window and the launcher have ended"
}

if [[ -n ${TRY_END:-} ]]; then
    end_run
    exit
fi

(($# == 1)) || { grep -m1 '^#   try_launcher.sh' "$0" >&2; exit 2; }
launcher=$(realpath "$1")
status=0
for end in window:SEGV launcher:TERM launcher:HUP launcher:KILL; do
    tmp=$(mktemp -d)
    config=$(mktemp -d)
    # QT_QPA_PLATFORM: the window on the display, whatever the suite runs with. A display number
    # of its own, searched from a random start: the server of a run that just ended may still
    # hold the lowest free number while it goes.
    if ! TRY_END=$end TRY_TMP=$tmp TMPDIR=$tmp XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb \
        xvfb-run -n "$((100 + RANDOM % 800))" -a -s "-screen 0 1024x768x24" \
        "$here/../support/window_up.sh" --then "$(realpath "$0")" 30 -- "$launcher"; then
        echo "$name: FAILED: $end" >&2
        status=1
    fi
    # A killed launcher leaves its folder behind.
    rm -rf -- "$tmp" "$config"
done
exit "$status"
