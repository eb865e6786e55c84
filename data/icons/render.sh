#!/usr/bin/env bash
# Renders the application icon's PNGs and the Windows .ico from torven-m1.svg
# (needs rsvg-convert from librsvg2-bin and ImageMagick's convert). The results are committed.
set -euo pipefail
cd "$(dirname "$0")"
sizes=(16 24 32 48 64 72 128)
pngs=()
for s in "${sizes[@]}"; do
    mkdir -p "hicolor/${s}x${s}/apps"
    out="hicolor/${s}x${s}/apps/torven-m1.png"
    rsvg-convert -w "$s" -h "$s" torven-m1.svg | convert - "PNG32:$out"
    pngs+=("$out")
done
convert "${pngs[@]}" torven-m1.ico
