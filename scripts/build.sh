#!/usr/bin/env bash
# Configures and builds one of the two build trees: "app" (RelWithDebInfo) or "test"
# (Debug -O0 with AddressSanitizer and UndefinedBehaviorSanitizer, tests and benchmarks).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:?usage: build.sh app|test}"

launcher=()
if [ -n "${KOVRA_LAUNCHER:-}" ]; then
    # scripts/build-cost.sh measures each compile and link step through its own launcher.
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$KOVRA_LAUNCHER" -DCMAKE_CXX_LINKER_LAUNCHER="$KOVRA_LAUNCHER")
elif command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
fi

case "$kind" in
    app|test) ;;
    *) echo "usage: build.sh app|test" >&2; exit 2 ;;
esac

# The tree's cache variables, its folder build/<kind>, Ninja and Clang are those of the preset
# of that name in CMakePresets.json. Clang compiles this code base in about half the CPU time
# of GCC, and its warnings do not depend on the optimisation level, so the test tree's -Werror
# build also proves the application tree's.
build_dir="$root/build/$kind"
cmake -S "$root" --preset "$kind" "${launcher[@]}" >/dev/null
# KOVRA_JOBS caps the parallel steps (a machine shared with other builds).
if ! cmake --build "$build_dir" --parallel "${KOVRA_JOBS:-$(nproc)}"; then
    # A compiler or linker that cannot write its output reports it obscurely; the free space
    # says at once whether a full disk was the cause.
    echo "The build failed. Free space where it writes:" >&2
    df -h "$build_dir" "${CCACHE_DIR:-$HOME/.cache/ccache}" 2>/dev/null >&2 || true
    exit 1
fi
