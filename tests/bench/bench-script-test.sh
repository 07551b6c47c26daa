#!/usr/bin/env bash
# scripts/bench.sh over a scratch tree of fake bench programs: medians over runs, figures told
# twice, a row's environment and arguments, a subset by name, and a failing, a silent and a
# broken bench each making the script fail.
#
#   bench-script-test.sh <path of scripts/bench.sh>
set -euo pipefail
script="${1:?usage: bench-script-test.sh <bench.sh>}"
tree="$(mktemp -d "${TMPDIR:-/tmp}/kovra-bench-script-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
state="$tree/state"
mkdir -p "$state"

# The tree declares its programs as the real one does (ninja -t targets).
{
    for p in bench_steady bench_twice bench_fail bench_silent bench_broken; do echo "build $p: phony"; done
} >"$tree/build.ninja"
program() { # <name> <body>
    mkdir -p "$tree/bench/${1#bench_}"
    printf '#!/usr/bin/env bash\n%s\n' "$2" >"$tree/bench/${1#bench_}/$1"
    chmod +x "$tree/bench/${1#bench_}/$1"
}
# The programs' bodies expand when they run, not here.
# shellcheck disable=SC2016
# 5, 1, 3 over three runs: the median is 3. It also tells whether it ran with a HOME of its own.
program bench_steady 'n=$(( $(cat "$BENCH_TEST_STATE/steady" 2>/dev/null || echo 0) + 1 )); echo $n >"$BENCH_TEST_STATE/steady"
case $n in 1) v=5 ;; 2) v=1 ;; *) v=3 ;; esac
echo "steady: median $v ms"; echo "BENCH steady $v ms"
[ "$HOME" != "'"$HOME"'" ] && echo "BENCH own_home 1 count"'
# shellcheck disable=SC2016
program bench_twice 'echo "BENCH same 1.5 ms"; echo "BENCH same 2.5 ms"; echo "BENCH size ${SIZE:-0} count"; echo "BENCH arg ${2:-0} count"'
program bench_fail 'echo "BENCH early 1 ms"; exit 3'
program bench_silent 'echo "no figures here"'
program bench_broken 'echo "BENCH broken 1e3 ms"'

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_row() { # <output> <bench> <figure> <median> [unit]
    awk -v b="$2" -v f="$3" -v m="$4" -v u="${5:-}" '$1 == b && $2 == f && $3 + 0 == m + 0 && (u == "" || $4 == u) { ok = 1 }
        END { exit !ok }' <<<"$1" || fail "no row $2 $3 = $4 in:"$'\n'"$1"
}

# A good subset: the script passes, takes medians and keeps figures told twice apart.
printf 'twice_big bench_twice SIZE=7 --count 9\n' >"$tree/rows.txt"
out="$(BENCH_TEST_STATE="$state" "$script" -b "$tree" --no-build -c "$tree/rows.txt" steady 'twice*' 2>/dev/null)" ||
    fail "a passing subset made the script fail:"$'\n'"$out"
expect_row "$out" steady steady 3 ms
expect_row "$out" steady own_home 1 count
expect_row "$out" twice_big same 1.5 ms
expect_row "$out" twice_big 'same#2' 2.5 ms
expect_row "$out" twice_big size 7 count
expect_row "$out" twice_big arg 9 count
grep -q '^load average at the start: [0-9]' <<<"$out" || fail "no load average in:"$'\n'"$out"
! grep -q '^fail' <<<"$out" || fail "an unselected bench ran:"$'\n'"$out"
# The table row replaced the program's default row.
! grep -q '^twice ' <<<"$out" || fail "the default row of bench_twice ran beside its table row"

# Runs: -n 1 runs once.
rm -f "$state/steady"
out="$(BENCH_TEST_STATE="$state" "$script" -b "$tree" --no-build -n 1 steady 2>/dev/null)" || fail "-n 1 failed"
expect_row "$out" steady steady 5 ms

# Each kind of failure fails the script and is named in the table.
for bad in fail silent broken; do
    code=0
    out="$(BENCH_TEST_STATE="$state" "$script" -b "$tree" --no-build -n 2 steady "$bad" 2>/dev/null)" || code=$?
    [ "$code" != 0 ] || fail "bench_$bad did not fail the script:"$'\n'"$out"
    grep -q "^$bad  *FAILED" <<<"$out" || fail "bench_$bad is not told as failed:"$'\n'"$out"
    grep -q '^steady  *steady ' <<<"$out" || fail "a failing bench hid the others' figures:"$'\n'"$out"
done
grep -q 'exit 3 in run 1' <<<"$(BENCH_TEST_STATE="$state" "$script" -b "$tree" --no-build fail 2>/dev/null || true)" ||
    fail "the exit code of a failing bench is not told"

# Bad requests are refused before anything runs.
for args in "-n 0" "-n x" "nothing_matches"; do
    # shellcheck disable=SC2086
    if "$script" -b "$tree" --no-build $args >/dev/null 2>&1; then fail "bench.sh $args was accepted"; fi
done
echo "bench.sh: all cases pass"
