#!/usr/bin/env bash
# Builds the optimised tree and runs the benchmarks in bench/, each RUNS times, then prints one
# table: the median of every figure over the runs, with the load average when each bench
# started. Exits non-zero when the build or any bench fails (a non-zero exit, a time-out, or
# no figure at all).
#
#   scripts/bench.sh [-n RUNS] [-b BUILD_DIR] [-c CONFIG] [-t SECONDS] [--no-build] [--list]
#                    [--before REV] [NAME...]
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
#   --before REV  also run the benches of commit REV (e.g. `--before 678affc chat_open`, or
#              `--before main~5`): a detached worktree of REV in build/bench-before/src, built
#              like the main tree in build/bench-before/opt (only the benches of the chosen rows;
#              $KOVRA_BENCH_BEFORE moves both). Each row runs the before and the after program in
#              turn, RUNS times each, so both see the same load; then the before table, the after
#              table and one table "figure | before | after | load". A bench that REV lacks, that
#              does not build there or whose output cannot be read (no BENCH line) is "not in
#              REV" on the before side and "—" in the last table; the other rows still run, and
#              the exit code is the after side's alone.
#   $KOVRA_JOBS caps the build's parallel steps.
#
# Figures: every bench prints, beside its own lines, one line per figure (bench/kit/BenchKit.h):
#   BENCH <figure> <value> <unit>
# A figure printed twice in one run is kept as <figure>#2, #3, ...
# With --before, the logs of the before runs are <label>.before.run<N>.log.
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
role_editor         bench_role_editor
ROWS

runs="${KOVRA_BENCH_RUNS:-3}"
build_dir="${KOVRA_BENCH_BUILD:-$root/build/opt}"
extra_config="${KOVRA_BENCH_CONFIG:-}"
time_limit=1800
do_build=1
list_only=0
before_rev=""
before_root="${KOVRA_BENCH_BEFORE:-$root/build/bench-before}"
patterns=()
while [ $# -gt 0 ]; do
    case "$1" in
        -n) runs="${2:?-n needs a number}"; shift 2 ;;
        -b) build_dir="${2:?-b needs a folder}"; shift 2 ;;
        -c) extra_config="${2:?-c needs a file}"; shift 2 ;;
        -t) time_limit="${2:?-t needs seconds}"; shift 2 ;;
        --no-build) do_build=0; shift ;;
        --list) list_only=1; shift ;;
        --before) before_rev="${2:?--before needs a commit}"; shift 2 ;;
        -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"; exit 0 ;;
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

# Configures an optimised tree of the sources in $1 in $2 when it has none.
configure_tree() {
    local source="$1" build="$2"
    [ -f "$build/build.ninja" ] && return 0
    if [ "$do_build" = 0 ]; then echo "bench.sh: $build is not a configured tree" >&2; exit 2; fi
    local launcher=()
    if [ -n "${KOVRA_LAUNCHER:-}" ]; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$KOVRA_LAUNCHER" -DCMAKE_CXX_LINKER_LAUNCHER="$KOVRA_LAUNCHER")
    elif command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
    fi
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKOVRA_BUILD_TESTS=ON -DKOVRA_SANITIZE=OFF "${launcher[@]}" >/dev/null
}

# The bench programs a configured tree declares.
programs_of() {
    ninja -C "$1" -t targets all | sed -n 's/^\(bench_[a-z0-9_]*\): .*/\1/p' | grep -v '_autogen' | sort -u
}

