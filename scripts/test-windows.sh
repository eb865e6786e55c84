#!/usr/bin/env bash
# The Windows stage of the tests: cross-builds the core, the Windows port, the registry store, the
# command line (torven-m1-cli.exe), the Win32 window (torven-m1.exe) and their tests with
# mingw-w64, and runs the tests under Wine against simulated readers, the window's on a display of
# its own (Xvfb); then makes the Windows installer (scripts/package.sh windows), installs it
# silently under Wine, runs what it installed and uninstalls it silently.
#
# Everything lives in build-win: the cross build, GoogleTest built for Windows, and the Wine
# prefixes (build-win/wine, build-win/wine-window for the window, build-win/wine-install for the
# installer, made anew each time), so the user's own Wine set-up is never touched. The simulated
# reader and form_reference are native programs, built (or brought up to date) in the native build
# that TORVEN_SIM's simulated reader is in, or else in build-win-native. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-win
native=$root/build-win-native
toolchain=$root/cmake/mingw-w64-x86_64-posix.cmake
deps=$build/deps
jobs=$(nproc)

# Every program the stage calls, with the Debian package that brings it: a missing one stops the
# stage before anything is built.
. "$root/scripts/require.sh"
require cmake cmake ninja ninja-build \
    x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix \
    x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix \
    x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64 \
    python3 python3 \
    /usr/lib/wine/wine64 wine64 wineserver wine wineboot wine \
    xvfb-run xvfb Xvfb xvfb xauth xauth xwininfo x11-utils ser2net ser2net
require g++ g++

# The readers and the wineservers are stopped however this script ends.
stop_wine() {
    local prefix
    for prefix in "$build/wine" "$build/wine-window"; do
        "$root/tests/windows/harness.sh" stop "$prefix" >/dev/null 2>&1 || true
    done
}
trap stop_wine EXIT

# The native programs the stage needs: the simulated reader, and form_reference, which writes the
# main window's form as Qt reads it from frm_main.ui for the Win32 window's test to compare the
# window with. Both come from the native build that TORVEN_SIM is in, or from one made here.
if [[ -n ${TORVEN_SIM:-} ]]; then
    sim=$(realpath "$TORVEN_SIM")
    native=$(dirname "$sim")
else
    cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTORVEN_BUILD_BENCH=OFF >/dev/null
    sim=$native/torven-m1-sim
fi
echo "== native simulated reader and form reference"
cmake --build "$native" -j "$jobs" --target torven-m1-sim form_reference
form_reference=$native/form_reference
mkdir -p "$build"
QT_QPA_PLATFORM=offscreen "$form_reference" "$build/frm_main_reference.json"

if [[ ! -e $deps/lib/cmake/GTest/GTestConfig.cmake ]]; then
    echo "== GoogleTest for Windows"
    cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
    cmake --build "$build/googletest" -j "$jobs" --target install >/dev/null
fi

"$root/scripts/windows-prefix.sh" "$deps"

echo "== Windows cross build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTORVEN_WIN_PREFIX="$deps" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEN_BUILD_GUI=ON -DTORVEN_BUILD_BENCH=OFF \
    -DTORVEN_SIM_EXECUTABLE="$sim" -DTORVEN_FORM_REFERENCE="$build/frm_main_reference.json" >/dev/null
cmake --build "$build" -j "$jobs" --target torven_core torven-m1-cli windows_tests

echo "== Windows tests under Wine"
ctest --test-dir "$build" -L windows --no-tests=error --output-on-failure -j "$jobs"

echo "== Windows installer: made, installed silently under Wine, run, uninstalled"
"$root/scripts/package.sh" windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build-package-win/CMakeCache.txt")
"$root/tests/windows/installer.sh" "$root/dist/torven-m1-$version-win64.exe" "$version" \
    "$build/wine-install" "$build/tests/windows/windows_start_menu_test.exe"
