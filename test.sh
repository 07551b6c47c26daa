#!/usr/bin/env bash
# Installs what is missing, builds the test tree (the application, the tests and the
# benchmarks, with sanitizers) and runs every test. The exit code is the result.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/format.sh" --check
"$root/scripts/check-layers.sh"
"$root/scripts/check-coroutines.sh"
"$root/scripts/build.sh" test
exec "$root/scripts/run-tests.sh"
