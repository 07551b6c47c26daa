#!/usr/bin/env bash
# Starts the built application with the start-up probe in an empty documents root: it must
# paint its main window, print the probe's line and quit by itself. Where strace is present,
# the start-up must not open the token table or the segmenter's dictionaries (both load on
# first use).
# usage: app-startup-probe.sh <kovra binary>
set -uo pipefail
binary="${1:?usage: app-startup-probe.sh <kovra binary>}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
run=("$binary")
if command -v strace >/dev/null 2>&1; then
    # The leak checker cannot run under ptrace.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    run=(strace -f -qq -e trace=open,openat -o "$home/opens.txt" "$binary")
fi
KOVRA_HOME="$home/data" KOVRA_STARTUP_PROBE=1 QT_QPA_PLATFORM=offscreen timeout -s TERM 50 "${run[@]}" \
    > "$home/output.log" 2>&1
rc=$?
if [ "$rc" -ne 0 ] || ! grep -q "startup probe: main window first painted" "$home/output.log"; then
    echo "the application did not report its first frame and quit (code $rc):"
    tail -n 40 "$home/output.log"
    exit 1
fi
grep "startup probe:" "$home/output.log"
if [ -f "$home/opens.txt" ]; then
    if grep -E "cl100k_base|jieba" "$home/opens.txt"; then
        echo "the start-up opened the token table or the segmenter's data"
        exit 1
    fi
    echo "no token table or segmenter file opened during start-up"
fi
