#!/usr/bin/env bash
# Builds the optimised tree and runs the benchmarks in bench/, each RUNS times, then prints one
# table: the median of every figure over the runs, with the load average when each bench
# started. Exits non-zero when the build or any bench fails (a non-zero exit, a time-out, or
# no figure at all).
#
#   scripts/bench.sh [-n RUNS] [-b BUILD_DIR] [-c CONFIG] [-t SECONDS] [--no-build] [--list] [NAME...]
#
#   NAME       run only these benches: a row label or a program name, shell patterns allowed
#              ("event_engine", "bench_memory", "chat_*"); all of them when none is given.
#   -n RUNS    runs of each bench (default 3, or $KOVRA_BENCH_RUNS).
#   -b DIR     the optimised build tree (default build/opt, or $KOVRA_BENCH_BUILD); configured
#              here when it has no build.ninja: RelWithDebInfo, clang++, sanitizers off, tests
#              and benches on. $KOVRA_LAUNCHER, when set, is the compiler and linker launcher
#              (e.g. /usr/local/bin/kovra-slot); ccache otherwise, when installed.
#   -c FILE    more rows for the table below, in its format (added after it; a row whose label
#              is already there replaces it). Also $KOVRA_BENCH_CONFIG.
#   -t SECONDS time limit of one run (default 1800).
#   --no-build run what the tree holds.
#   --list     print the rows that would run and stop.
#   $KOVRA_JOBS caps the build's parallel steps.
#
# Figures: every bench prints, beside its own lines, one line per figure (bench/kit/BenchKit.h):
#   BENCH <figure> <value> <unit>
# A figure printed twice in one run is kept as <figure>#2, #3, ...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# One row per bench run: "<label> <program> [NAME=VALUE ...] [argument ...]"; NAME=VALUE words
# go to the environment, the others are the program's arguments. A program with no row here
# runs once with its own label and no arguments; a program with rows runs once per row (so one
# bench may run at several sizes).
read -r -d '' config_table <<'ROWS' || true
# label             program                   environment and arguments
# (a second size of one bench is one more row, e.g. "chat_list_10000 bench_chat_list --chats 10000")
# The bench repeats its own steps: one pass a run, the script takes the median over runs.
backup_archive      bench_backup_archive      --runs 1
# The library's scale: 1,000 and 10,000 roles and chats, a 100,000-message store with its
# indexing, as the goals are set.
role_library        bench_role_library        1000
role_library_10000  bench_role_library        10000
chat_list           bench_chat_list           1000
chat_list_10000     bench_chat_list           10000
chat_db             bench_chat_db             --with-index --messages 100000
restore_merge       bench_restore_merge       --runs 1
context_assembly    bench_context_assembly
ROWS

runs="${KOVRA_BENCH_RUNS:-3}"
build_dir="${KOVRA_BENCH_BUILD:-$root/build/opt}"
extra_config="${KOVRA_BENCH_CONFIG:-}"
time_limit=1800
do_build=1
list_only=0
patterns=()
while [ $# -gt 0 ]; do
    case "$1" in
        -n) runs="${2:?-n needs a number}"; shift 2 ;;
        -b) build_dir="${2:?-b needs a folder}"; shift 2 ;;
        -c) extra_config="${2:?-c needs a file}"; shift 2 ;;
        -t) time_limit="${2:?-t needs seconds}"; shift 2 ;;
        --no-build) do_build=0; shift ;;
        --list) list_only=1; shift ;;
        -h|--help) sed -n '2,27p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
        *) patterns+=("$1"); shift ;;
    esac
done
case "$runs" in ''|*[!0-9]*|0) echo "bench.sh: -n needs a whole number above 0, not \"$runs\"" >&2; exit 2 ;; esac
case "$time_limit" in ''|*[!0-9]*|0) echo "bench.sh: -t needs whole seconds, not \"$time_limit\"" >&2; exit 2 ;; esac
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

