#!/usr/bin/env bash
# Formats the C++ sources with the project's .clang-format (Debian 12's clang-format 14, the
# version the style is tuned for).
#
#   format.sh                 formats every source of src/, tests/, bench/ and fuzz/
#   format.sh FILE...         formats the files given
#   format.sh --check         changes nothing; lists the files that differ and fails on any
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! command -v clang-format >/dev/null 2>&1; then
    echo "format.sh: clang-format is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
fi

sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' \
            'fuzz/*.h' 'fuzz/*.cpp'
    else # an unpacked copy without its history
        find src tests bench fuzz -type f \( -name '*.h' -o -name '*.cpp' \) | sort
    fi
}

if [ "${1:-}" = "--check" ]; then
    mapfile -t files < <(sources)
    # One clang-format per batch of files, on every core: the whole tree takes seconds.
    drift="$(printf '%s\0' "${files[@]}" |
        xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run -Werror 2>&1 |
        grep -oE '^[^:]+\.(h|cpp):[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u || true)"
    if [ -n "$drift" ]; then
        echo "These files are not formatted (scripts/format.sh FILE... mends them):" >&2
        printf '  %s\n' $drift >&2
        exit 1
    fi
    exit 0
fi

if [ "$#" -gt 0 ]; then
    clang-format -i "$@"
else
    sources | xargs -d '\n' -n 64 -P "$(nproc)" clang-format -i
fi
