#!/usr/bin/env bash
# Renders a qualification's HTML page (torven-m1-cli qualify --html) as a person sees it: printed to
# PDF by Chromium on A4 and on Letter paper, each PDF page as a PNG (pdftoppm), and the page on a
# screen. The page itself sets no paper size (a printer's own paper is used), so each rendering gets
# a copy with `@page {size: ...}` added.
#
# Usage: render-report.sh [--pdf] PAGE.html OUTDIR [WIDTH,HEIGHT]
# Writes OUTDIR/NAME-a4.pdf, NAME-letter.pdf, NAME-a4-N.png, NAME-letter-N.png (one per page) and
# NAME-screen.png (the page's top in a window of WIDTH,HEIGHT pixels, 1280,1100 unless given), NAME
# being PAGE's name without .html; with --pdf the two PDF files alone.
set -euo pipefail
pictures=1
[[ ${1-} == --pdf ]] && { pictures=0; shift; }
(($# == 2 || $# == 3)) || { sed -n 's/^# Usage: /usage: /p' "$0" >&2; exit 2; }
. "$(dirname "$0")/require.sh"
require chromium chromium pdftoppm poppler-utils

page=$(realpath "$1")
out=$2
screen=${3:-1280,1100}
name=$(basename "$page" .html)
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Chromium with a profile that is new and empty, and no network of its own: without its background
# services, every host name left unresolved (it looks some up all the same), and where the system
# lets it, in a network namespace of its own with no interface up. The page needs none.
isolated=()
if unshare --net true 2>/dev/null; then
    isolated=(unshare --net)
elif unshare --net --map-root-user true 2>/dev/null; then
    isolated=(unshare --net --map-root-user)
fi
browser() {
    local profile
    profile=$(mktemp -d "$work/profile-XXXXXX")
    "${isolated[@]}" chromium --headless --no-sandbox --disable-gpu \
        --disable-background-networking --disable-component-update --disable-sync --no-first-run \
        --host-resolver-rules='MAP * ~NOTFOUND' --user-data-dir="$profile" "$@" \
        >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log" >&2; return 1; }
}

for paper in A4 Letter; do
    lower=${paper,,}
    copy="$work/$name-$lower.html"
    sed "s|</head>|<style>@page{size:$paper}</style>\n</head>|" "$page" >"$copy"
    browser --no-pdf-header-footer --print-to-pdf="$out/$name-$lower.pdf" "file://$copy"
    ((pictures)) || continue
    rm -f "$out/$name-$lower"-*.png
    pdftoppm -png -r 70 "$out/$name-$lower.pdf" "$out/$name-$lower"
done
((pictures)) &&
    browser --hide-scrollbars --window-size="$screen" --screenshot="$out/$name-screen.png" \
        "file://$page"
ls "$out/$name"-*
