#!/usr/bin/env bash
# Runs the whole suite of the built test tree three times in a row while every core is busy
# (stress-ng --cpu $(nproc), installed when missing), and lists every test that failed in any
# pass. Run by hand after ./test.sh has built build/test; not part of CI.
# usage: scripts/stress-tests.sh [passes]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/test"
passes="${1:-3}"
[ -f "$build/CTestTestfile.cmake" ] || { echo "build the test tree first (./test.sh)"; exit 2; }
if ! command -v stress-ng >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q stress-ng >/dev/null; else sudo apt-get install -y -q stress-ng >/dev/null; fi
fi

stress-ng --cpu "$(nproc)" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null' EXIT
sleep 2

failures="$build/stress-failures.txt"
: > "$failures"
for pass in $(seq 1 "$passes"); do
    start=$(date +%s)
    "$root/scripts/run-tests.sh" > "$build/stress-pass-$pass.log" 2>&1
    rc=$?
    grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Failed|Not Run|Timeout)' "$build/stress-pass-$pass.log" \
        | sed -E "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/pass $pass: \1/" >> "$failures"
    echo "pass $pass: $(tail -n 1 "$build/stress-pass-$pass.log") (rc $rc, $(( $(date +%s) - start )) s, load $(cut -d' ' -f1 /proc/loadavg))"
done

if [ -s "$failures" ]; then
    echo "tests that failed under load:"
    sort "$failures"
    exit 1
fi
echo "no test failed in $passes passes under load"
