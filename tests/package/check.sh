#!/usr/bin/env bash
# Checks the Debian package as a technician gets it:
#  - lintian (no error, no warning), the desktop entry, the AppStream metadata, and that it holds
#    every icon, manual page and document the source tree has for it;
#  - in a Debian 12 root made from nothing: it installs with its dependencies (and only its
#    Depends, no Recommends), dpkg shows packaging/description's text line for line as its
#    Description, its programs start there (the simulated reader answers on its
#    pseudo-terminal; the window comes up on an X server, started as its desktop entry starts it;
#    the entry's action "Try with a simulated reader" opens it linked to a simulated reader, leaves
#    the user's settings as they were and nothing running once the window is closed), and purging
#    it leaves none of its files.
#
#   tests/package/check.sh                          makes the package (scripts/package.sh deb,
#                                                   which fails on a CMake warning), then checks it
#   tests/package/check.sh PACKAGE.deb VERSION      checks a package made before
#
# Needs root (mmdebstrap, mount, chroot). The root is made in /var/tmp and its mounts undone and
# the root removed however the check ends (KEEP_ROOT=1 keeps the root). Also runs inside such a
# root itself (as ./test.sh does on a fresh machine): the root then nests in it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
name=check.sh

fail() {
    echo "$name: FAILED: $*" >&2
    exit 1
}
step() { printf -- '-- %s\n' "$*"; }
. "$source_dir/scripts/require.sh"
require lintian lintian desktop-file-validate desktop-file-utils appstreamcli appstream \
    mmdebstrap mmdebstrap dpkg-deb dpkg mount mount Xvfb xvfb xwininfo x11-utils \
    xdotool xdotool python3 python3
