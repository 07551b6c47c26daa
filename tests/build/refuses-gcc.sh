#!/usr/bin/env bash
# Configures the project with GCC in a scratch folder: CMake must fail, saying to use Clang.
#
#   refuses-gcc.sh <source folder>
set -uo pipefail
source="${1:?usage: refuses-gcc.sh <source folder>}"
gxx="$(command -v g++ || true)"
if [ -z "$gxx" ]; then
    echo "no g++ here: nothing to refuse"
    exit 77
fi
tree="$(mktemp -d "${TMPDIR:-/tmp}/kovra-gcc-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
output="$(cmake -S "$source" -B "$tree" -G Ninja -DCMAKE_CXX_COMPILER="$gxx" -DKOVRA_BUILD_TESTS=OFF 2>&1)"
status=$?
if [ "$status" -eq 0 ]; then
    echo "FAIL: configuring with GCC succeeded"
    exit 1
fi
if ! grep -q "built with Clang only" <<<"$output"; then
    echo "FAIL: configuring with GCC failed without naming Clang:"
    echo "$output"
    exit 1
fi
echo "configuring with GCC stops: $(grep -m1 'Clang' <<<"$output")"
