#!/usr/bin/env bash
# Runs the test tree: plain tests offscreen, tests labelled "screen" under a private Xvfb.
# The whole output is kept in build/test/test-output.log and checked for the test kit's
# marker secrets, which must never reach any output.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/test"
log="$build/test-output.log"
mkdir -p "$build/screenshots"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs="$(nproc)"

# Offscreen tests first, then the screen tests under one Xvfb; one summary for both.
{
    (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" -LE screen -V)
    echo "offscreen-rc=$?"
    (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
        ctest --output-on-failure -j 1 -L screen -V)
    echo "screen-rc=$?"
} > "$log" 2>&1

marker="$(cat "$root/tests/kit/marker-prefix.txt")"
leaked=0
if grep -q -F "$marker" "$log"; then leaked=1; fi

# The summary: every failing test's output, then the two CTest summary lines.
grep -E '^\s*[0-9]+/[0-9]+ Test +#[0-9]+:' "$log" | sed -E 's/^[0-9]+: //' || true
if [ "$leaked" -eq 1 ]; then
    echo "A marker secret of the test kit reached the test output ($log)."
fi
grep -E '^[0-9]+: ' "$log" >/dev/null || true
if grep -qE '^(offscreen|screen)-rc=[^0]' "$log"; then
    grep -B2 -A40 -E '\*\*\*Failed|\*\*\*Exception|Failed  ' "$log" | grep -vF "$marker" | tail -n 200 || true
fi
total_run="$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' | awk '{f+=$1; t+=$2} END {print f, t}')"
failed="${total_run% *}"; total="${total_run#* }"
rc=0
grep -qE '^(offscreen|screen)-rc=[^0]' "$log" && rc=1
[ "$leaked" -eq 1 ] && rc=1
[ -z "$total" ] && total=0 && rc=1
pct=$(( total > 0 ? (100 * (total - failed) / total) : 0 ))
echo "$pct% tests passed, $failed tests failed out of $total"
exit "$rc"
