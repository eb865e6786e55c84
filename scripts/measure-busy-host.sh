#!/usr/bin/env bash
# Qualifies READERS paced simulated readers at once (--devices, --key-test) while BUSY loops keep
# the processors busy, ROUNDS times, and prints each round's exit status and how many readers
# failed, had an error (the host was too busy) or a marginal rule: a busy host must give no
# reader a false failure.
#
#   scripts/measure-busy-host.sh [BUILD] [READERS] [BUSY] [ROUNDS]   (defaults: build 8 3 5)
set -euo pipefail
build=${1:-build}
readers=${2:-8}
busy=${3:-3}
rounds=${4:-5}
work=$(mktemp -d /dev/shm/torven-busy-XXXXXX)
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for i in $(seq "$readers"); do
    "$build/torven-m1-sim" --link "$work/r$i" --card "$work/c$i.bin" --pace >/dev/null 2>&1 &
    pids+=($!)
    echo "$work/r$i" >>"$work/devices"
done
for i in $(seq "$readers"); do
    until [[ -e $work/r$i ]]; do sleep 0.1; done
done
echo 3C9E51D7B284 >"$work/key"
echo FF0780693C9E51D7B284 >"$work/tail"
for round in $(seq "$rounds"); do
    loops=()
    for _ in $(seq "$busy"); do
        (while :; do :; done) &
        loops+=($!)
    done
    status=0
    "$build/torven-m1-cli" qualify --devices "$work/devices" --key "@$work/key" --key-test \
        --trailer-tail "@$work/tail" --journal-dir "$work" >"$work/out" 2>"$work/err" || status=$?
    kill "${loops[@]}" 2>/dev/null || true
    wait "${loops[@]}" 2>/dev/null || true
    failed=$(grep -c ': FAIL' "$work/out" || true)
    busyErrors=$(grep -c 'the host was too busy' "$work/err" || true)
    marginal=$(grep -c ' marginal:' "$work/err" || true)
    echo "round $round: exit $status, readers failed $failed of $readers, rules the host was too busy to time $busyErrors, marginal rules $marginal"
    grep ' fail:' "$work/err" | head -3 || true
done
