#!/usr/bin/env bash
# The JUnit files a run of the Windows programs wrote into FOLDER, each checked against the JSON
# record beside it (same name, .json) by junit_check.py: valid against the schema, read by Debian's
# python3-junitparser with the record's counts and messages. Fails unless there are COUNT of them.
#
# Usage: check_reports.sh FOLDER COUNT JUNIT_CHECK
set -euo pipefail
(($# == 3)) || { sed -n 's/^# Usage: /usage: /p' "$0" >&2; exit 2; }
folder=$1 count=$2 check=$3
shopt -s nullglob
files=("$folder"/*.xml)
((${#files[@]} == count)) || { echo "check_reports.sh: ${#files[@]} JUnit files in $folder, not $count" >&2; exit 1; }
for xml in "${files[@]}"; do
    /usr/bin/python3 "$check" "$xml" "${xml%.xml}.json" || { echo "check_reports.sh: $xml" >&2; exit 1; }
    echo "checked $xml"
done
