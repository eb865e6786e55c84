#!/usr/bin/env bash
# Checks that the packages are reproducible: built twice from the same source, the Debian package
# and the Windows installer come out byte for byte the same.
#
#  - the first build is scripts/package.sh in the source tree as the caller has it (its folder,
#    umask, time zone, locale, clock);
#  - the second builds the same files (the commit checked out, with the uncommitted changes of its
#    tracked files) unpacked from a source archive, as someone who checks a release does, with
#    everything else changed: a folder of another name and length, another umask, the clock 398
#    days on (faketime), another time zone and a French locale (another sort order);
#  - each package of the second build must equal the first's; where one differs, diffoscope names
#    what differs (for the installer also among the files it was made of) and the check fails.
#
#   tests/package/reproducible.sh [deb|windows|all]     (default: all)
#
# KEEP_BUILD=1 keeps the second build's folder. Exits non-zero when a package differs or a build
# fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd -P)
name=reproducible.sh
fail() {
    echo "$name: FAILED: $*" >&2
    exit 1
}
step() { printf -- '-- %s\n' "$*"; }
. "$source_dir/scripts/require.sh"
require git git diffoscope diffoscope-minimal faketime faketime localedef libc-bin

case ${1:-all} in
deb | windows) kinds=("$1") ;;
all) kinds=(deb windows) ;;
*)
    echo "usage: tests/package/reproducible.sh [deb|windows|all]" >&2
    exit 2
    ;;
esac
start=$SECONDS
# Each kind's file in dist/, and the folder CPack made it of (for the installer, whose files
# diffoscope does not unpack).
declare -A file_pattern=([deb]='torven-m1_*_amd64.deb' [windows]='torven-m1-*-win64.exe')
declare -A made_of=([deb]='' [windows]='build-package-win/cpack/_CPack_Packages/win64/NSIS/torven-m1-*-win64')

work=$(mktemp -d "${TMPDIR:-/var/tmp}/torven-m1-reproducible.XXXXXX")
cleanup() {
    local status=$?
    if [[ -n ${KEEP_BUILD:-} ]]; then
        echo "$name: the second build is kept in $work"
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# only PATTERN IN: the one file or folder PATTERN names in the folder IN.
only() {
    local found
    found=$(cd "$2" && compgen -G "$1") || fail "nothing matches $2/$1"
    [[ $found != *$'\n'* ]] || fail "more than one $2/$1: $found"
    echo "$2/$found"
}

for kind in "${kinds[@]}"; do
    step "first build ($kind): in $source_dir, umask $(umask), TZ=${TZ:-}, LC_ALL=${LC_ALL:-}, LANG=${LANG:-}"
    "$source_dir/scripts/package.sh" "$kind"
done

# The files of the first build as one commit: git stash create keeps the uncommitted changes of
# tracked files (and makes the commit checked out when there are none), dated as that commit so
# that the archive's packaging/source-commit carries its time.
head_date=$(git -C "$source_dir" log -1 --format=%cI)
commit=$(cd "$source_dir" && GIT_AUTHOR_NAME=reproducible GIT_AUTHOR_EMAIL=reproducible@localhost \
    GIT_COMMITTER_NAME=reproducible GIT_COMMITTER_EMAIL=reproducible@localhost \
    GIT_AUTHOR_DATE=$head_date GIT_COMMITTER_DATE=$head_date git stash create)
commit=${commit:-$(git -C "$source_dir" rev-parse HEAD)}
second=$work/a-second-folder-of-another-length/torven-m1-source
mkdir -p "$second"
git -C "$source_dir" archive --format=tar "$commit" | tar -x -C "$second"
# A French locale of its own, made from glibc's locale sources (Debian's locales): another
# collation than the C locale's, another language, decimal commas.
[[ -f /usr/share/i18n/locales/fr_FR ]] ||
    fail "/usr/share/i18n/locales/fr_FR is missing: install the Debian package locales (scripts/deps.sh installs it)"
mkdir "$work/locale"
localedef -i fr_FR -f UTF-8 "$work/locale/fr_FR.UTF-8" || fail "localedef fr_FR.UTF-8"
if [[ $(umask) == 0077 ]]; then second_umask=0022; else second_umask=0077; fi
# UTC+14, where the first build's time zone is rarely.
second_tz=LINT-14

for kind in "${kinds[@]}"; do
    step "second build ($kind): in $second, umask $second_umask, TZ=$second_tz, LC_ALL=fr_FR.UTF-8, the clock 398 days on"
    (
        umask "$second_umask"
        cd "$second"
        TZ=$second_tz LOCPATH=$work/locale LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 LANGUAGE=fr \
            faketime '+398 days' scripts/package.sh "$kind"
    ) || fail "the second build of the $kind package"
done

step "comparison"
different=0
for kind in "${kinds[@]}"; do
    first=$(only "${file_pattern[$kind]}" "$source_dir/dist")
    again=$(only "${file_pattern[$kind]}" "$second/dist")
    sum=$(sha256sum <"$first" | cut -d' ' -f1)
    if cmp -s "$first" "$again"; then
        echo "identical: $(basename "$first") $sum"
        continue
    fi
    different=1
    echo "DIFFERENT: $(basename "$first"): $sum, built again $(sha256sum <"$again" | cut -d' ' -f1)"
    diffoscope --text - --max-text-report-size 60000 --no-progress "$first" "$again" || true
    if [[ -n ${made_of[$kind]} ]]; then
        echo "the files the $kind package was made of:"
        diffoscope --text - --max-text-report-size 60000 --no-progress \
            "$(only "${made_of[$kind]}" "$source_dir")" "$(only "${made_of[$kind]}" "$second")" ||
            true
    fi
done
echo "$name: $((SECONDS - start)) s"
((different == 0)) || fail "the packages above differ between two builds of the same source"
echo "$name: the packages are reproducible"
