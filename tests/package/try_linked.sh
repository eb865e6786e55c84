#!/usr/bin/env bash
# Run by tests/package/check.sh (through window_up.sh --then) once the window that the desktop
# entry's action "Try with a simulated reader" opened in the Debian root is up: presses "Link
# device" (Alt+L), finds the link in the journal that the system-wide settings name (the reader
# answered S and V, on COM1, the launcher's reader), closes the window with Exit (Alt+E), and checks
# that the reader, the launcher and the run's temporary folder are gone afterwards.
#
#   TRY_ROOT=ROOT TRY_JOURNAL=FILE try_linked.sh
#
# ROOT is the Debian root, FILE the journal's path seen from outside it. Keys reach the window
# through the X server (xdotool), from outside the root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/require.sh"
require xdotool xdotool python3 python3
root=${TRY_ROOT:?}
journal=${TRY_JOURNAL:?}
title="TORVEN-M1 Value Test 0150"

fail() {
    echo "try_linked.sh: $*" >&2
    exit 1
}

# The processes that run in the root, one "PID NAME" a line (without a process for each of the
# machine's processes: a loaded machine has many).
in_root() {
    local proc comm
    for proc in /proc/[0-9]*; do
        [[ $proc/root -ef $root ]] 2>/dev/null || continue
        read -r comm <"$proc/comm" 2>/dev/null || continue
        echo "${proc#/proc/} $comm"
    done
}

window=$(xdotool search --onlyvisible --name "^$title\$" | head -n1) || true
[[ -n $window ]] || fail "no window \"$title\" to press keys in"
readers=$(in_root | awk '$2 == "torven-m1-sim"')
[[ -n $readers ]] || fail "no simulated reader runs beside the window"

# Alt+L: "Link device" on COM1, the port selected at start.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+l
record=""
deadline=$((SECONDS + 30))
while ((SECONDS < deadline)); do
    record=$(grep -m1 '"op":"link"' "$journal" 2>/dev/null) && break
    sleep 0.1
done
[[ -n $record ]] || fail "no link in the journal $journal within 30 s"
python3 - "$record" <<'EOF' || fail "the link's record: $record"
import json, re, sys
r = json.loads(sys.argv[1])
expected = ["Link Device COM Port = [ 1 ]", "Link Device COM Port = [ 1 ] ..... OK",
            "Reader S/N = [ SIM00150 ] ..... OK",
            "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK"]
assert r["ok"] is True and r["port"] == 1 and r["lines"] == expected, r
# COM1 is the reader's link in the launcher's temporary folder.
assert re.fullmatch(r"/tmp/torven-m1-try\.[A-Za-z0-9]{6}/reader", r["device"]), r["device"]
EOF
echo "linked on COM1 to the simulated reader: $(grep -o '"device":"[^"]*"' <<<"$record")"
folders=("$root"/tmp/torven-m1-try.*)
((${#folders[@]} == 1)) && [[ -d ${folders[0]} ]] || fail "not one folder of the run: ${folders[*]}"

# Alt+E: Exit. The window ends, and with it the reader and the launcher.
xdotool key --clearmodifiers alt+e
deadline=$((SECONDS + 30))
while left=$(in_root) && [[ -n $left ]] && ((SECONDS < deadline)); do
    sleep 0.1
done
[[ -z $left ]] || fail "30 s after Exit, still running in the root: $(tr '\n' ';' <<<"$left")"
[[ ! -e ${folders[0]} ]] || fail "the run's folder ${folders[0]#"$root"} is left"
echo "after Exit: the window, the reader ($(awk '{print $1}' <<<"$readers")) and the launcher have ended, the run's folder is gone"
