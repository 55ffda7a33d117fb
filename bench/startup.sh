#!/usr/bin/env bash
# Start-up benchmark: starts TavroVPN and the floor program (the smallest
# Qt Quick window, bench/floor) N times each, offscreen, with
# TAVROVPN_EXIT_AFTER_FIRST_FRAME=1, and prints for each the median time from
# launch to the first frame on screen and the median peak resident memory,
# and the median CPU time (user + system) of the whole run, which a busy
# machine disturbs less than the wall-clock figure; then TavroVPN's figures
# divided by the floor's (the goal is at most 1.5).
#
#   bench/startup.sh [RUNS]        (default 20; build dir: $TAVRO_BUILD_DIR or build/)
#
# Time to first frame: the launch moment is taken just before the program is
# started ($EPOCHREALTIME), the program writes the wall-clock moment of its
# first frameSwapped to standard error; both programs go through the same
# /usr/bin/time wrapper, which also reports the peak RSS. The runs alternate
# between the two programs after one unmeasured warm-up run each.
# TavroVPN reads its stored token at start, so without a D-Bus session the
# benchmark runs inside a fresh one with an unlocked keyring.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRO_BUILD_DIR:-$root/build}
runs=${1:-20}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${TAVRO_BENCH_IN_SESSION:-}" ]; then
    TAVRO_BENCH_IN_SESSION=1 exec "$root/tests/support/with-keyring.sh" "$0" "$@"
fi

app=$build/host/TavroVPN
floor=$build/bench/tavrovpn_floor
for program in "$app" "$floor"; do
    [ -x "$program" ] || { echo "Not built: $program (run scripts/build.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export TAVROVPN_EXIT_AFTER_FIRST_FRAME=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# run PROGRAM: prints "<ms to first frame> <peak RSS in KiB> <CPU ms of the whole run>".
run() {
    local start first rss cpu
    start=${EPOCHREALTIME/[.,]/}
    if ! /usr/bin/time -f 'peak-rss-kib %M\ncpu-s %U %S' -o "$scratch/time" "$1" >/dev/null 2>"$scratch/err"; then
        echo "$1 failed:" >&2
        cat "$scratch/err" "$scratch/time" >&2
        exit 1
    fi
    first=$(awk '$1 == "first-frame-epoch-us" { print $2 }' "$scratch/err")
    rss=$(awk '$1 == "peak-rss-kib" { print $2 }' "$scratch/time")
    cpu=$(awk '$1 == "cpu-s" { print ($2 + $3) * 1000 }' "$scratch/time")
    [ -n "$first" ] || { echo "$1 ended without a first frame" >&2; cat "$scratch/err" >&2; exit 1; }
    if grep -q 'qrc:/' "$scratch/err"; then
        echo "$1 reported QML errors; its figures are not those of the real pages:" >&2
        grep 'qrc:/' "$scratch/err" | head -3 >&2
    fi
    awk -v s="$start" -v f="$first" -v r="$rss" -v c="$cpu" 'BEGIN { printf "%.1f %d %d\n", (f - s) / 1000, r, c }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run "$app" >/dev/null
run "$floor" >/dev/null
: >"$scratch/app" >"$scratch/floor"
for ((i = 0; i < runs; i++)); do
    run "$app" >>"$scratch/app"
    run "$floor" >>"$scratch/floor"
done

read -r app_ms < <(cut -d' ' -f1 "$scratch/app" | median)
read -r app_kib < <(cut -d' ' -f2 "$scratch/app" | median)
read -r floor_ms < <(cut -d' ' -f1 "$scratch/floor" | median)
read -r floor_kib < <(cut -d' ' -f2 "$scratch/floor" | median)
read -r app_cpu < <(cut -d' ' -f3 "$scratch/app" | median)
read -r floor_cpu < <(cut -d' ' -f3 "$scratch/floor" | median)

ratio() { awk -v a="$1" -v f="$2" 'BEGIN { printf "%.2f", a / f }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
printf '%-10s %22s %20s %24s\n' "" "first frame (median)" "peak RSS (median)" "CPU, whole run (median)"
printf '%-10s %19.1f ms %16s MiB %21s ms\n' TavroVPN "$app_ms" "$(mib "$app_kib")" "$app_cpu"
printf '%-10s %19.1f ms %16s MiB %21s ms\n' floor "$floor_ms" "$(mib "$floor_kib")" "$floor_cpu"
printf '%-10s %22s %20s %24s\n' ratio "$(ratio "$app_ms" "$floor_ms")" "$(ratio "$app_kib" "$floor_kib")" \
    "$(ratio "$app_cpu" "$floor_cpu")"
printf '(%d runs each, QT_QPA_PLATFORM=%s)\n' "$runs" "$QT_QPA_PLATFORM"
