#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and
# runs each for a bounded time, starting from the seed corpus in fuzz/corpus. Fails on a finding.
#   scripts/fuzz.sh            30 s per target (what ./test.sh runs)
#   FUZZ_SECONDS=600 scripts/fuzz.sh   longer runs
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTORVEN_FUZZ=ON -DTORVEN_BUILD_APP=OFF -DTORVEN_BUILD_TESTS=OFF -DTORVEN_BUILD_BENCH=OFF \
    -DTORVEN_SANITIZE=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for exe in "$build"/fuzz/fuzz_*; do
    name=$(basename "$exe")
    target=${name#fuzz_}
    work=$(mktemp -d)
    cp -r "fuzz/corpus/$target/." "$work/" 2>/dev/null || true
    log="$build/$name.log"
    if "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/$name-" \
        "$work" >"$log" 2>&1; then
        execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
        rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
        echo "fuzz $target: ok, $execs executions, $rate exec/s in ${seconds}s"
    else
        echo "fuzz $target: FINDING (log: $log)"
        tail -n 40 "$log"
        status=1
    fi
    rm -rf "$work"
done
exit $status
