#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and fuzzes each for the given time, starting from its committed seeds. The corpus
# that grows stays in build/fuzz/corpus/<target>; crashes, hangs and sanitizer reports are
# written to build/fuzz/artifacts/<target>/. One summary line per target; the exit code is 1
# when any target failed.
#
#   scripts/fuzz.sh [seconds per target, default 600] [target ...]   (default: every target)
#   FUZZ_JOBS=2 scripts/fuzz.sh ...                                   (targets at once, default 1)
#   FUZZ_NO_BUILD=1 scripts/fuzz.sh ...                               (run what build/fuzz holds)
#   FUZZ_BUILD_TYPE=RelWithDebInfo scripts/fuzz.sh ...                (default Debug: -O0 builds in half the time)
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build/fuzz"
all=(fuzz_outside_json fuzz_sse_reader fuzz_openai_events fuzz_claude_events fuzz_gemini_events
     fuzz_time_text fuzz_prompt_template fuzz_regex_translator fuzz_zip_reader fuzz_backup_index fuzz_restore_merge
     fuzz_cloud_input fuzz_token_split)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all[@]}")

if [ -z "${FUZZ_NO_BUILD:-}" ]; then
    launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
        -DCMAKE_BUILD_TYPE="${FUZZ_BUILD_TYPE:-Debug}" -DKOVRA_BUILD_TESTS=OFF -DKOVRA_SANITIZE=ON -DKOVRA_FUZZ=ON >/dev/null || exit 1
    cmake --build "$build" --parallel "${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]}" || exit 1
fi

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/logs"

run_one() { # <target>: fuzzes it and prints its summary line
    local name="$1" corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/" log="$build/logs/$1.log"
    mkdir -p "$corpus" "$artifacts"
    "$build/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1
    local rc=$? runs time found
    runs="$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}')"
    time="$(grep -E '^stat::average_exec_per_sec:' "$log" | awk '{print $2}')"
    found="$(find "$artifacts" -type f | wc -l)"
    printf '%-24s rc=%s executions=%s exec/s=%s seconds=%s artifacts=%s\n' \
        "$name" "$rc" "${runs:-?}" "${time:-?}" "$seconds" "$found"
    [ "$rc" = 0 ] && [ "$found" = 0 ]
}

failed=0
jobs="${FUZZ_JOBS:-1}"
pids=()
for name in "${targets[@]}"; do
    run_one "$name" &
    pids+=($!)
    if [ "${#pids[@]}" -ge "$jobs" ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