# Builds the named programs in a tree.
build_programs() {
    local build="$1"
    shift
    [ "$do_build" = 1 ] && [ $# -gt 0 ] || return 0
    if ! cmake --build "$build" --parallel "${KOVRA_JOBS:-$(nproc)}" --target "$@"; then
        echo "bench.sh: the build of $build failed. Free space where it writes:" >&2
        df -h "$build" >&2 || true
        exit 1
    fi
}

# The program's binary in a tree (each bench is built in its own folder,
# bench/<folder>/<program>; older trees built them all in bench/); empty when it is not built.
binary_of() {
    local candidate
    for candidate in "$1"/bench/*/"$2" "$1/bench/$2"; do
        if [ -f "$candidate" ] && [ -x "$candidate" ]; then
            printf '%s\n' "$candidate"
            return 0
        fi
    done
}

configure_tree "$root" "$build_dir"

# Every bench program the tree declares, then the rows: the table's, then one default row for
# each program the table does not name.
programs="$(programs_of "$build_dir")"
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

mapfile -t targets < <(printf '%s\n' "${selected[@]}" | awk '{ print $2 }' | sort -u)
build_programs "$build_dir" "${targets[@]}"

# The before tree: a detached worktree of the commit, configured and built as the main one.
before_build=""
before_programs=""
before_label=""
if [ -n "$before_rev" ]; then
    before_commit="$(git -C "$root" rev-parse --verify --quiet "$before_rev^{commit}")" ||
        { echo "bench.sh: --before $before_rev is no commit" >&2; exit 2; }
    before_label="$before_rev ($(git -C "$root" rev-parse --short "$before_commit"))"
    mkdir -p "$before_root"
    before_root="$(cd "$before_root" && pwd)"
    before_src="$before_root/src"
    before_build="$before_root/opt"
    if [ -e "$before_src/.git" ]; then
        if [ "$(git -C "$before_src" rev-parse HEAD)" != "$before_commit" ]; then
            git -C "$before_src" checkout --quiet --detach "$before_commit"
        fi
    else
        git -C "$root" worktree add --quiet --detach "$before_src" "$before_commit"
    fi
    # The web pieces' packages are installed once, in the main checkout.
    if [ -d "$root/third_party/npm/node_modules" ] && [ -d "$before_src/third_party/npm" ] &&
        [ ! -e "$before_src/third_party/npm/node_modules" ]; then
        ln -s "$(readlink -f "$root/third_party/npm/node_modules")" "$before_src/third_party/npm/node_modules"
    fi
    # An older tree that does not configure or build is reported per row, never fatal: its
    # benches are then "not in REV" and the after side still runs.
    if (configure_tree "$before_src" "$before_build"); then
        before_programs="$(programs_of "$before_build")"
    else
        echo "bench.sh: $before_label does not configure; its side is left empty" >&2
        before_programs=""
    fi
    mapfile -t before_targets < <(printf '%s\n' "${targets[@]}" | grep -Fx -f <(printf '%s\n' "$before_programs") || true)
    if [ "$do_build" = 1 ] && [ ${#before_targets[@]} -gt 0 ] &&
        ! cmake --build "$before_build" --parallel "${KOVRA_JOBS:-$(nproc)}" --target "${before_targets[@]}" -- -k 0; then
        echo "bench.sh: some benches of $before_label do not build; they are left out of its side" >&2
    fi
fi

logs="$build_dir/bench-logs/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$logs"
: >"$logs/results.tsv" # label, figure, value, unit
: >"$logs/status.tsv"  # label, load, outcome
if [ -n "$before_rev" ]; then
    : >"$logs/results.before.tsv"
    : >"$logs/status.before.tsv"
fi
home="$(mktemp -d "${TMPDIR:-/tmp}/kovra-bench-home-XXXXXX")"
trap 'rm -rf "$home"' EXIT

# One run of one program: run_once BINARY BUILD LOG; sets $run_outcome ("ok" or why not) and
# appends its figures to the results file $run_results under the label $label.
run_once() {
    local binary="$1" build="$2" log="$3" code=0 broken
    # A fresh documents root and temporary folder each run (the application's temporary
    # folder is otherwise shared by every process of the user, which clear it of archives);
    # the screens draw offscreen; the web engine runs without its sandbox and GPU, as in the
    # screen tests.
    mkdir -p "$home/tmp"
    (cd "$home" && env HOME="$home" TMPDIR="$home/tmp" KOVRA_HOME="$home/kovra" KOVRA_ASSETS="$build/assets" \
        QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QTWEBENGINE_DISABLE_SANDBOX=1 \
        QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu "${env_words[@]}" \
        timeout "$time_limit" "$binary" "${args[@]}") >"$log" 2>&1 || code=$?
    rm -rf "${home:?}"/* "$home"/.[!.]* 2>/dev/null || true
    run_outcome="ok"
    if [ "$code" = 124 ]; then run_outcome="FAILED: over ${time_limit} s in run $run (log $log)"; return; fi
    if [ "$code" != 0 ]; then run_outcome="FAILED: exit $code in run $run (log $log)"; return; fi
    if ! grep -q '^BENCH ' "$log"; then
        # An older bench may print its figures in another form: that side has none to show.
        if [ "$build" = "$before_build" ]; then run_outcome="not in $before_rev: no BENCH line (log $log)"; return; fi
        run_outcome="FAILED: no BENCH line in run $run (log $log)"
        return
    fi
    broken="$(grep '^BENCH ' "$log" | awk 'NF != 4 || $3 !~ /^-?[0-9]+(\.[0-9]+)?$/' | head -n 1)"
    if [ -n "$broken" ]; then run_outcome="FAILED: broken line \"$broken\" in run $run (log $log)"; return; fi
    awk -v label="$label" '
        $1 == "BENCH" && NF == 4 && $3 ~ /^-?[0-9]+(\.[0-9]+)?$/ {
            name = $2; if (++count[name] > 1) name = name "#" count[name]
            printf "%s\t%s\t%s\t%s\n", label, name, $3, $4
        }' "$log" >>"$run_results"
}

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
    binary="$(binary_of "$build_dir" "$program")"
    load="$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')"
    before_binary=""
    before_outcome="ok"
    if [ -n "$before_rev" ]; then
        if ! grep -qx "$program" <<<"$before_programs"; then
            before_outcome="not in $before_rev: no $program"
        else
            before_binary="$(binary_of "$before_build" "$program")"
            if [ -z "$before_binary" ]; then before_outcome="not in $before_rev: $program does not build there"; fi
        fi
    fi
    if [ -z "$binary" ]; then
        printf '%s\t%s\t%s\n' "$label" "-" "FAILED: $program is not built" >>"$logs/status.tsv"
        [ -n "$before_rev" ] && printf '%s\t%s\t%s\n' "$label" "-" "$before_outcome" >>"$logs/status.before.tsv"
        failed=1
        continue
    fi
    outcome="ok"
    for ((run = 1; run <= runs; run++)); do
        # With a before tree the two take turns, the first place changing from run to run.
        sides=(after)
        if [ -n "$before_binary" ] && [ "$before_outcome" = ok ]; then
            if ((run % 2)); then sides=(before after); else sides=(after before); fi
        fi
        for side in "${sides[@]}"; do
            [ "$side" = after ] && [ "$outcome" != ok ] && continue
            [ "$side" = before ] && [ "$before_outcome" != ok ] && continue
            printf 'bench.sh: %s%s run %d of %d (load %s)\n' "$label" "$([ "$side" = before ] && echo ' (before)')" \
                "$run" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)" >&2
            if [ "$side" = after ]; then
                run_results="$logs/results.tsv"
                run_once "$binary" "$build_dir" "$logs/$label.run$run.log"
                outcome="$run_outcome"
            else
                run_results="$logs/results.before.tsv"
                run_once "$before_binary" "$before_build" "$logs/$label.before.run$run.log"
                before_outcome="$run_outcome"
            fi
        done
    done
    [ "$outcome" = ok ] || failed=1
    printf '%s\t%s\t%s\n' "$label" "$load" "$outcome" >>"$logs/status.tsv"
    if [ -n "$before_rev" ]; then
        printf '%s\t%s\t%s\n' "$label" "$load" "$before_outcome" >>"$logs/status.before.tsv"
    fi
done
load_end="$(cat /proc/loadavg 2>/dev/null || echo '?')"

# The medians of one side: label, figure, median, unit, runs (tab-separated).
medians() {
    awk -F'\t' '
        {
            key = $1 SUBSEP $2
            if (!(key in count)) { order[++n] = key; unit[key] = $4 }
            values[key, ++count[key]] = $3
        }
        function median(key,    m, i, j, t, v) {
            m = count[key]
            for (i = 1; i <= m; i++) v[i] = values[key, i] + 0
            for (i = 2; i <= m; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
            return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
        }
        END {
            for (i = 1; i <= n; i++) {
                split(order[i], part, SUBSEP)
                printf "%s\t%s\t%.3f\t%s\t%d\n", part[1], part[2], median(order[i]), unit[order[i]], count[order[i]]
            }
        }' "$1"
}

# The table of one side: print_table STATUS RESULTS.
print_table() {
    awk -F'\t' '
        FNR == NR { load[$1] = $2; outcome[$1] = $3; order[++n] = $1; next }
        { k = ++count[$1]; figure[$1, k] = $2; median[$1, k] = $3; unit[$1, k] = $4; runs[$1, k] = $5 }
        END {
            printf "%-22s %-62s %12s %-6s %4s %6s\n", "bench", "figure", "median", "unit", "runs", "load"
            for (i = 1; i <= n; i++) {
                b = order[i]
                if (outcome[b] != "ok") { printf "%-22s %s\n", b, outcome[b]; continue }
                for (f = 1; f <= count[b]; f++)
                    printf "%-22s %-62s %12.3f %-6s %4d %6s\n", b, figure[b, f], median[b, f], unit[b, f], runs[b, f], load[b]
            }
        }' "$1" <(medians "$2")
}

echo
echo "Benchmarks: $runs run(s) each, medians; build $build_dir ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'))"
[ -n "$before_rev" ] && echo "before: $before_label, build $before_build"
echo "load average at the start: $load_start"
echo "load average at the end:   $load_end"
echo
if [ -n "$before_rev" ]; then
    echo "Before ($before_label):"
    print_table "$logs/status.before.tsv" "$logs/results.before.tsv"
    echo
    echo "After ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')):"
    print_table "$logs/status.tsv" "$logs/results.tsv"
    echo
    echo "Before and after (medians; \"—\": no such figure or bench on that side):"
    # Every figure of either side, in the after side's order, then those only the before has.
    awk -F'\t' '
        FILENAME == ARGV[1] { load[$1] = $2; outcome[$1] = $3; rows[++n] = $1; next }
        FILENAME == ARGV[2] { boutcome[$1] = $3; next }
        FILENAME == ARGV[3] { key = $1 SUBSEP $2; before[key] = $3; bunit[key] = $4; border[$1] = border[$1] SUBSEP $2; next }
        { key = $1 SUBSEP $2; after[key] = $3; unit[key] = $4; aorder[$1] = aorder[$1] SUBSEP $2 }
        # Twelve columns wide; "—" padded by hand, as some awks count its bytes.
        function cell(key, side) { return (key in side) ? sprintf("%12.3f", side[key]) : sprintf("%11s", "") "—" }
        END {
            printf "%-22s %-62s %12s %12s %-6s %6s\n", "bench", "figure", "before", "after", "unit", "load"
            for (i = 1; i <= n; i++) {
                b = rows[i]
                if (outcome[b] != "ok" && boutcome[b] != "ok") {
                    printf "%-22s before: %s; after: %s\n", b, boutcome[b], outcome[b]
                    continue
                }
                k = split(substr(aorder[b], 2), names, SUBSEP)
                if (aorder[b] == "") k = 0
                m = split(substr(border[b], 2), bnames, SUBSEP)
                if (border[b] == "") m = 0
                for (f = 1; f <= m; f++) { key = b SUBSEP bnames[f]; if (!(key in after)) names[++k] = bnames[f] }
                for (f = 1; f <= k; f++) {
                    key = b SUBSEP names[f]
                    u = (key in unit) ? unit[key] : bunit[key]
                    printf "%-22s %-62s %s %s %-6s %6s\n", b, names[f], cell(key, before), cell(key, after), u, load[b]
                }
            }
        }' "$logs/status.tsv" "$logs/status.before.tsv" <(medians "$logs/results.before.tsv") <(medians "$logs/results.tsv")
else
    print_table "$logs/status.tsv" "$logs/results.tsv"
fi
echo
echo "logs: $logs"
exit "$failed"
