#!/usr/bin/env bash
# Installs what is missing, builds, and runs the simulated reader.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec ./build/torven-m1-sim "$@"
