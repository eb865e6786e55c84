#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native suite, the Debian package
# (made, checked, and installed into a new Debian 12 root), the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the bounded fuzz runs, and the Windows build (core, registry
# store, command line, Win32 window) under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
stage() { printf '\n== %s\n' "$*"; }

stage "native build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "Debian package (lintian, desktop entry, metainfo; installed, run and purged in a new Debian 12 root)"
package_start=$SECONDS
tests/package/check.sh
echo "package stage: $((SECONDS - package_start)) s"

stage "sanitized build and tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVEN_SANITIZE=ON \
    -DTORVEN_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage "fuzzing (${FUZZ_SECONDS:-30} s per target)"
./scripts/fuzz.sh

stage "Windows build under Wine"
TORVEN_SIM=build/torven-m1-sim ./scripts/test-windows.sh
