#!/usr/bin/env bash
# Two checks of coroutine code.
#
# 1. Refuses a co_await inside a conditional expression (cond ? co_await a : b). Clang's
#    optimised build miscompiles some of them: a chat record read written that way crashed the
#    RelWithDebInfo application on its first call while the Debug tests passed. Write if/else.
# 2. Refuses a coroutine started fire-and-forget that does not catch at its boundary: a
#    coroutine lambda whose task Qt drops (handed to connect, singleShot, invokeMethod,
#    callOnTimeout) or that is called where it is written as a whole statement, without a
#    try block that catches (...) or std::exception. scripts/check-detached-coroutines.py
#    says exactly what it reads; its self-test runs first.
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
python3 "$root/scripts/check-detached-coroutines.py" --self-test
python3 "$root/scripts/check-detached-coroutines.py" src tests bench
