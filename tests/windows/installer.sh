#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own made anew: installs silently,
# checks the installed files, the Start-menu entries and the entry in the system's list of
# programs, starts the installed programs (the command line answers --version; the window comes up
# on a display of its own, as tests/support/window_up.sh sees it; the Windows test program
# START_MENU_TEST starts the entry "TORVEN-M1 Value Test (simulated reader)" as the shell does and
# checks the window linked to a simulated reader, the user's settings untouched and no reader left),
# uninstalls silently and checks that nothing of it is left.
#   tests/windows/installer.sh INSTALLER VERSION PREFIX START_MENU_TEST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/require.sh"
require /usr/lib/wine/wine64 wine64 wineserver wine wineboot wine winepath wine \
    xvfb-run xvfb xauth xauth xwininfo x11-utils

(($# == 4)) || { sed -n 's/^#   //p' "$0" >&2; exit 2; }
installer=$(realpath "$1")
version=$2
prefix=$(realpath -m "$3")
start_menu_test=$(realpath "$4")
fail() {
    echo "installer.sh: $*" >&2
    exit 1
}
step() { printf -- '-- %s\n' "$*"; }

# No debugger that would wait for a user when a program crashes: a crash ends it.
export WINEPREFIX=$prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
finish() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    rm -rf "$prefix"
}
trap finish EXIT
finish
mkdir -p "$prefix"
wineboot -i </dev/null >"$prefix.wineboot.log" 2>&1 || { cat "$prefix.wineboot.log"; fail "wineboot"; }
rm -f "$prefix.wineboot.log"

folder="$prefix/drive_c/Program Files/TORVEN-M1 Value Test"
windowsFolder='C:\Program Files\TORVEN-M1 Value Test'
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TORVEN-M1 Value Test'
# Where the installer keeps the Start-menu folder it made.
installerKey='HKLM\Software\the TORVEN-M1 Value Test developers\TORVEN-M1 Value Test'
start_menu_entries() {
    find "$prefix/drive_c" -path '*Start Menu*' -name '*.lnk' -path '*TORVEN-M1*' 2>/dev/null || true
}

step "silent install ($(basename "$installer"))"
"$wine" "$(winepath -w "$installer")" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
wineserver -w
for file in torven-m1.exe torven-m1-try.exe torven-m1-sim.exe torven-m1-cli.exe Uninstall.exe; do
    [[ -f $folder/$file ]] || fail "$file is not in $windowsFolder"
done
echo "installed: $(cd "$folder" && ls | tr '\n' ' ')"
entries=$(start_menu_entries)
[[ $entries == *"/Programs/TORVEN-M1 Value Test/TORVEN-M1 Value Test.lnk"* ]] ||
    fail "no Start-menu entry for the window: $entries"
try_entry=$(grep -F "/Programs/TORVEN-M1 Value Test/TORVEN-M1 Value Test (simulated reader).lnk" \
    <<<"$entries") || fail "no Start-menu entry for the window with a simulated reader: $entries"
echo "Start menu: Programs/TORVEN-M1 Value Test/TORVEN-M1 Value Test, TORVEN-M1 Value Test (simulated reader)"
"$wine" reg query "$installerKey" >/dev/null 2>&1 || fail "no key $installerKey"
listed=$("$wine" reg query "$uninstallKey" /v DisplayVersion 2>/dev/null | tr -d '\r') ||
    fail "the system's list of programs has no entry $uninstallKey"
[[ $listed == *"$version"* ]] || fail "the entry's DisplayVersion is not $version: $listed"

step "the installed programs"
out=$("$wine" "$windowsFolder\\torven-m1-cli.exe" --version </dev/null 2>&1 | tr -d '\r')
[[ $out == "torven-m1-cli $version" ]] || fail "torven-m1-cli.exe --version printed '$out'"
echo "$out"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$here/../support/window_up.sh" 60 \
    -- "$wine" "$windowsFolder\\torven-m1.exe" || fail "the installed window did not come up"
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true

step "the Start-menu entry TORVEN-M1 Value Test (simulated reader)"
TORVEN_SHORTCUT=$(winepath -w "$try_entry") xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$wine" "$(winepath -w "$start_menu_test")" --gtest_color=no </dev/null ||
    fail "the entry's window with a simulated reader"
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true

step "silent uninstall"
# The uninstaller runs from a copy of itself in the temporary folder; the wineserver's end is its
# end.
"$wine" "$windowsFolder\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
wineserver -w
[[ ! -e $folder ]] || fail "left behind: $(cd "$folder" && ls)"
[[ -z $(start_menu_entries) ]] || fail "the Start-menu entry is left: $(start_menu_entries)"
for key in "$uninstallKey" "$installerKey"; do
    if "$wine" reg query "$key" >/dev/null 2>&1; then
        fail "the key $key is left"
    fi
done
echo "nothing of it is left"
