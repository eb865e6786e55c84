#!/usr/bin/env bash
# Installs every Debian package that the build, the window and the tests need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libasound2-dev alsa-utils sox librsvg2-bin
    xvfb xauth x11-utils xdotool fonts-dejavu-core fonts-liberation2
    libcli11-dev nlohmann-json3-dev
    clang libclang-rt-14-dev
    ser2net
    mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine
    python3 fonts-wine
    # the qualification's JUnit XML read as a CI server reads it, checked against Jenkins' xunit
    # schema, and its page printed by Chromium and read back (tests/qualify, scripts/render-report.sh)
    python3-junitparser libxml2-utils chromium poppler-utils
    # the window's accessibility tree read from outside, as a screen reader does (tests/app)
    at-spi2-core dbus-daemon python3-pyatspi
    # the journal's writes and flushes traced before the change they guard (tests/qualify)
    strace
    # Debian package: scripts/package.sh and tests/package/check.sh
    dpkg-dev lintian desktop-file-utils appstream mmdebstrap mount
    # Windows installer: scripts/package.sh windows
    nsis
    # Two builds of the packages compared: tests/package/reproducible.sh
    diffoscope-minimal faketime locales
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    [[ "$status" == ii* ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "deps.sh: missing packages: ${missing[*]}" >&2
    echo "deps.sh: run as root (or: sudo $0) to install them" >&2
    exit 1
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
