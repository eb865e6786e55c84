# Sourced by the scripts that drive the simulated reader on the network: gives them a temporary
# folder $dir, which is also their HOME (so no user's settings are read or written), removed on
# exit together with the reader; fail, which ends the script with a message and what the reader
# wrote on stderr; and
#
#   start_listening_reader [OPTION...]
#
# which starts "${wine[@]}" "$sim" --listen 127.0.0.1:0 OPTION... in the background, its output in
# $dir/sim.out and $dir/sim.err, waits up to 30 s for the URL it prints as its first line, and
# sets pid and url (socket://127.0.0.1:PORT). Needs sim and the array wine (empty for a native
# reader) when it is called.
dir=$(mktemp -d)
export HOME=$dir XDG_CONFIG_HOME=$dir/config
pid=
trap '[[ -z $pid ]] || kill -9 "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT

fail() {
    echo "FAILED: $*" >&2
    [[ ! -s $dir/sim.err ]] || { echo "the reader said:" >&2; cat "$dir/sim.err" >&2; }
    exit 1
}

start_listening_reader() {
    : >"$dir/sim.out"
    "${wine[@]}" "$sim" --listen 127.0.0.1:0 "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
    pid=$!
    for _ in $(seq 300); do
        (($(wc -l <"$dir/sim.out") >= 1)) && break
        kill -0 "$pid" 2>/dev/null || fail "the reader ended before it printed its URL"
        sleep 0.1
    done
    url=$(head -n1 "$dir/sim.out" | tr -d '\r')
    [[ $url =~ ^socket://127\.0\.0\.1:[1-9][0-9]*$ ]] || fail "the first line is \"$url\""
}
