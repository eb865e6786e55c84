#!/usr/bin/env bash
# The parts of tests/package/check.sh that run inside the fresh root, where only the package,
# its dependencies and Debian's essential tools are (bash, coreutils, util-linux).
#
#   in_root.sh serve                      the simulated reader answers on its pseudo-terminal
#   in_root.sh cli                        the command line links to it, writes and reads a value
#   in_root.sh leftovers PACKAGE FILES    none of FILES (dpkg-query -L before the purge) is left,
#                                         but for folders that other packages still own
set -euo pipefail

fail() {
    echo "in_root.sh: $*" >&2
    exit 1
}

# The two hexadecimal digits of a frame's checksum: START xor every byte of TEXT.
checksum() {
    local sum=$1 text=$2 i code
    for ((i = 0; i < ${#text}; i++)); do
        printf -v code '%d' "'${text:i:1}"
        sum=$((sum ^ code))
    done
    printf '%02X' "$sum"
}

# Sends COMMAND as a request frame on descriptor 3 and checks that the answer is the frame of
# PAYLOAD. Reads with dd, which leaves the terminal's settings as the reader made them.
exchange() {
    local expected answer
    expected=$'\x02'"$2$(checksum 2 "$2")"$'\r'
    printf '\x01%s%s\r' "$1" "$(checksum 1 "$1")" >&3
    answer=$(timeout 5 dd bs=1 count="${#expected}" status=none <&3) || fail "no whole answer to $1: $(printf %q "$answer")"
    [[ $answer == "$expected" ]] || fail "answer to $1: $(printf %q "$answer"), not $(printf %q "$expected")"
}

serve() {
    # The reader's own texts are this run's, so only the reader can have sent them back.
    local serial version link=/tmp/reader pid device status
    serial=$(printf 'PK%06d' $((RANDOM * RANDOM % 1000000)))
    version=$(printf 'TORVEN-M1 PK%04d' $((RANDOM % 10000)))
    torven-m1-sim --link "$link" --serial "$serial" --version-text "$version" >/tmp/reader.out 2>/tmp/reader.err &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    # Its first line, whole, once the pseudo-terminal is up.
    device=""
    for _ in $(seq 200); do
        read -r device </tmp/reader.out && break
        kill -0 "$pid" 2>/dev/null || fail "the simulated reader ended at its start: $(cat /tmp/reader.err)"
        sleep 0.05
    done
    [[ -n $device ]] || fail "the simulated reader printed no device"
    echo "torven-m1-sim serves on $device"
    [[ $device == /dev/pts/* && -c $device ]] || fail "'$device' is not a pseudo-terminal"
    [[ $(readlink "$link") == "$device" ]] || fail "$link does not point to $device"

    exec 3<>"$link"
    exchange S "S$serial"
    exchange V "V$version"
    echo "answers S ($serial) and V ($version) with their frames"
    exec 3>&-

    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    trap - EXIT
    [[ $status -eq 0 ]] || fail "the simulated reader ended with $status after SIGTERM"
    [[ ! -e $link && ! -L $link ]] || fail "the simulated reader left $link behind"
}

cli() {
    local link=/tmp/cli-reader pid out
    torven-m1-sim --link "$link" >/tmp/cli-reader.out 2>/tmp/cli-reader.err &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    for _ in $(seq 200); do
        [[ -L $link ]] && break
        sleep 0.05
    done
    [[ -L $link ]] || fail "the simulated reader did not come up: $(cat /tmp/cli-reader.err)"
    out=$(torven-m1-cli --device "$link" link) || fail "torven-m1-cli link exited $?: $out"
    [[ $out == *"Reader S/N = [ SIM00150 ] ..... OK"* ]] || fail "torven-m1-cli link printed: $out"
    out=$(torven-m1-cli --device "$link" write --sector 32 --block 1 --value 1000) ||
        fail "torven-m1-cli write exited $?: $out"
    out=$(torven-m1-cli --device "$link" --json read --sector 32 --block 1) ||
        fail "torven-m1-cli read exited $?: $out"
    [[ $out == *'"value":1000'* ]] || fail "torven-m1-cli read printed: $out"
    echo "torven-m1-cli linked, wrote 1000 and read it back"
    kill -TERM "$pid"
    wait "$pid" || true
    trap - EXIT
}

leftovers() {
    local package=$1 files=$2 path left=0 status
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
    [[ -z $status || $status == ?n* ]] || fail "$package is still known to dpkg as '$status'"
    while IFS= read -r path; do
        # "/." stands for the root folder itself in every package's list.
        [[ $path != /. ]] || continue
        [[ -e $path || -L $path ]] || continue
        if [[ -d $path && ! -L $path ]] && dpkg-query -S "$path" >/dev/null 2>&1; then
            continue
        fi
        echo "left behind: $path" >&2
        left=1
    done <"$files"
    ((left == 0)) || fail "the purge of $package left files behind"
    echo "none of the $(wc -l <"$files") paths of $package is left"
}

case ${1:-} in
serve) serve ;;
cli) cli ;;
leftovers) leftovers "$2" "$3" ;;
*) fail "usage: in_root.sh serve | cli | leftovers PACKAGE FILES" ;;
esac
