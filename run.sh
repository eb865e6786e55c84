#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated reader and opens the window with COM1
# pointing at it. The settings live in a temporary configuration folder for this run only; your
# own settings are never touched. The simulated reader stops when the window closes.
# Arguments go to the simulated reader (for example: ./run.sh --fault silence).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
build=${TORVEN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/torven-m1-run.XXXXXX")
sim_pid=""
cleanup() {
    if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The reader keeps a link to its pseudo-terminal at a fixed path for this run, and its card in
# a file, so the card survives until the window closes.
link="$work/reader"
"$build/torven-m1-sim" --link "$link" --card "$work/card.bin" "$@" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do
    [[ -e "$link" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "run.sh: the simulated reader did not start" >&2; exit 1; }
    sleep 0.05
done
[[ -e "$link" ]] || { echo "run.sh: the simulated reader did not start" >&2; exit 1; }
echo "run.sh: simulated reader on $(head -n1 "$work/sim.out") (COM1 -> $link)"

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/MALDO"
chmod 700 "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME/MALDO"
printf '[General]\nScanCommNo=1\n\n[Ports]\nCOM1=%s\n' "$link" >"$XDG_CONFIG_HOME/MALDO/TORVEN_Test.conf"
chmod 600 "$XDG_CONFIG_HOME/MALDO/TORVEN_Test.conf"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display found (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the window under Xvfb (xvfb-run), where it cannot be seen"
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$build/torven-m1" || true
else
    "$build/torven-m1" || true
fi
