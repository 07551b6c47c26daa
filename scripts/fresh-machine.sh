#!/usr/bin/env bash
# Tries the README on a new Debian 12 machine: makes a clean bookworm root with debootstrap
# (nothing installed beyond Debian's base system), clones the repository into it and runs the
# README's two commands there as a new user would, without a display. Prints each command's
# result, wall time and CPU time. Run by hand as root on a Debian machine, not by CI; it
# downloads about 2 GB of packages and builds both trees from scratch.
# usage: scripts/fresh-machine.sh [root folder [commit]]
#   root folder defaults to /var/tmp/kovra-fresh (made anew), commit to HEAD.
#   KOVRA_JOBS caps the parallel build steps inside; KOVRA_FRESH_MIRROR picks the mirror;
#   KOVRA_FRESH_LANG is the machine's locale (default zh_CN.UTF-8, a machine set up in Chinese,
#   where fontconfig's "monospace" is a proportional face).
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-/var/tmp/kovra-fresh}"
commit="$(git -C "$repo" rev-parse "${2:-HEAD}")"
mirror="${KOVRA_FRESH_MIRROR:-http://deb.debian.org/debian}"
jobs="${KOVRA_JOBS:-$(nproc)}"
start_seconds="${KOVRA_APP_SECONDS:-20}"
lang="${KOVRA_FRESH_LANG:-zh_CN.UTF-8}"

[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot need it)"; exit 2; }
case "$dir" in /?*/*|/var/tmp/*) ;; *) echo "give a root folder at least two levels deep (it is made anew)"; exit 2 ;; esac
if ! command -v debootstrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null || exit 2
fi

mounts=(proc sys dev dev/pts dev/shm)
unmount_all() {
    local m
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        m="$dir/${mounts[$i]}"
        mountpoint -q "$m" && umount -l "$m"
    done
}
trap unmount_all EXIT

# A root left by an earlier run is removed only once nothing is mounted inside it.
if [ -e "$dir" ]; then
    unmount_all
    if grep -q " $dir/" /proc/mounts; then echo "$dir still has mounts inside; not removing it"; exit 2; fi
    rm -rf --one-file-system "$dir"
fi
mkdir -p "$dir"

log="$dir.log"
: > "$log"
echo "making a bookworm root in $dir (log: $log)"
if ! debootstrap --variant=minbase bookworm "$dir" "$mirror" >> "$log" 2>&1; then
    echo "debootstrap failed (see $log)"; exit 1
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"
# debootstrap leaves no /etc/hosts; an installed Debian has one naming localhost.
[ -e "$dir/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' > "$dir/etc/hosts"
mount -t proc proc "$dir/proc"
mount -t sysfs sys "$dir/sys"
mount --bind /dev "$dir/dev"
mount -t devpts devpts "$dir/dev/pts"
mount -t tmpfs -o mode=1777 shm "$dir/dev/shm"

# The locale the machine was set up with.
if [ "$lang" != C.UTF-8 ]; then
    chroot "$dir" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q locales >> "$log" 2>&1 || exit 1
    echo "$lang ${lang#*.}" > "$dir/etc/locale.gen"
    chroot "$dir" locale-gen >> "$log" 2>&1 || exit 1
fi

# A machine that reaches the registries through a TLS-inspecting proxy trusts the proxy's
# certificate authority; the new root gets the host's local authorities, which the
# ca-certificates package (installed by the README's step) adds to the system store, and
# Node.js is pointed at that store as such a machine's user would have it.
extra_ca=()
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$dir/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
    extra_ca=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi

# The clone a new user makes; the host's git, since the base system has none.
git clone -q "$repo" "$dir/root/kovra" && git -C "$dir/root/kovra" checkout -q "$commit" || exit 1

# Runs a command in the root with a clean environment and no display ([NAME=value...] command).
inside=(chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        LANG="$lang" TERM=dumb KOVRA_JOBS="$jobs" "${extra_ca[@]}")
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
cpu_of() { # <time file>: "user + system" CPU seconds
    # The last line: a failed command's time file starts with "Command exited with ...".
    tail -n 1 "$1" | awk '{ printf "%.0f CPU-s (user %.0f + system %.0f)", $2 + $3, $2, $3 }'
}

# ./run.sh installs, builds and then becomes the application (exec). It passes when the
# application has started and is still running after a while; it has no display, so it runs
# on the offscreen platform.
echo "running ./run.sh"
began=$(date +%s)
/usr/bin/time -o "$dir/run.time" -f "%e %U %S" \
    "${inside[@]}" QT_QPA_PLATFORM=offscreen bash -c 'cd /root/kovra && exec ./run.sh' > "$dir/run.log" 2>&1 &
runner=$!
app=""
while kill -0 "$runner" 2>/dev/null; do
    # /usr/bin/time's child is chroot, which becomes env, bash, run.sh and finally the application.
    for pid in $(pgrep -P "$runner" || true); do
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in */build/app/src/kovra) app=$pid ;; esac
    done
    [ -n "$app" ] && break
    sleep 2
done
run_result="failed"
if [ -n "$app" ]; then
    built=$(($(date +%s) - began))
    sleep "$start_seconds"
    if kill -0 "$app" 2>/dev/null; then
        run_result="passed: installed and built in $(minutes "$built"), the application ran ${start_seconds} s"
        kill "$app"
    else
        run_result="failed: the application ended within ${start_seconds} s of its start"
    fi
fi
wait "$runner"
run_rc=$?
[ -n "$app" ] || run_result="failed (rc $run_rc) before the application started"
run_wall=$(($(date +%s) - began))

echo "running ./test.sh"
began=$(date +%s)
/usr/bin/time -o "$dir/test.time" -f "%e %U %S" "${inside[@]}" bash -c 'cd /root/kovra && ./test.sh' > "$dir/test.log" 2>&1
test_rc=$?
test_wall=$(($(date +%s) - began))

echo "---- failed tests (from $dir/test.log) ----"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Failed|Not Run|Timeout)' "$dir/test.log" || echo "none"
echo "---- fresh machine: Debian $(cat "$dir/etc/debian_version"), LANG=$lang, commit $commit, KOVRA_JOBS=$jobs ----"
echo "font packages: $("${inside[@]}" dpkg-query -W -f='${Package} ' 'fonts-*' 2>/dev/null)"
echo "./run.sh: $run_result; $(minutes "$run_wall") wall, $(cpu_of "$dir/run.time") (log $dir/run.log)"
echo "./test.sh: $(tail -n 1 "$dir/test.log") (rc $test_rc); $(minutes "$test_wall") wall, $(cpu_of "$dir/test.time") (log $dir/test.log)"
case "$run_result" in passed*) [ "$test_rc" -eq 0 ] ;; *) false ;; esac
