#!/usr/bin/env bash
# Compiler and linker launcher for scripts/build-cost.sh: runs the step and appends
# "<user s> <system s> <output file>" to $KOVRA_STEP_LOG.
out=""; prev=""
for arg in "$@"; do
    [ "$prev" = "-o" ] && out="$arg"
    prev="$arg"
done
exec /usr/bin/time -a -o "${KOVRA_STEP_LOG:?}" -f "%U %S ${out:-?}" "$@"
