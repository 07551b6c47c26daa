#!/usr/bin/env bash
# Measures what a clean ./test.sh costs: clones HEAD into a scratch folder, runs ./test.sh there
# with ccache off and reports CPU time (user + system), wall time, the size of build/test, the
# ten slowest build steps and every step over 20 s of CPU. Run by hand, not by CI.
# usage: scripts/build-cost.sh [cores [commit]]   cores "0,1" runs it on two cores under taskset,
# "" on all; commit defaults to HEAD.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="${1:-}"
commit="$(git -C "$root" rev-parse "${2:-HEAD}")"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kovra-cost.XXXXXX")"
git clone -q "$root" "$scratch/src"
git -C "$scratch/src" checkout -q "$commit"
# The pinned npm data files come from the same lock file; copying them keeps the registry out
# of the figure.
if [ -d "$root/third_party/npm/node_modules" ]; then
    cp -a "$root/third_party/npm/node_modules" "$scratch/src/third_party/npm/"
fi
export KOVRA_STEP_LOG="$scratch/steps.txt" KOVRA_LAUNCHER="$root/scripts/step-cpu.sh" CCACHE_DISABLE=1
: > "$KOVRA_STEP_LOG"
prefix=()
[ -n "$cores" ] && prefix=(taskset -c "$cores")
/usr/bin/time -o "$scratch/total.txt" -f "%e %U %S" "${prefix[@]}" "$scratch/src/test.sh" > "$scratch/test.log" 2>&1
rc=$?
read -r wall user sys < "$scratch/total.txt"
tree="$scratch/src/build/test"
steps_cpu="$(awk '{ s += $1 + $2 } END { printf "%.0f", s }' "$KOVRA_STEP_LOG")"
echo "result: $(tail -n 1 "$scratch/test.log") (rc $rc)"
echo "commit: $commit, cores: ${cores:-all $(nproc)}"
printf 'wall: %.0f s\nCPU: %.0f s (user %.0f + system %.0f), of which compile and link steps %s s\n' \
    "$wall" "$(echo "$user + $sys" | bc)" "$user" "$sys" "$steps_cpu"
echo "build/test: $(du -sh "$tree" | cut -f1)"
echo "slowest ten steps (wall ms from .ninja_log):"
awk 'NR > 1 { print $2 - $1, $4 }' "$tree/.ninja_log" | sort -rn | head -n 10
echo "steps over 20 s of CPU (user + system):"
awk '$1 + $2 > 20 { printf "%.1f %s\n", $1 + $2, $3 }' "$KOVRA_STEP_LOG" | sort -rn
echo "scratch folder: $scratch"
