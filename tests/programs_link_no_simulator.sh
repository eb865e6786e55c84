#!/usr/bin/env bash
# The tool's programs link no code of the simulated reader: nm lists each program's symbols, which
# must hold the tool's own serial link, and none of the simulated reader's.
#   programs_link_no_simulator.sh PROGRAM...
set -u
(($# > 0)) || { echo "usage: programs_link_no_simulator.sh PROGRAM..." >&2; exit 2; }
for program; do
    if ! symbols=$(nm -C --defined-only "$program"); then
        echo "nm could not list the symbols of $program" >&2
        exit 1
    fi
    if ! grep -q 'torven::SerialLink::TransactFrame' <<<"$symbols"; then
        echo "the symbols nm listed for $program do not hold the tool's serial link" >&2
        exit 1
    fi
    if grep -E 'torven::sim::|MifareCard' <<<"$symbols"; then
        echo "$program links code of the simulated reader (above)" >&2
        exit 1
    fi
    echo "$program: $(wc -l <<<"$symbols") symbols, none of the simulated reader"
done