if [ -n "$extra_config" ]; then
    [ -r "$extra_config" ] || { echo "bench.sh: cannot read $extra_config" >&2; exit 2; }
    config_table+=$'\n'"$(cat "$extra_config")"
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    if [ "$do_build" = 0 ]; then echo "bench.sh: $build_dir is not a configured tree" >&2; exit 2; fi
    launcher=()
    if [ -n "${KOVRA_LAUNCHER:-}" ]; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$KOVRA_LAUNCHER" -DCMAKE_CXX_LINKER_LAUNCHER="$KOVRA_LAUNCHER")
    elif command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
    fi
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKOVRA_BUILD_TESTS=ON -DKOVRA_SANITIZE=OFF "${launcher[@]}" >/dev/null
fi

# Every bench program the tree declares, then the rows: the table's, then one default row for
# each program the table does not name.
programs="$(ninja -C "$build_dir" -t targets all | sed -n 's/^\(bench_[a-z0-9_]*\): .*/\1/p' | grep -v '_autogen' | sort -u)"
[ -n "$programs" ] || { echo "bench.sh: $build_dir declares no bench programs" >&2; exit 2; }
rows="$(printf '%s\n' "$config_table" | awk '
    /^[[:space:]]*(#|$)/ { next }
    { label = $1; if (!(label in seen)) order[++n] = label; seen[label] = 1; line[label] = $0 }
    END { for (i = 1; i <= n; i++) print line[order[i]] }')"
while read -r program; do
    if ! printf '%s\n' "$rows" | awk -v p="$program" '$2 == p { found = 1 } END { exit !found }'; then
        rows+=$'\n'"${program#bench_} $program"
    fi
done <<<"$programs"

selected=()
while read -r label program rest; do
    [ -n "$label" ] || continue
    # A row of a program this tree does not declare (an older tree) is left out.
    grep -qx "$program" <<<"$programs" || continue
    if [ ${#patterns[@]} -gt 0 ]; then
        hit=0
        for p in "${patterns[@]}"; do
            # shellcheck disable=SC2053
            if [[ $label == $p || $program == $p ]]; then hit=1; fi
        done
        [ "$hit" = 1 ] || continue
    fi
    selected+=("$label $program $rest")
done <<<"$(printf '%s\n' "$rows" | sort -k1,1)"
if [ ${#selected[@]} -eq 0 ]; then echo "bench.sh: no bench matches ${patterns[*]}" >&2; exit 2; fi

if [ "$list_only" = 1 ]; then printf '%s\n' "${selected[@]}"; exit 0; fi

if [ "$do_build" = 1 ]; then
    targets="$(printf '%s\n' "${selected[@]}" | awk '{ print $2 }' | sort -u | tr '\n' ' ')"
    # shellcheck disable=SC2086
    if ! cmake --build "$build_dir" --parallel "${KOVRA_JOBS:-$(nproc)}" --target $targets; then
        echo "bench.sh: the build failed. Free space where it writes:" >&2
        df -h "$build_dir" >&2 || true
        exit 1
    fi
fi

logs="$build_dir/bench-logs/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$logs"
results="$logs/results.tsv" # label, figure, value, unit
: >"$results"
status="$logs/status.tsv" # label, load, outcome
: >"$status"
home="$(mktemp -d "${TMPDIR:-/tmp}/kovra-bench-home-XXXXXX")"
trap 'rm -rf "$home"' EXIT

load_start="$(cat /proc/loadavg 2>/dev/null || echo '?')"
failed=0
for row in "${selected[@]}"; do
    read -r label program rest <<<"$row"
    words=()
    [ -n "$rest" ] && read -r -a words <<<"$rest"
    env_words=()
    args=()
    for w in "${words[@]}"; do
        if [[ $w == [A-Za-z_]*=* && ${#args[@]} -eq 0 ]]; then env_words+=("$w"); else args+=("$w"); fi
    done
    # Each bench is built in its own folder (bench/<folder>/<program>).
    binary=""
    for candidate in "$build_dir"/bench/*/"$program"; do
        if [ -f "$candidate" ] && [ -x "$candidate" ]; then binary="$candidate"; break; fi
    done
    if [ -z "$binary" ]; then
        printf '%s\t%s\t%s\n' "$label" "-" "FAILED: $program is not built" >>"$status"
        failed=1
        continue
    fi
    load="$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')"
    outcome="ok"
    for ((run = 1; run <= runs; run++)); do
        log="$logs/$label.run$run.log"
        printf 'bench.sh: %s run %d of %d (load %s)\n' "$label" "$run" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)" >&2
        code=0
        # A fresh documents root and temporary folder each run (the application's temporary
        # folder is otherwise shared by every process of the user, which clear it of archives);
        # the screens draw offscreen; the web engine runs without its sandbox and GPU, as in the
        # screen tests.
        mkdir -p "$home/tmp"
        (cd "$home" && env HOME="$home" TMPDIR="$home/tmp" KOVRA_HOME="$home/kovra" KOVRA_ASSETS="$build_dir/assets" \
            QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QTWEBENGINE_DISABLE_SANDBOX=1 \
            QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu "${env_words[@]}" \
            timeout "$time_limit" "$binary" "${args[@]}") >"$log" 2>&1 || code=$?
        rm -rf "${home:?}"/* "$home"/.[!.]* 2>/dev/null || true
        if [ "$code" = 124 ]; then outcome="FAILED: over ${time_limit} s in run $run (log $log)"; break; fi
        if [ "$code" != 0 ]; then outcome="FAILED: exit $code in run $run (log $log)"; break; fi
        if ! grep -q '^BENCH ' "$log"; then outcome="FAILED: no BENCH line in run $run (log $log)"; break; fi
        broken="$(grep '^BENCH ' "$log" | awk 'NF != 4 || $3 !~ /^-?[0-9]+(\.[0-9]+)?$/' | head -n 1)"
        if [ -n "$broken" ]; then outcome="FAILED: broken line \"$broken\" in run $run (log $log)"; break; fi
        awk -v label="$label" '
            $1 == "BENCH" && NF == 4 && $3 ~ /^-?[0-9]+(\.[0-9]+)?$/ {
                name = $2; if (++count[name] > 1) name = name "#" count[name]
                printf "%s\t%s\t%s\t%s\n", label, name, $3, $4
            }' "$log" >>"$results"
    done
    [ "$outcome" = ok ] || failed=1
    printf '%s\t%s\t%s\n' "$label" "$load" "$outcome" >>"$status"
done
load_end="$(cat /proc/loadavg 2>/dev/null || echo '?')"

echo
echo "Benchmarks: $runs run(s) each, medians; build $build_dir ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'))"
echo "load average at the start: $load_start"
echo "load average at the end:   $load_end"
echo
awk -F'\t' '
    FNR == NR { load[$1] = $2; outcome[$1] = $3; order[++n] = $1; next }
    {
        key = $1 SUBSEP $2
        if (!(key in count)) { figures[$1] = figures[$1] (figures[$1] == "" ? "" : SUBSEP) $2; unit[key] = $4 }
        values[key, ++count[key]] = $3
    }
    function median(key,    m, i, j, t, v) {
        m = count[key]
        for (i = 1; i <= m; i++) v[i] = values[key, i] + 0
        for (i = 2; i <= m; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
        return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    END {
        printf "%-22s %-62s %12s %-6s %4s %6s\n", "bench", "figure", "median", "unit", "runs", "load"
        for (i = 1; i <= n; i++) {
            b = order[i]
            if (outcome[b] != "ok") { printf "%-22s %s\n", b, outcome[b]; continue }
            k = split(figures[b], names, SUBSEP)
            for (f = 1; f <= k; f++) {
                key = b SUBSEP names[f]
                printf "%-22s %-62s %12.3f %-6s %4d %6s\n", b, names[f], median(key), unit[key], count[key], load[b]
            }
        }
    }' "$status" "$results"
echo
echo "logs: $logs"
exit "$failed"
