#!/usr/bin/env bash
# Sets up and tears down what the Windows tests run on.
#
#   harness.sh start PREFIX SIM ROLE=N...   start a persistent wineserver on the Wine prefix PREFIX
#                                           (created when missing) and, for each ROLE=N, a
#                                           simulated reader SIM behind Wine's COM port N
#   harness.sh stop PREFIX                  stop the readers and the wineserver of PREFIX
#   harness.sh run-gui PREFIX SIM ROLE=N... -- PROGRAM [ARGUMENT...]
#                                           on a display of its own (Xvfb, 1920x1080 as a laptop's
#                                           screen, which holds the window at 150 %):
#                                           start as above with the prefix's desktop on that
#                                           display, run the Windows PROGRAM through Wine with
#                                           TORVEN_COM_<ROLE>=N for each role, stop everything and
#                                           exit with the program's status
#
# NETWORK=0 is no COM port: a reader with the default card behind Debian's ser2net, on a free
# loopback port with telnet and RFC 2217, its URL written to PREFIX/readers/network.url.
# Roles: NORMAL (default card, on a port the system lists as its own), SILENCE, NOISE, NOCARD,
# TRAILING, LATE_STRAY (paced at 115200 baud, a stray frame 0.3 ms after each answer; how late
# each went out is appended to PREFIX/readers/late-stray.log), SPLIT,
# CLI (the default card, for the command line's tests alone), KEYS (default card, for tests that
# change its keys), QUALIFY (the default card in the file PREFIX/readers/qualify.card, for the
# qualification from the window), MISSING (no port), and UNPLUG: a reader with the default card that goes away,
# as an unplugged adapter does, once the file PREFIX/readers/unplug appears (the tests create it
# from the Windows side); the file is removed again once the reader has gone.
# Every process started here has its standard streams detached: a process that kept CTest's
# output pipe open would hold up the test run.
set -euo pipefail
. "$(dirname "$0")/../../scripts/require.sh"
require /usr/lib/wine/wine64 wine64 wineserver wine wineboot wine

