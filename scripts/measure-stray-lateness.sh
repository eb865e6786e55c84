#!/usr/bin/env bash
# Measures how late a stray frame that trails each answer reaches the tool, on each transport: a
# paced simulated reader with the fault trailing=DELAY on a pseudo-terminal, behind Debian's
# ser2net (rfc2217:// and socket://, chardelay off as the README configures it) and on its own TCP
# listener (torven-m1-bench strays, which explains its figures). It runs once on the machine as it
# is and once under load: four busy loops (yes >/dev/null) and a compile over and over. The
# network port's quiet line (kNetworkQuietTime in src/serial/port.h) must stay above the quiet
# that a stray sent on time can leave behind an answer, under load too.
#   scripts/measure-stray-lateness.sh [BUILD] [EXCHANGES] [DELAY_US]   (build, 1000, 800)
# Needs torven-m1-bench built in BUILD and ser2net installed (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exchanges=${2:-1000}
delay=${3:-800}
bench=$build/torven-m1-bench
[[ -x $bench ]] || {
    echo "no $bench: cmake --build $build --target torven-m1-bench" >&2
    exit 2
}

load=()
stop_load() {
    ((${#load[@]} == 0)) || kill "${load[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    load=()
}
trap stop_load EXIT

echo "== as the machine is (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
"$bench" strays "$exchanges" "$delay"

for _ in 1 2 3 4; do
    yes >/dev/null &
    load+=($!)
done
(
    while :; do
        "${CXX:-c++}" -std=c++20 -O2 -Isrc -Itests -c tests/serial/link_test.cpp -o /dev/null
    done
) &
load+=($!)
sleep 5
echo "== under load: 4 x yes >/dev/null and a compile in a loop (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
"$bench" strays "$exchanges" "$delay"
echo "(load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
