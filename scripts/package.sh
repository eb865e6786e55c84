#!/usr/bin/env bash
# Makes the project's installable packages in dist/, each from a release build of its own, the
# source archive they are built from, and dist/SHA256SUMS.
#
#   scripts/package.sh [deb|windows|source|all]     (default: all)
#
#   deb      dist/torven-m1_<version>_amd64.deb, for Debian 12: built in build-package with
#            Debian's build flags, made by CPack's DEB generator
#   windows  dist/torven-m1-<version>-win64.exe, the Windows installer: built in build-package-win
#            with mingw-w64, made by CPack's NSIS generator
#   source   dist/torven-m1-<version>.tar.gz alone
#   all      every package above that can be made
#
# Every run also writes the source archive (git archive of the commit checked out, from a git
# checkout) and dist/SHA256SUMS, the SHA-256 of every file in dist/ (`cd dist && sha256sum -c
# SHA256SUMS`). A package replaces the one of its kind in dist/.
#
# The packages are reproducible: the same commit gives the same bytes, whatever the folder, the
# time, the umask, the time zone or the locale of the build (tests/package/reproducible.sh checks
# it). Every time written into them is SOURCE_DATE_EPOCH: the time of the commit checked out, in a
# folder unpacked from the source archive the one that packaging/source-commit names, unless the
# caller sets it. The version is the one of the project() line of CMakeLists.txt. A CMake warning
# while configuring or packaging fails the run. Exits non-zero on any failure.
set -euo pipefail
shopt -s nullglob
root=$(cd "$(dirname "$0")/.." && pwd -P)
dist=$root/dist
jobs=$(nproc)
package=torven-m1

. "$root/scripts/require.sh"

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

# A git checkout of its own (not a folder unpacked inside another checkout).
in_git() { [[ $(git -C "$root" rev-parse --show-toplevel 2>/dev/null) == "$root" ]]; }

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    if in_git; then
        SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    else
        read -r _ SOURCE_DATE_EPOCH _ <"$root/packaging/source-commit" || true
    fi
fi
[[ ${SOURCE_DATE_EPOCH:-} =~ ^[0-9]+$ ]] ||
    fail "no time for the packages: not a git checkout, and packaging/source-commit holds no commit (set SOURCE_DATE_EPOCH to the commit's time)"
