#!/usr/bin/env bash
# Times the application under a private X server (xvfb-run, xcb) on a private home, with the
# start-up probe (KOVRA_STARTUP_PROBE, see src/app/StartupProbe.h). Each run prints the probe's
# line; take the median of the runs.
#   measure-app.sh start <kovra> [runs]
#       launch to the main window's first frame, on a home with the consent given and one chat
#   measure-app.sh open <kovra> <bench_chat_open> <messages> [runs]
#       a click on the Chat tab, then on the card of one stored chat of that many messages
#       (xdotool), to the chat page's first frame, with the steps between; then the median
#   measure-app.sh idle <kovra> [runs]
#       launch on the same home, wait for the home page's first frame, settle IDLE_SECONDS
#       (default 5) and read the resident set and smaps_rollup; then the median resident set and
#       the mappings of the last run that hold the most of it (TOP_MAPPINGS, default 15; the
#       whole smaps copy goes to SMAPS_OUT when set)
# KOVRA_ASSETS must name the assets folder of the build.
set -uo pipefail
# One X server for every run.
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
mode="${1:?usage: measure-app.sh start|open|idle <kovra> ...}"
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
    elif [ "$mode" = idle ]; then
        once KOVRA_IDLE_PROBE="${IDLE_SECONDS:-5}" KOVRA_IDLE_SMAPS="$home/smaps.txt"
        line="$(grep 'idle probe' "$home/out.txt")"
        echo "run $i: $line"
        echo "$line" | grep -o 'resident set [0-9.]*' | awk '{print $3}' >>"$home/rss.txt"
    else
        : >"$home/out.txt"
        once KOVRA_OPEN_PROBE=1 &
        pid=$!
        wait_for "chat tab at" && xdotool mousemove $(at "chat tab") click 1
        wait_for "first chat card" && sleep 1 && xdotool mousemove $(at "first chat card") click 1
        wait $pid
        echo "run $i: $(grep 'press to' "$home/out.txt")"
        echo "       $(grep 'steps after' "$home/out.txt" | sed 's/^open probe: //')"
        grep -o 'first painted frame [0-9.]*' "$home/out.txt" | awk '{print $4}' >>"$home/open.txt"
    fi
done
if [ "$mode" = open ] && [ -s "$home/open.txt" ]; then
    echo "median press to frame: $(sort -n "$home/open.txt" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}') ms ($(cat /proc/loadavg))"
fi
if [ "$mode" = idle ]; then
    [ -s "$home/rss.txt" ] || { echo "no idle sample"; exit 1; }
    echo "median resident set: $(sort -n "$home/rss.txt" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}') MiB ($(cat /proc/loadavg))"
    # smaps: a header line per mapping (address range first), then its "Field: kB" lines.
    [ -n "${SMAPS_OUT:-}" ] && cp "$home/smaps.txt" "$SMAPS_OUT"
    echo "largest resident mappings of the last run (MiB, by file or kind):"
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = (NF >= 6 ? $6 : "[anonymous]"); next}
         /^Rss:/ {rss[name] += $2}
         END {for (n in rss) printf "%8.1f  %s\n", rss[n] / 1024, n}' "$home/smaps.txt" |
        sort -rn | head -n "${TOP_MAPPINGS:-15}"
fi
