#!/usr/bin/env bash
# Puts the header-only libraries that the Windows cross build uses (CLI11, nlohmann-json), with
# their CMake files, into the cross build's own prefix, copied afresh from Debian's packages so
# that an updated package is taken.
#   scripts/windows-prefix.sh PREFIX
set -euo pipefail
prefix=${1:?usage: windows-prefix.sh PREFIX}
for entry in CLI:CLI11:libcli11-dev nlohmann:nlohmann_json:nlohmann-json3-dev; do
    IFS=: read -r headers config package <<<"$entry"
    if [[ ! -d /usr/include/$headers || ! -d /usr/share/cmake/$config ]]; then
        echo "windows-prefix.sh: /usr/include/$headers is missing: install the Debian package $package (scripts/deps.sh installs it)" >&2
        exit 1
    fi
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    rm -rf "${prefix:?}/include/$headers" "${prefix:?}/share/cmake/$config"
    cp -r "/usr/include/$headers" "$prefix/include/"
    cp -r "/usr/share/cmake/$config" "$prefix/share/cmake/"
done
