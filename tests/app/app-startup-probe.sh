#!/usr/bin/env bash
# Starts the built application with the start-up probe in an empty documents root: it must
# paint its main window, print the probe's line and quit by itself. Where strace is present,
# the start-up must not open the token table or the segmenter's dictionaries (both load on
# first use).
# Then, under a private X server where xvfb-run is present (offscreen otherwise), the idle
# probe keeps the home page up while the idle warm-ups run: until then nothing may open the
# token table or the segmenter's data, start the web engine's helper process, make the shared
# OpenGL context, map an OpenGL driver or load libmpv (all wait for their first use).
# usage: app-startup-probe.sh <kovra binary>
set -uo pipefail
binary="${1:?usage: app-startup-probe.sh <kovra binary>}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
run=("$binary")
if command -v strace >/dev/null 2>&1; then
    # The leak checker cannot run under ptrace.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    run=(strace -f -qq -e trace=open,openat,execve -o "$home/opens.txt" "$binary")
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

# The settled home page.
rm -f "$home/opens.txt"
mkdir -p "$home/run" && chmod 700 "$home/run"
idle=(env QT_QPA_PLATFORM=offscreen)
command -v xvfb-run >/dev/null 2>&1 && idle=(xvfb-run -a -s "-screen 0 1280x900x24" env QT_QPA_PLATFORM=xcb)
"${idle[@]}" XDG_RUNTIME_DIR="$home/run" KOVRA_HOME="$home/data" KOVRA_STARTUP_PROBE=1 KOVRA_IDLE_PROBE=3 \
    KOVRA_IDLE_SMAPS="$home/smaps.txt" timeout -s TERM 90 "${run[@]}" > "$home/idle.log" 2>&1
rc=$?
if [ "$rc" -ne 0 ] || ! grep -q "idle probe: resident set" "$home/idle.log"; then
    echo "the application did not report its idle home page and quit (code $rc):"
    tail -n 40 "$home/idle.log"
    exit 1
fi
grep "idle probe:" "$home/idle.log"
if ! grep -q "shared GL context made: no" "$home/idle.log"; then
    echo "the idle home page made the web engine's shared OpenGL context"
    exit 1
fi
if grep -E "_dri\.so|libLLVM" "$home/smaps.txt" | head -n 3 | grep .; then
    echo "the idle home page mapped an OpenGL driver"
    exit 1
fi
if [ -f "$home/opens.txt" ]; then
    if grep -E "cl100k_base|jieba|QtWebEngineProcess|libmpv" "$home/opens.txt"; then
        echo "the idle home page opened the token table, the segmenter's data, the web engine's process or libmpv"
        exit 1
    fi
fi
echo "no token table, segmenter, web engine process, OpenGL driver or libmpv on the idle home page"
