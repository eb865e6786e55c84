#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own made anew: installs silently,
# checks the installed files, the Start-menu entries, the entry in the system's list of programs
# with its texts, and the App Paths entry of torven-m1-cli.exe (`start torven-m1-cli` runs it),
# starts the installed programs (the command line answers --version; the window comes up
# on a display of its own, as tests/support/window_up.sh sees it; the Windows test program
# START_MENU_TEST starts the entry "TORVEN-M1 Value Test (simulated reader)" as the shell does and
# checks the window linked to a simulated reader, the user's settings untouched and no reader left),
# uninstalls silently and checks that nothing of it is left (nor reachable by `start`).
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
appPathKey='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\torven-m1-cli.exe'
# reg_value KEY NAME: the text value NAME of KEY (NAME empty: the key's default value).
reg_value() {
    local out
    if [[ -z $2 ]]; then
        out=$("$wine" reg query "$1" /ve 2>/dev/null) || return 1
    else
        out=$("$wine" reg query "$1" /v "$2" 2>/dev/null) || return 1
    fi
    sed -n 's/\r$//; s/^ .*    REG_\(EXPAND_\)\{0,1\}SZ    //p' <<<"$out"
}
start_menu_entries() {
    find "$prefix/drive_c" -path '*Start Menu*' -name '*.lnk' -path '*TORVEN-M1*' 2>/dev/null || true
}

environmentKey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
path_before=$(reg_value "$environmentKey" PATH) || fail "no PATH in $environmentKey"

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
"$wine" reg query "$uninstallKey" >/dev/null 2>&1 ||
    fail "the system's list of programs has no entry $uninstallKey"
# The entry's texts as cmake/Packaging.cmake writes them, and the App Paths entry of the command
# line, through which the shell (the Run box, start) finds torven-m1-cli.
while IFS='|' read -r key value expected; do
    shown=$(reg_value "$key" "$value") || fail "no value '$value' in $key"
    [[ $shown == "$expected" ]] || fail "$key '${value:-(default)}' is '$shown', not '$expected'"
    echo "${key##*\\} ${value:-(default)}: $shown"
done <<TEXTS
$uninstallKey|DisplayName|TORVEN-M1 Value Test
$uninstallKey|DisplayVersion|$version
$uninstallKey|Publisher|the TORVEN-M1 Value Test developers
$uninstallKey|UninstallString|"$windowsFolder\\Uninstall.exe"
$appPathKey||$windowsFolder\\torven-m1-cli.exe
TEXTS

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

step "start torven-m1-cli, found through its App Paths entry"
# The command line, started by name as the shell starts it, maps a COM port in the user's
# settings (a port that nothing else here uses, its mapping removed again).
settingsKey='HKCU\Software\MALDO\TORVEN_Test'
start_cli_maps() {
    "$wine" start /wait /b torven-m1-cli ports map "$1" "$2" </dev/null >/dev/null 2>&1 || true
    [[ $(reg_value "$settingsKey\Ports" "COM$1") == "$2" ]]
}
start_cli_maps 20 COM9 || fail "start torven-m1-cli did not run the installed command line"
echo "start torven-m1-cli ports map 20 COM9: COM20 is COM9"
"$wine" reg delete "$settingsKey\Ports" /v COM20 /f </dev/null >/dev/null 2>&1 ||
    fail "cannot remove the COM20 mapping"
[[ $(reg_value "$environmentKey" PATH) == "$path_before" ]] || fail "the installer changed the PATH"
echo "the PATH is as before"

step "silent uninstall"
# The uninstaller runs from a copy of itself in the temporary folder; the wineserver's end is its
# end.
"$wine" "$windowsFolder\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
wineserver -w
[[ ! -e $folder ]] || fail "left behind: $(cd "$folder" && ls)"
[[ -z $(start_menu_entries) ]] || fail "the Start-menu entry is left: $(start_menu_entries)"
for key in "$uninstallKey" "$installerKey" "$appPathKey"; do
    if "$wine" reg query "$key" >/dev/null 2>&1; then
        fail "the key $key is left"
    fi
done
! start_cli_maps 19 COM8 || fail "start torven-m1-cli still runs it after the uninstall"
echo "nothing of it is left, and start torven-m1-cli finds nothing"
