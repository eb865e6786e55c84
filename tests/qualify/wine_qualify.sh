#!/usr/bin/env bash
# The Windows programs under Wine: torven-m1-sim.exe --listen with its card in a file, qualified by
# torven-m1-cli.exe qualify through socket:// with the key test; exit 0, a JUnit file that Debian's
# python3-junitparser reads with every rule passed or skipped, and the card image unchanged.
#
# Usage: wine_qualify.sh WINE SIM CLI JUNIT_CHECK
set -euo pipefail
set -m
(($# == 4)) || { sed -n 's/^# Usage: /usage: /p' "$0" >&2; exit 2; }
wine=("$1") sim=$2 cli=$3 check=$4

. "$(dirname "$0")/../support/listening_reader.sh"
start_listening_reader --card "Z:$dir/card.bin"
cp "$dir/card.bin" "$dir/card.before"
printf '3C9E51D7B284\r\n' >"$dir/key"
printf 'FF0780693C9E51D7B284\r\n' >"$dir/tail"

status=0
"${wine[@]}" "$cli" --device "$url" qualify --sector 1 --block 1 --key "@Z:$dir/key" --key-test \
    --trailer-tail "@Z:$dir/tail" --journal-dir "Z:$dir" --junit "Z:$dir/q.xml" --json \
    >"$dir/run.json" 2>"$dir/run.err" || status=$?
tr -d '\r' <"$dir/run.json" >"$dir/record.json"
((status == 0)) || { cat "$dir/run.err" >&2; fail "exit status $status"; }
/usr/bin/python3 "$check" "$dir/q.xml" "$dir/record.json" || fail "the JUnit file"
grep -q '"card":"restored"' "$dir/record.json" || fail "the card is not reported restored"
cmp -s "$dir/card.bin" "$dir/card.before" || fail "the card image changed"
echo "qualified under Wine: $(grep -c ' pass' "$dir/run.err") rules passed, card image unchanged"