usage() {
    awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2
    exit 2
}
(($# >= 2)) || usage
command=$1
prefix=$(realpath -m "$2")  # Wine wants an absolute prefix
shift 2

# No Mono or Gecko installers, no menu entries or file associations in the user's home, and no
# debugger that would wait for a user when a program crashes.
export WINEPREFIX=$prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Wine's desktop is on no display, unless run-gui gives it its own.
display=${DISPLAY:-}
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
state=$prefix/readers
dosdevices=$prefix/dosdevices

# True while `pid` is a running simulated reader (a zombie waiting to be reaped counts as gone;
# so does a process that took over the number).
reader_running() {
    local stat
    # (cat, not $(<file): under set -e a file that has gone by then would end this script)
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }  # the state follows the command name in parentheses
    [[ $stat != Z* ]] && grep -qa torven-m1-sim "/proc/$1/cmdline" 2>/dev/null
}

stop_readers() {
    [[ -d $state ]] || return 0
    local pidfile pid pids=()
    if [[ -e $state/ser2net.pid ]]; then
        pid=$(<"$state/ser2net.pid")
        rm -f "$state/ser2net.pid"
        if grep -qa ser2net "/proc/$pid/cmdline" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
        fi
    fi
    for pidfile in "$state"/*.pid; do
        [[ -e $pidfile ]] || continue
        pid=$(<"$pidfile")
        rm -f "$pidfile"
        reader_running "$pid" || continue
        kill "$pid" 2>/dev/null || true
        pids+=("$pid")
    done
    # Each reader removes its link as it exits.
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            reader_running "$pid" || break
            sleep 0.05
        done
        reader_running "$pid" && kill -9 "$pid" 2>/dev/null || true
    done
}

stop_wine() {
    [[ -d $prefix ]] || return 0
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
}

# Wine lists as the system's serial ports (the registry's HARDWARE\DEVICEMAP\SERIALCOMM, the COM
# names QueryDosDevice knows) only those it sets up as it starts: the entries of
# HKLM\Software\Wine\Ports and the machine's own /dev/ttyS*, ttyUSB* and ttyACM*, which take the
# free numbers from COM1 up. A dosdevices link made later opens, but is not listed. The NORMAL
# readers' ports are entered there, as the links the readers make, so that the system lists them
# as it lists a plugged-in adapter. The other ports stay plain links: a port that Wine has set up
# still opens after its link has gone, which the UNPLUG and MISSING ports must not, and each entry
# moves the machine's own ports one number up, towards theirs.
register_ports() {
    local entry file=$state/ports.reg
    {
        printf 'REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n\n'
        printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
        for entry; do
            if [[ ${entry%%=*} == NORMAL ]]; then
                printf '"COM%s"="%s"\n' "${entry#*=}" "$dosdevices/com${entry#*=}"
            fi
        done
    } >"$file"
    "$wine" reg import "$file" </dev/null >/dev/null 2>&1
    # Wine reads them when it starts.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
}

sim_options() {
    case $1 in
        NORMAL) ;;
        SILENCE) echo "--fault silence" ;;
        NOISE) echo "--fault noise" ;;
        NOCARD) echo "--no-card" ;;
        TRAILING) echo "--fault trailing" ;;
        LATE_STRAY) echo "--fault trailing=300 --pace --stray-log $state/late-stray.log" ;;
        CLI) ;;
        SPLIT) echo "--fault split=100" ;;
        UNPLUG | KEYS) ;;
        QUALIFY) echo "--card $state/qualify.card" ;;
        *) echo "harness.sh: unknown role $1" >&2; return 1 ;;
    esac
}

start() {
    (($# >= 1)) || usage
    local sim
    sim=$(realpath -m "$1")
    shift
    [[ -x $sim ]] || { echo "harness.sh: no simulated reader at $sim" >&2; exit 1; }
    stop_readers
    stop_wine
    rm -f "$state/unplug"

    # The server first, persistent, so that the prefix set-up and every test share it.
    mkdir -p "$prefix" "$state"
    wineserver -p </dev/null >/dev/null 2>&1
    if [[ ! -e $prefix/system.reg ]]; then
        wineboot -i </dev/null >"$state/wineboot.log" 2>&1
    fi
    register_ports "$@"
    # Windows keeps its fonts, "MS Sans Serif" among them, in C:\windows\Fonts. Debian's Wine
    # installs its own (package fonts-wine) in /usr/share/wine/fonts but does not look there;
    # links put them where Windows has them.
    local font
    for font in /usr/share/wine/fonts/*; do
        [[ -e $font ]] && ln -sfn "$font" "$prefix/drive_c/windows/Fonts/"
    done
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1

    # Wine's COM port N is the device the link dosdevices/comN points to; Wine has made its own
    # links for the machine's serial ports by now, the readers' links replace them.
    local entry role number out
    for entry in "$@"; do
        role=${entry%%=*}
        number=${entry#*=}
        if [[ $role == NETWORK ]]; then
            start_network "$sim"
            continue
        fi
        rm -f "$dosdevices/com$number"
        [[ $role == MISSING ]] && continue
        out=$state/com$number.out
        rm -f "$out"
        if [[ $role == UNPLUG ]]; then
            setsid "$(realpath "$0")" unpluggable "$prefix" "$sim" "$dosdevices/com$number" </dev/null >"$out" 2>&1 &
        else
            # shellcheck disable=SC2046
            setsid "$sim" --link "$dosdevices/com$number" $(sim_options "$role") </dev/null >"$out" 2>&1 &
        fi
        echo $! >"$state/com$number.pid"
    done
    for entry in "$@"; do
        role=${entry%%=*}
        number=${entry#*=}
        [[ $role == MISSING || $role == NETWORK ]] && continue
        for _ in $(seq 100); do
            [[ -L $dosdevices/com$number ]] && break
            sleep 0.05
        done
        if [[ ! -L $dosdevices/com$number ]]; then
            echo "harness.sh: the $role reader did not come up on COM$number:" >&2
            cat "$state/com$number.out" >&2 || true
            exit 1
        fi
        echo "COM$number: $role reader on $(head -n1 "$state/com$number.out")"
    done
}

# The NETWORK reader: the simulated reader on a pseudo-terminal of its own, ser2net in front of it
# with a telnet (RFC 2217) accepter on a free loopback port, and the URL for the tests.
start_network() {
    require ser2net ser2net python3 python3
    local sim=$1 link=$state/network-reader port out=$state/network.out config=$state/ser2net.yaml
    rm -f "$link" "$state/network.url"
    setsid "$sim" --link "$link" </dev/null >"$out" 2>&1 &
    echo $! >"$state/network.pid"
    for _ in $(seq 100); do
        [[ -L $link ]] && break
        sleep 0.05
    done
    [[ -L $link ]] || { echo "harness.sh: the network reader did not come up:" >&2; cat "$out" >&2; exit 1; }
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$config" <<YAML
%YAML 1.1
---
connection: &reader
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$link,9600n81,local
YAML
    setsid ser2net -d -c "$config" </dev/null >"$state/ser2net.log" 2>&1 &
    echo $! >"$state/ser2net.pid"
    for _ in $(seq 100); do
        grep -q "$(printf '0100007F:%04X 00000000:0000 0A' "$port")" /proc/net/tcp && break
        sleep 0.05
    done
    grep -q "$(printf '0100007F:%04X 00000000:0000 0A' "$port")" /proc/net/tcp ||
        { echo "harness.sh: ser2net does not listen:" >&2; cat "$state/ser2net.log" >&2; exit 1; }
    echo "rfc2217://127.0.0.1:$port" >"$state/network.url"
    echo "NETWORK: reader on $(head -n1 "$out") behind ser2net at rfc2217://127.0.0.1:$port"
}

# A reader that is stopped when the unplug file appears (or when this script is stopped).
unpluggable() {
    local sim=$1 link=$2 reader
    "$sim" --link "$link" &
    reader=$!
    trap 'kill $reader 2>/dev/null; wait $reader; exit 0' TERM
    while [[ ! -e $state/unplug ]] && kill -0 "$reader" 2>/dev/null; do
        sleep 0.05
    done
    kill "$reader" 2>/dev/null || true
    wait "$reader" || true
    rm -f "$state/unplug"
}

# run-gui: a display of its own for the prefix's desktop and the program.
run_gui() {
    require xvfb-run xvfb
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" "$(realpath "$0")" run-on-display \
        "$prefix" "$@"
}

run_on_display() {
    local sim=$1 roles=() entry status=0
    shift
    while (($# > 0)) && [[ $1 != -- ]]; do
        roles+=("$1")
        shift
    done
    (($# >= 2)) || usage
    shift
    export DISPLAY=$display
    trap 'stop_readers; stop_wine' EXIT
    start "$sim" "${roles[@]}"
    for entry in "${roles[@]}"; do
        export "TORVEN_COM_${entry%%=*}=${entry#*=}"
    done
    "$wine" "$@" </dev/null || status=$?
    exit "$status"
}

case $command in
    start) start "$@" ;;
    run-gui) run_gui "$@" ;;
    run-on-display) run_on_display "$@" ;;
    unpluggable) unpluggable "$@" ;;
    stop)
        stop_readers
        stop_wine
        ;;
    *) usage ;;
esac
