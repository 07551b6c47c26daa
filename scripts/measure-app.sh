#!/usr/bin/env bash
# Times the application under a private X server (xvfb-run, xcb) on a private home, with the
# start-up probe (KOVRA_STARTUP_PROBE, see src/app/StartupProbe.h). Each run prints the probe's
# line; take the median of the runs.
#   measure-app.sh start <kovra> [runs]
#       launch to the main window's first frame, on a home with the consent given and one chat
#   measure-app.sh open <kovra> <bench_chat_open> <messages> [runs]
#       a click on the Chat tab, then on the card of one stored chat of that many messages
#       (xdotool), to the chat page's first frame
# KOVRA_ASSETS must name the assets folder of the build.
set -uo pipefail
# One X server for every run.
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
mode="${1:?usage: measure-app.sh start|open <kovra> ...}"
app="${2:?the application binary}"
if [ "$mode" = open ] && ! command -v xdotool >/dev/null; then echo "xdotool is missing: run scripts/install-deps.sh"; exit 1; fi
if [ "$mode" = open ]; then bench="${3:?bench_chat_open}"; messages="${4:?messages}"; runs="${5:-3}"
else bench="$(dirname "$app")/../bench/chat_open/bench_chat_open"; messages=100; runs="${3:-3}"; fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
BENCH_OPEN_SEED_HOME="$home/data" BENCH_OPEN_MESSAGES="$messages" QT_QPA_PLATFORM=offscreen "$bench" >/dev/null 2>&1 ||
    { echo "storing the chat failed"; exit 1; }
once() { # starts the application on the home; its output goes to $home/out.txt
    env QT_QPA_PLATFORM=xcb HOME="$home" XDG_RUNTIME_DIR="$home/run" KOVRA_HOME="$home/data" \
        KOVRA_STARTUP_PROBE="$(date +%s%N)" "$@" timeout 60 "$app" >"$home/out.txt" 2>/dev/null
}
wait_for() { for _ in $(seq 200); do grep -q "$1" "$home/out.txt" && return 0; sleep 0.1; done; return 1; }
at() { grep -o "$1 at [0-9]* [0-9]*" "$home/out.txt" | awk '{print $(NF-1), $NF}'; }
once # the first start writes its files; not counted
for i in $(seq "$runs"); do
    if [ "$mode" = start ]; then
        once
        echo "run $i: $(grep 'startup probe' "$home/out.txt")"
    else
        : >"$home/out.txt"
        once KOVRA_OPEN_PROBE=1 &
        pid=$!
        wait_for "chat tab at" && xdotool mousemove $(at "chat tab") click 1
        wait_for "first chat card" && sleep 1 && xdotool mousemove $(at "first chat card") click 1
        wait $pid
        echo "run $i: $(grep 'press to' "$home/out.txt")"
    fi
done
