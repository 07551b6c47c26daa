#!/usr/bin/env bash
# Starts the built application in an empty documents root and expects it still running after
# a few seconds: the whole binary links, finds its assets and gets through start-up.
# usage: app-starts.sh <kovra binary>
set -uo pipefail
binary="${1:?usage: app-starts.sh <kovra binary>}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
KOVRA_HOME="$home" QT_QPA_PLATFORM=offscreen timeout -s TERM 8 "$binary" > "$home/output.log" 2>&1
rc=$?
if [ "$rc" -ne 124 ]; then
    echo "the application ended with code $rc during start-up:"
    tail -n 40 "$home/output.log"
    exit 1
fi
echo "the application was still running after 8 s"
