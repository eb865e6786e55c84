#!/usr/bin/env bash
# Qualifies a rack of 32 paced simulated readers behind one Debian ser2net on loopback and makes
# the README's three pictures of its report: the overview on the screen, the failed reader's page
# and its findings page printed on A4. Reader 13 sends a stray frame 20 ms after each answer
# (--fault trailing=20000), so time-quiet fails; reader 21's connection holds each answer back
# 200 ms (ser2net's chardelay-min), so time-first-byte passes with less margin than the tool
# wants (marginal); the other 30 are clean. Each reader has its own card file and serial number
# (TV004101 ...). The key test writes a test key A into sector 1's trailer and back.
#
# Usage: rack-report.sh BUILD_DIR OUT_DIR
# BUILD_DIR holds torven-m1-cli and torven-m1-sim. Writes OUT_DIR/rack.html, rack.json (the run's
# record), rack.err (the rules' lines), the renderings of scripts/render-report.sh, and, when every
# verdict is the one expected, the three pictures into data/screenshots: qualify-rack-overview.png,
# qualify-rack-printed.png and qualify-rack-printed-findings.png (A4 pages at 96 dpi). Everything
# stays on 127.0.0.1; no host name is looked up. Every process it starts is stopped on exit.
set -euo pipefail
(($# == 2)) || { sed -n 's/^# Usage: /usage: /p' "$0" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/require.sh"
require python3 python3 pdftotext poppler-utils pdftoppm poppler-utils
ser2net=/usr/sbin/ser2net
[[ -x $ser2net ]] || {
    echo "$(basename "$0"): $ser2net is missing: install the Debian package ser2net (scripts/deps.sh installs it)" >&2
    exit 1
}

build=$(realpath "$1")
sim=$build/torven-m1-sim
cli=$build/torven-m1-cli
for program in "$sim" "$cli"; do
    [[ -x $program ]] || { echo "$(basename "$0"): no $program" >&2; exit 2; }
done
mkdir -p "$2"
out=$(realpath "$2")
shots=$here/../data/screenshots

readers=32
failing=13                   # the reader with the stray frame
late=21                      # the reader behind the connection that holds answers back
key=3C9E51D7B284
trailer_tail=FF078069$key    # access bytes FF0780, general-purpose byte 69, key B

# The temporary folder holds the readers' links and card files, the server's configuration and
# log, the key files and the journals; it is also HOME, so that no user's settings are read or
# written.
work=$(mktemp -d)
cli_pid=
server_pid=
sim_pids=()
stop() {
    # The command line first (on SIGTERM it restores the cards it holds, through the readers),
    # then the server, then the readers.
    [[ -z $cli_pid ]] || { kill "$cli_pid" 2>/dev/null || true; wait "$cli_pid" 2>/dev/null || true; }
    [[ -z $server_pid ]] || { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
    ((${#sim_pids[@]} == 0)) || kill "${sim_pids[@]}" 2>/dev/null || true
    for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export HOME=$work XDG_CONFIG_HOME=$work/config
fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

start=$(date +%s.%N)

# The readers, each on a pseudo-terminal reached through a link in the folder.
for i in $(seq "$readers"); do
    fault=()
    ((i != failing)) || fault=(--fault trailing=20000)
    "$sim" --link "$work/reader$i" --card "$work/card$i.bin" --serial "$(printf 'TV0041%02d' "$i")" \
        --pace "${fault[@]}" >"$work/sim$i.out" 2>"$work/sim$i.err" &
    sim_pids+=($!)
done
for i in $(seq "$readers"); do
    for _ in $(seq 100); do
        [[ -e $work/reader$i ]] && break
        kill -0 "${sim_pids[i - 1]}" 2>/dev/null || fail "reader $i ended at its start: $(cat "$work/sim$i.err")"
        sleep 0.1
    done
    [[ -e $work/reader$i ]] || fail "reader $i has no pseudo-terminal after 10 s"
done

# Free TCP ports on 127.0.0.1: all bound at once to port 0 (so that they differ), then let go for
# the server to take.
mapfile -t ports < <(python3 - "$readers" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    held.append(s)
for s in held:
    print(s.getsockname()[1])
PY
)

# One connection per reader: telnet with RFC 2217 on 127.0.0.1, the reader's line at 115200 baud,
# no mDNS announcement. A clean connection passes each answer on as it comes (chardelay off);
# reader 21's waits 200 ms after the last byte it received before it sends (chardelay-min and
# -max both 200000 µs; two characters' time at 115200 baud, chardelay-scale's 20 tenths, is far
# below that).
{
    printf '%%YAML 1.1\n---\n'
    for i in $(seq "$readers"); do
        printf 'connection: &reader%d\n' "$i"
        printf '  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n' "${ports[i - 1]}"
        printf '  connector: serialdev,%s,115200n81,local\n' "$work/reader$i"
        printf '  options:\n    mdns: false\n'
        if ((i == late)); then
            printf '    chardelay: true\n    chardelay-min: 200000\n    chardelay-max: 200000\n'
        else
            printf '    chardelay: false\n'
        fi
    done
} >"$work/ser2net.yaml"
"$ser2net" -n -d -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
server_pid=$!

# Whether something listens on 127.0.0.1:PORT, read from /proc (asking opens no connection, which
# the server would take for a client).
listens() {
    local wanted
    wanted=$(printf '0100007F:%04X' "$1")
    awk -v wanted="$wanted" 'NR > 1 && $2 == wanted && $4 == "0A" { found = 1 } END { exit !found }' \
        /proc/net/tcp
}
for port in "${ports[@]}"; do
    for _ in $(seq 100); do
        listens "$port" && break
        kill -0 "$server_pid" 2>/dev/null || fail "ser2net ended at its start: $(cat "$work/ser2net.log")"
        sleep 0.05
    done
    listens "$port" || fail "ser2net does not listen on 127.0.0.1:$port after 5 s: $(cat "$work/ser2net.log")"
done

for i in $(seq "$readers"); do echo "rfc2217://127.0.0.1:${ports[i - 1]}"; done >"$work/devices"
echo "$key" >"$work/key"
echo "$trailer_tail" >"$work/tail"
mkdir "$work/journals"

# The qualification: exit status 1 is the failed reader's.
status=0
"$cli" --json qualify --devices "$work/devices" --sector 1 --block 1 --key "@$work/key" --key-test \
    --trailer-tail "@$work/tail" --journal-dir "$work/journals" --html "$out/rack.html" \
    >"$out/rack.json" 2>"$out/rack.err" &
cli_pid=$!
wait "$cli_pid" || status=$?
cli_pid=
qualified=$(date +%s.%N)
((status == 0 || status == 1)) || { tail -n 20 "$out/rack.err" >&2; fail "qualify exited $status"; }

# Every verdict as the pictures show it: reader 13 fails time-quiet alone, reader 21 passes with
# time-first-byte marginal, the others pass; no rule had an error (a host too busy to time an
# answer) and every card was restored and checked.
python3 - "$out/rack.json" "$failing" "$late" "$readers" <<'PY'
import json, sys
path, failing, late, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
record = [json.loads(line) for line in open(path) if line.startswith("{")][-1]
problems = []
readers = record["readers"]
if len(readers) != count:
    problems.append(f"{len(readers)} readers in the record")
for n, reader in enumerate(readers, 1):
    by = lambda outcome: [r["id"] for r in reader["rules"] if r["outcome"] == outcome]
    want_fail = ["time-quiet"] if n == failing else []
    want_marginal = ["time-first-byte"] if n == late else []
    got = (by("fail"), by("marginal"), by("error"), reader["card"])
    if got != (want_fail, want_marginal, [], "restored"):
        problems.append(f"reader {n} ({reader['serial']}): failed {got[0]}, marginal {got[1]}, "
                        f"errors {got[2]}, card {got[3]}")
print(f"{record['headline']}, exit {record['exit']}")
for p in problems:
    print("unexpected:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

"$here/render-report.sh" "$out/rack.html" "$out" >/dev/null

# The pages of the A4 PDF (pdftotext separates them with form feeds): the failed reader's first
# page, and the first page from there on with the findings.
page_of() {
    pdftotext -layout "$out/rack-a4.pdf" - |
        awk -v RS='\f' -v from="$1" -v text="$2" \
            '!found && NR >= from && index($0, text) { found = NR } END { if (found) print found }'
}
reader_page=$(page_of 1 "$failing. Reader $(printf 'TV0041%02d' "$failing") on")
[[ -n $reader_page ]] || fail "no page of rack-a4.pdf starts reader $failing"
findings_page=$(page_of "$reader_page" "Failed and marginal rules: what to check")
[[ -n $findings_page ]] || fail "no findings page after page $reader_page of rack-a4.pdf"
# The two pages again from the PDF at 96 dpi (render-report.sh's pages are at 70 dpi), the size of
# an A4 page on a screen.
for pair in "$reader_page:qualify-rack-printed" "$findings_page:qualify-rack-printed-findings"; do
    pdftoppm -png -r 96 -f "${pair%%:*}" -l "${pair%%:*}" -singlefile "$out/rack-a4.pdf" \
        "$out/${pair#*:}"
done
cp "$out/rack-screen.png" "$out/qualify-rack-overview.png"
cp "$out"/qualify-rack-{overview,printed,printed-findings}.png "$shots/"

awk -v start="$start" -v qualified="$qualified" -v now="$(date +%s.%N)" \
    -v pages="$reader_page and $findings_page" -v shots="$(realpath "$shots")" 'BEGIN {
        printf "qualified in %.1f s, rendered in %.1f s; A4 pages %s; pictures in %s\n",
            qualified - start, now - qualified, pages, shots }'
