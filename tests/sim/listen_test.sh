#!/usr/bin/env bash
# torven-m1-sim --listen 127.0.0.1:0 driven by torven-m1-cli --device socket://...: the reader's
# URL as its first line; link, write, read and a key write through it, the card kept in a file;
# a fault; and the orderly stop on SIGINT (for a Windows program, the Ctrl-C event that Wine raises
# for it), with exit status 0. The same on Linux and, through Wine, with the Windows programs,
# where --link is refused.
#
# Usage: listen_test.sh [--wine WINE] SIM CLI
set -euo pipefail
# Job control: a reader started in the background keeps SIGINT, which a script without it would
# have its background programs ignore.
set -m

wine=()
drive=            # how a Windows program reaches a path of this machine
interrupt=SIGINT  # what the reader says stopped it
if [[ ${1:-} == --wine ]]; then
    wine=("$2")
    drive=Z:
    interrupt=Ctrl-C
    shift 2
fi
(($# == 2)) || { sed -n 's/^# Usage: /usage: /p' "$0" >&2; exit 2; }
sim=$1
cli=$2

. "$(dirname "$0")/../support/listening_reader.sh"

# Starts a reader with the options given and waits for its first line: sets pid and url.
start_reader() {
    start_listening_reader "$@"
    echo "reader on $url"
}

# Stops the reader as Ctrl-C does; it must stop in order (and say so) and exit with status 0.
stop_reader() {
    kill -INT "$pid"
    local status=0
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the reader did not stop on SIGINT"
    wait "$pid" || status=$?
    pid=
    ((status == 0)) || fail "the reader ended with status $status"
    [[ $(tail -n1 "$dir/sim.err" | tr -d '\r') == "torven-m1-sim: stopped by $interrupt" ]] ||
        fail "the reader did not stop by $interrupt"
}

# expect STATUS OUTPUT ARGUMENT...: torven-m1-cli --device URL ARGUMENT... prints OUTPUT (lines
# joined with |) on standard output and ends with STATUS.
expect() {
    local want_status=$1 want=$2 got status=0
    shift 2
    got=$("${wine[@]}" "$cli" --device "$url" "$@" 2>"$dir/cli.err" | tr -d '\r' | paste -sd '|') ||
        status=$?
    [[ $got == "$want" && $status == "$want_status" ]] || fail "$* gave status $status and" \
        "\"$got\" ($(cat "$dir/cli.err")), not $want_status and \"$want\""
    echo "ok: $*"
}

# The lines of a link to a reader with serial number $1 and version text $2, through --device.
linked() {
    echo "Link Device = [ $url ]|Link Device = [ $url ] ..... OK|Reader S/N = [ $1 ]" \
        "..... OK|Reader Version = [ $2 ] ..... OK"
}

start_reader --card "${drive}$dir/card.mfd"
expect 0 "$(linked SIM00150 "TORVEN-M1 SIM1.0")" link
expect 0 "Value = [ 1000 ] ..... OK" write --sector 33 --block 2 --value 1000
expect 0 "Value = [ 1000 ] ..... OK" read --sector 33 --block 2
expect 0 "Write Key Data = [ ************ ] ..... OK" write-key --sector 33 --new-key A0A1A2A3A4A5
expect 1 "Error!" read --sector 33 --block 2
expect 0 "Value = [ 1000 ] ..... OK" read --sector 33 --block 2 --key A0A1A2A3A4A5
stop_reader
# The image holds the blocks in order: key A of sector 33 leads its trailer, block 128 + 16 + 15.
key=$(od -An -tx1 -j $(((128 + 16 + 15) * 16)) -N6 "$dir/card.mfd" | tr -d ' \n')
[[ $(wc -c <"$dir/card.mfd") == 4096 && $key == a0a1a2a3a4a5 ]] ||
    fail "the card file does not hold the new key"

# Windows has no pseudo-terminals: --link is refused with its reason.
if [[ -n $drive ]]; then
    status=0
    "${wine[@]}" "$sim" --link "$dir/m1" >/dev/null 2>"$dir/link.err" || status=$?
    [[ $status == 2 ]] && grep -q "Windows has no pseudo-terminals" "$dir/link.err" ||
        fail "--link gave status $status and \"$(head -n1 "$dir/link.err")\""
    echo "ok: --link refused"
fi

# A fault: status 77 in place of the first two characters after the letter, with a valid
# checksum.
start_reader --fault status=77 --serial WINE0001
expect 0 "$(linked 77NE0001 "77RVEN-M1 SIM1.0")" link
stop_reader
