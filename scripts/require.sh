# Sourced by the scripts that call other programs: `require PROGRAM PACKAGE ...` ends the calling
# script at once, with a line naming each missing program and the Debian package that provides
# it, before anything has been built or started.
require() {
    local missing=0
    while (($# >= 2)); do
        if ! command -v "$1" >/dev/null 2>&1; then
            echo "$(basename "$0"): $1 is missing: install the Debian package $2 (scripts/deps.sh installs it)" >&2
            missing=1
        fi
        shift 2
    done
    ((missing == 0)) || exit 1
}
