#!/usr/bin/env bash
# Refuses a co_await inside a conditional expression (cond ? co_await a : b). Clang's
# optimised build miscompiles some of them: a chat record read written that way crashed the
# RelWithDebInfo application on its first call while the Debug tests passed. Write if/else.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
hits="$(grep -rnE --include='*.cpp' --include='*.h' '(\?[[:space:]]*co_await)|(^[[:space:]]*:[[:space:]]*co_await)|([^:[:space:]][[:space:]]*[^:]:[[:space:]]*co_await)' src tests bench \
    | grep -vE ':[0-9]+:[[:space:]]*(case[[:space:]].*|default[[:space:]]*):[[:space:]]*co_await' || true)"
if [ -n "$hits" ]; then
    echo "co_await inside a conditional expression (write if/else):" >&2
    echo "$hits" >&2
    exit 1
fi
