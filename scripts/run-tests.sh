#!/usr/bin/env bash
# Runs the test tree: plain tests offscreen, tests labelled "screen" under a private Xvfb.
# The whole verbose output is kept in build/test/test-output.log and checked for the test
# kit's marker secrets, which must never reach any output. The console gets one line per
# test, the output of failed tests and, last, one summary line for both runs.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/test"
log="$build/test-output.log"
mkdir -p "$build/screenshots"
# Leaks are reported: a test that leaks fails. tests/kit/lsan-suppressions.txt names the
# third-party leaks that no code of ours can release.
# Dynamic TLS is not followed: LeakSanitizer (clang 14) crashes in its exit check on the stale
# TLS entry a library unloaded with dlclose leaves (a media plugin, on a fresh Debian machine).
export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs="${KOVRA_JOBS:-$(nproc)}"

run_ctest() { # <name> <ctest args...>
    local name="$1"; shift
    (cd "$build" && ctest -V --timeout 900 "$@") > "$build/$name.log" 2>&1
    echo $? > "$build/$name.rc"
}
QT_QPA_PLATFORM=offscreen run_ctest offscreen -j "$jobs" -LE screen
# Screen tests draw into a real X server.
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb bash -c "$(declare -f run_ctest); build='$build'; run_ctest screen -j 1 -L screen"
cat "$build/offscreen.log" "$build/screen.log" > "$log"

failed_output() { # <log>: the output lines of each failed test, by its number
    local file="$1" n
    for n in $(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Failed|Not Run|Timeout)' "$file" \
               | sed -E 's/.*Test +#([0-9]+):.*/\1/'); do
        echo "---- output of test #$n ----"
        grep -E "^$n: " "$file" | sed -E "s/^$n: //" | tail -n 80
    done
}

failed=0; total=0
for name in offscreen screen; do
    file="$build/$name.log"
    grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+:' "$file" || true
    failed_output "$file"
    counts="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$file" | tail -n 1 \
              | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/')"
    if [ -n "$counts" ]; then
        failed=$((failed + ${counts% *})); total=$((total + ${counts#* }))
    elif grep -q 'No tests were found' "$file"; then
        :
    else
        echo "CTest did not finish the $name run (see $file)"; failed=$((failed + 1))
    fi
done

rc=0
for name in offscreen screen; do [ "$(cat "$build/$name.rc")" = 0 ] || rc=1; done
marker="$(cat "$root/tests/kit/marker-prefix.txt")"
if grep -q -F -- "$marker" "$log"; then
    echo "A marker secret of the test kit reached the test output (see $log)."
    rc=1
fi
[ "$total" -gt 0 ] || rc=1
passed=$((total - failed))
pct=$(( total > 0 ? 100 * passed / total : 0 ))
echo "$pct% tests passed, $failed tests failed out of $total"
exit "$rc"