export SOURCE_DATE_EPOCH
echo "package.sh: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'))"
if in_git && [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
    echo "package.sh: warning: uncommitted changes: the packages are not built from commit $(git -C "$root" rev-parse --short HEAD) alone" >&2
fi

# CMake's output of a step, shown; a warning in it (a text CPack misreads, a deprecated setting)
# fails the run.
no_cmake_warning() {
    local log=$1
    cat "$log"
    if grep -q -E '^CMake (Deprecation )?Warning' "$log"; then
        fail "CMake warned (above): $(grep -c -E '^CMake (Deprecation )?Warning' "$log") warning(s)"
    fi
}

# configure BUILD ARGUMENTS...: CMake's configure step for the build folder BUILD.
configure() {
    local build=$1 status=0
    shift
    mkdir -p "$build"
    cmake -S "$root" -B "$build" -G Ninja "$@" >"$build/configure.log" 2>&1 || status=$?
    ((status == 0)) || { cat "$build/configure.log"; fail "configuring $build failed"; }
    grep -v -E '^-- ' "$build/configure.log" >"$build/configure-messages.log" || true
    no_cmake_warning "$build/configure-messages.log"
}

# make_package BUILD GENERATOR PATTERN: CPack's package of BUILD into dist/, in place of the one
# matching PATTERN there. Directories made by the install step are 0755 whatever the caller's
# umask.
make_package() {
    local build=$1 generator=$2 pattern=$3 status=0
    rm -rf "$build/cpack"
    (umask 022 && cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$build/cpack") \
        >"$build/cpack.log" 2>&1 || status=$?
    no_cmake_warning "$build/cpack.log"
    ((status == 0)) || fail "CPack failed"
    local made=("$build"/cpack/$pattern)
    ((${#made[@]} == 1)) && [[ -f ${made[0]} ]] ||
        fail "CPack made ${#made[@]} files $pattern, not one"
    mkdir -p "$dist"
    rm -f "$dist"/$pattern
    cp "${made[0]}" "$dist/"
    echo "package.sh: made dist/$(basename "${made[0]}")"
}

package_deb() {
    require cmake cmake \
        cpack cmake \
        ninja ninja-build \
        dpkg-buildflags dpkg-dev \
        dpkg-shlibdeps dpkg-dev \
        strip binutils
    local build=$root/build-package

    # The flags Debian builds its packages with, all hardening features on. As debhelper does for
    # CMake: build type None (no flags of CMake's own) and the preprocessor flags with the
    # compiler's, since CMake reads no CPPFLAGS. dpkg-buildflags maps the source folder to "." in
    # the debug information and in __FILE__ (-ffile-prefix-map), so it runs from there.
    flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
    local cxxflags ldflags
    cxxflags="$(flags CXXFLAGS) $(flags CPPFLAGS)"
    ldflags=$(flags LDFLAGS)

    echo "package.sh: building in $build"
    configure "$build" -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DTORVEN_BUILD_TESTS=OFF -DTORVEN_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs"
    make_package "$build" DEB "${package}_*_amd64.deb"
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

    # The mingw-w64 cross build of the programs, statically linked, without tests. The source
    # folder is "." in whatever the compiler writes of a path, and the linker writes no time into
    # the programs' headers; strip, when CPack installs them, writes SOURCE_DATE_EPOCH's there
    # (as Debian's binutils do for every PE time they write).
    "$root/scripts/windows-prefix.sh" "$build/deps"
    echo "package.sh: building in $build"
    configure "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-posix.cmake" \
        -DTORVEN_WIN_PREFIX="$build/deps" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=." \
        -DCMAKE_EXE_LINKER_FLAGS_RELEASE="-Wl,--no-insert-timestamp" \
        -DTORVEN_BUILD_TESTS=OFF -DTORVEN_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs"
    make_package "$build" NSIS "${package}-*-win64.exe"
}

# The source archive of the commit checked out: git archive's tar (the same bytes for a commit;
# umask and line ends pinned against the user's git settings), compressed without a name or a time.
package_source() {
    if ! in_git; then
        echo "package.sh: $root is not a git checkout: no source archive"
        return
    fi
    local version archive
    version=$(git -C "$root" show HEAD:CMakeLists.txt |
        sed -n 's/^project([a-z0-9_]* VERSION \([0-9.]*\).*/\1/p')
    [[ -n $version ]] || fail "no version in the project() line of CMakeLists.txt"
    archive=$dist/$package-$version.tar.gz
    mkdir -p "$dist"
    rm -f "$dist/$package"-*.tar.gz
    git -C "$root" -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf \
        archive --format=tar --prefix="$package-$version/" HEAD | gzip -9n >"$archive"
    echo "package.sh: made dist/$(basename "$archive") (commit $(git -C "$root" rev-parse --short HEAD))"
}

# dist/SHA256SUMS: every other file in dist/, by name.
write_sums() {
    local sums
    [[ -d $dist ]] || fail "nothing in dist/ to sum"
    sums=$(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' |
        LC_ALL=C sort | xargs -r -d '\n' sha256sum --)
    [[ -n $sums ]] || fail "nothing in dist/ to sum"
    printf '%s\n' "$sums" >"$dist/SHA256SUMS"
    echo "package.sh: dist/SHA256SUMS:"
    cat "$dist/SHA256SUMS"
}

what=${1:-all}
case $what in
deb | windows) "package_$what" ;;
source) ;;
all)
    package_deb
    package_windows
    ;;
*)
    echo "usage: scripts/package.sh [deb|windows|source|all]" >&2
    exit 2
    ;;
esac
package_source
write_sums