[[ $(id -u) -eq 0 ]] || fail "needs root (mmdebstrap, mount, chroot)"
package=torven-m1
if (($# == 0)); then
    "$source_dir/scripts/package.sh" deb
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$source_dir/build-package/CMakeCache.txt")
    set -- "$source_dir/dist/${package}_${version}_amd64.deb" "$version"
fi
(($# == 2)) || { echo "usage: tests/package/check.sh [PACKAGE.deb VERSION]" >&2; exit 2; }
[[ -f $1 ]] || fail "no package at $1"
deb=$(realpath "$1")
version=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/torven-m1-package.XXXXXX")
root=""
xvfb_pid=""
cleanup() {
    local status=$? pid
    set +e
    if [[ -n $root ]]; then
        # Whatever still runs in the root (a reader left by a failed step) goes first.
        for pid in $(ls /proc | grep -E '^[0-9]+$'); do
            [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$root" ]] && kill -KILL "$pid" 2>/dev/null
        done
        umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null
        if grep -q " $root[/ ]" /proc/self/mountinfo; then
            echo "$name: $root is still mounted; left in place" >&2
        elif [[ -n ${KEEP_ROOT:-} ]]; then
            echo "$name: root kept at $root"
        else
            rm -rf --one-file-system "$root"
        fi
    fi
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

step "package $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "the package is called $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
    fail "the package's version is $(dpkg-deb -f "$deb" Version), the project's $version"
[[ $(basename "$deb") == "${package}_${version}_amd64.deb" ]] || fail "file name $(basename "$deb")"
dpkg-deb -f "$deb" Depends

step "lintian"
status=0
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[[ $status -eq 0 ]] || fail "lintian found errors or warnings"

step "contents"
x=$work/contents
dpkg-deb -x "$deb" "$x"
has() { [[ -f $x/$1 ]] || fail "the package lacks /$1"; }
for png in "$source_dir"/data/icons/hicolor/*/apps/*.png; do
    has "usr/share/icons/hicolor/${png#"$source_dir"/data/icons/hicolor/}"
done
has usr/share/icons/hicolor/scalable/apps/torven-m1.svg
for page in "$source_dir"/docs/man/*.[1-9]; do
    page=$(basename "$page")
    has "usr/share/man/man${page##*.}/$page.gz"
done
has usr/share/doc/$package/copyright
has usr/share/doc/$package/changelog.gz
desktop=$(echo "$x"/usr/share/applications/*.desktop)
metainfo=$(echo "$x"/usr/share/metainfo/*.metainfo.xml)
has "${desktop#"$x"/}"
has "${metainfo#"$x"/}"
[[ $(zcat "$x/usr/share/doc/$package/changelog.gz" | head -n1) == "$package ($version) "* ]] ||
    fail "the changelog's newest entry is not $version"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"

step "desktop entry"
# Hints pass; errors and warnings do not.
status=0
desktop-file-validate "$desktop" >"$work/desktop.txt" 2>&1 || status=$?
cat "$work/desktop.txt"
[[ $status -eq 0 ]] && ! grep -E -q '(error|warning):' "$work/desktop.txt" || fail "desktop-file-validate"

step "AppStream metadata"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate"

step "a Debian 12 root made from nothing"
start=$SECONDS
root=$(mktemp -d /var/tmp/torven-m1-root.XXXXXX)
sources=(/etc/apt/sources.list.d/*.sources)
mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists bookworm "$root" "${sources[@]}" >/dev/null
# The root is a mount point of its own, private, so that no mount below it reaches the system's
# mounts (or, nested, those of the root around this one), and one recursive unmount undoes them all.
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
# /dev and /dev/pts one by one, as ../shared/fresh-machine.sh does: the pseudo-terminals are the
# ones that /dev/pts shows here, where a recursive bind would also copy any devpts mounted under it.
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-private "$root/dev/pts"
mount -t tmpfs tmp "$root/tmp"
echo "made in $((SECONDS - start)) s"
in_root_command=(chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin
    LANG=C.UTF-8)
in_root() {
    "${in_root_command[@]}" "$@"
}

step "apt-get install ./$(basename "$deb")"
start=$SECONDS
cp "$deb" "$root/tmp/"
cp "$here/in_root.sh" "$root/tmp/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "/tmp/$(basename "$deb")" >"$work/install.txt" 2>&1 || { cat "$work/install.txt"; fail "apt-get install"; }
grep -E '^[0-9]+ upgraded' "$work/install.txt"
echo "installed in $((SECONDS - start)) s"

step "the installed package's description is packaging/description's, line for line"
# As dpkg shows a Description: the summary after the field name, then each line of the long
# description indented by a space, an empty line as " .".
awk 'NR == 1 { print "Description: " $0; next } NR == 2 { next } { print ($0 == "" ? " ." : " " $0) }' \
    "$source_dir/packaging/description" >"$work/description-expected"
in_root dpkg -s "$package" | awk '/^Description:/ { shown = 1; print; next } shown && /^ / { print; next } { shown = 0 }' \
    >"$work/description-shown"
diff -u --label packaging/description "$work/description-expected" --label "dpkg -s $package" \
    "$work/description-shown" || fail "dpkg shows another description than packaging/description's"
echo "$(wc -l <"$work/description-shown") lines as in packaging/description"

# PROGRAM --version names the package's version; PROGRAM --help holds TEXT.
version_and_help() {
    local program=$1 text=$2 out
    out=$(in_root "$program" --version) || fail "$program --version exited non-zero"
    echo "$out"
    [[ $out == "$program $version" ]] || fail "$program --version printed '$out'"
    in_root "$program" --help >"$work/help.txt" || fail "$program --help exited non-zero"
    grep -q -- "$text" "$work/help.txt" || fail "$program --help does not hold '$text'"
}

step "torven-m1-sim --version, --help"
version_and_help torven-m1-sim '--version '

step "the simulated reader serves on its pseudo-terminal"
in_root bash /tmp/in_root.sh serve || fail "the simulated reader"

step "torven-m1-cli --version, --help, and its operations against the simulated reader"
version_and_help torven-m1-cli 'Exit status'
in_root bash /tmp/in_root.sh cli || fail "the command line"

step "the window on an X server, as its desktop entry starts it"
# Xvfb runs outside the root; the window reaches it through its abstract socket, which a
# chroot does not hide. Neither does it show the lock files of X servers in another /tmp (this
# check's own, nested), so a display number may turn out taken: then the next one is tried.
display=""
for try in 0 1 2 3 4 5 6 7; do
    candidate=$((50 + (RANDOM % 40) + try))
    : >"$work/display"
    Xvfb ":$candidate" -displayfd 5 -nolisten tcp -screen 0 1024x768x24 5>"$work/display" \
        >"$work/xvfb.txt" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ $(cat "$work/display") == *[0-9] ]] && { display=$candidate; break 2; }
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
done
[[ -n $display ]] || { cat "$work/xvfb.txt"; fail "Xvfb did not start"; }
# The entry's command line, with Qt's own choice of platform for a display, as a desktop starts it.
exec_line=$(sed -n '/^\[Desktop Entry\]/,/^\[/s/^Exec=//p' "$desktop")
[[ -n $exec_line ]] || fail "the desktop entry has no Exec line"
DISPLAY=":$display" "$source_dir/tests/support/window_up.sh" 30 \
    -- "${in_root_command[@]}" DISPLAY=":$display" sh -c "exec $exec_line" ||
    fail "the window did not come up on display :$display"

step "the desktop entry's action \"Try with a simulated reader\": linked to a simulated reader, the user's settings untouched"
try_exec=$(python3 - "$desktop" <<'EOF'
import configparser, sys
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(sys.argv[1], encoding="utf-8")
for action in filter(None, entry["Desktop Entry"].get("Actions", "").split(";")):
    if entry["Desktop Action " + action].get("Name") == "Try with a simulated reader":
        print(entry["Desktop Action " + action]["Exec"])
EOF
)
[[ -n $try_exec ]] || fail "the desktop entry has no action \"Try with a simulated reader\""
echo "Exec=$try_exec"
# The user's settings, with another port and another mapping of COM1, which must stay as they are;
# the system-wide settings name a journal, in which the window records the link.
settings=$root/root/.config/MALDO/TORVEN_Test.conf
mkdir -p "$(dirname "$settings")"
printf '[General]\nScanCommNo=7\n\n[Ports]\nCOM1=/dev/ttyUSB9\n' >"$settings"
cp -p "$settings" "$work/settings-before"
mkdir -p "$root/tmp/try-system/MALDO"
printf '[Journal]\nFile=/tmp/try-journal.jsonl\n' >"$root/tmp/try-system/MALDO/TORVEN_Test.conf"
DISPLAY=":$display" TRY_ROOT=$root TRY_JOURNAL=$root/tmp/try-journal.jsonl \
    "$source_dir/tests/support/window_up.sh" --then "$here/try_linked.sh" 30 \
    -- "${in_root_command[@]}" DISPLAY=":$display" XDG_CONFIG_DIRS=/tmp/try-system \
    sh -c "exec $try_exec" || fail "the action's window did not come up linked, or left something running"
cmp -s "$settings" "$work/settings-before" &&
    [[ $(stat -c %y "$settings") == $(stat -c %y "$work/settings-before") ]] ||
    fail "the user's settings file changed: $(cat "$settings")"
[[ $(ls -A "$(dirname "$settings")") == TORVEN_Test.conf ]] ||
    fail "the user's settings folder holds more: $(ls -A "$(dirname "$settings")")"
echo "the user's settings file is unchanged"

step "apt-get purge $package"
in_root dpkg-query -L "$package" >"$root/tmp/files.txt"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >"$work/purge.txt" 2>&1 ||
    { cat "$work/purge.txt"; fail "apt-get purge"; }
in_root bash /tmp/in_root.sh leftovers "$package" /tmp/files.txt || fail "purge left files behind"

echo "$name: the package passed"
