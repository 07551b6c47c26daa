#!/usr/bin/env bash
# Installs what is missing, builds the application, the tests and the benchmarks,
# and runs every test. The exit code is the result.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/check-layers.sh"
"$root/scripts/build.sh" app
"$root/scripts/build.sh" test
exec "$root/scripts/run-tests.sh"
