#!/usr/bin/env bash
# Makes the project's installable packages in dist/, each from a release build of its own.
#
#   scripts/package.sh [deb|windows|all]     (default: all)
#
#   deb      dist/torven-m1_<version>_amd64.deb, for Debian 12: built in build-package with
#            Debian's build flags, made by CPack's DEB generator
#   windows  dist/torven-m1-<version>-win64.exe, the Windows installer: built in build-package-win
#            with mingw-w64, made by CPack's NSIS generator
#   all      every package above that can be made
#
# The version is the one of the project() line of CMakeLists.txt. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist
jobs=$(nproc)

. "$root/scripts/require.sh"

package_deb() {
    require cmake cmake \
        cpack cmake \
        ninja ninja-build \
        dpkg-buildflags dpkg-dev \
        dpkg-shlibdeps dpkg-dev \
        gzip gzip \
        strip binutils
    local build=$root/build-package

    # The flags Debian builds its packages with, all hardening features on. As debhelper does for
    # CMake: build type None (no flags of CMake's own) and the preprocessor flags with the
    # compiler's, since CMake reads no CPPFLAGS. dpkg-buildflags maps the source folder to "." in
    # the debug information, so it runs from there.
    flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
    local cxxflags ldflags
    cxxflags="$(flags CXXFLAGS) $(flags CPPFLAGS)"
    ldflags=$(flags LDFLAGS)

    echo "package.sh: building in $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DTORVEN_BUILD_TESTS=OFF -DTORVEN_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$jobs"

    # Directories in the package are made by the install step: 0755 whatever the caller's umask.
    rm -rf "$build/cpack"
    (umask 022 && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/cpack")
    local debs=("$build"/cpack/*.deb)
    ((${#debs[@]} == 1)) || { echo "package.sh: CPack made ${#debs[@]} .deb files, not one" >&2; exit 1; }
    mkdir -p "$dist"
    cp "${debs[0]}" "$dist/"
    echo "package.sh: made dist/$(basename "${debs[0]}")"
}

package_windows() {
    require cmake cmake \
        cpack cmake \
        ninja ninja-build \
        x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix \
        x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64 \
        python3 python3 \
        makensis nsis
    local build=$root/build-package-win

    # The mingw-w64 cross build of the programs, statically linked, without tests.
    "$root/scripts/windows-prefix.sh" "$build/deps"
    echo "package.sh: building in $build"
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-posix.cmake" \
        -DTORVEN_WIN_PREFIX="$build/deps" -DCMAKE_BUILD_TYPE=Release \
        -DTORVEN_BUILD_TESTS=OFF -DTORVEN_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$jobs"

    rm -rf "$build/cpack"
    cpack --config "$build/CPackConfig.cmake" -G NSIS -B "$build/cpack"
    local installers=("$build"/cpack/*.exe)
    ((${#installers[@]} == 1)) ||
        { echo "package.sh: CPack made ${#installers[@]} installers, not one" >&2; exit 1; }
    mkdir -p "$dist"
    cp "${installers[0]}" "$dist/"
    echo "package.sh: made dist/$(basename "${installers[0]}")"
}

what=${1:-all}
case $what in
deb | windows) "package_$what" ;;
all)
    package_deb
    package_windows
    ;;
*)
    echo "usage: scripts/package.sh [deb|windows|all]" >&2
    exit 2
    ;;
esac
