#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window with a simulated reader as COM1 through
# the build's torven-m1-try (the launcher the package installs): the reader and the settings of
# the run live in a temporary folder; your own settings are never touched. The simulated reader
# stops when the window closes.
# Arguments go to the simulated reader (for example: ./run.sh --fault silence).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
build=${TORVEN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what it runs: the window and the simulated reader (the launcher is written at configure
# time); ./test.sh builds everything.
cmake --build "$build" -j "$(nproc)" --target torven-m1 torven-m1-sim

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display found (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the window under Xvfb (xvfb-run), where it cannot be seen"
    exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$build/torven-m1-try" "$@"
fi
exec "$build/torven-m1-try" "$@"
