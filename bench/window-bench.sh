#!/usr/bin/env bash
# Compares a program's window start-up time and memory with a floor program's.
#
# Usage: bench/window-bench.sh [--dpi 96|192] [--hold-ms N] PROGRAM FLOOR [RUNS]
#
# PROGRAM and FLOOR are command lines, split on blanks (so no blanks inside a
# path), for example:
#   bench/window-bench.sh build/linux/src/teiler build/linux/bench/floor_qt
#   WINEPREFIX=/tmp/wprefix bench/window-bench.sh \
#       'wine build/win/teiler.exe' 'wine build/win/bench/floor_win32.exe'
#
# Inside a private desktop (tools/desktop-session.sh) it runs map_timer --rss
# once on each as a warm-up, then RUNS times (default 15) on PROGRAM and FLOOR
# in turn (A B A B ...), and prints the median map_ms (exec to the window's
# MapNotify) and median rss_kib (VmRSS after --hold-ms, default 300) of each,
# and PROGRAM's figure divided by FLOOR's. Under Wine the warm-up leaves the
# wineserver running for the runs after it (it stays about 3 s after its last
# client); the memory is that of the program's own process only.
#
# map_timer is taken from $MAP_TIMER, else build/linux/bench/map_timer, else
# the PATH. Exits non-zero if any run fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
    echo "usage: $0 [--dpi 96|192] [--hold-ms N] PROGRAM FLOOR [RUNS]" >&2
    exit 2
}

dpi=96
hold_ms=300
while [ "$#" -gt 0 ]; do
    case "$1" in
        --dpi)
            [ "$#" -ge 2 ] || usage
            dpi=$2
            shift 2
            ;;
        --hold-ms)
            [ "$#" -ge 2 ] || usage
            hold_ms=$2
            shift 2
            ;;
        --in-session) break ;;
        -*) usage ;;
        *) break ;;
    esac
done

if [ "${1:-}" != "--in-session" ]; then
    if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then usage; fi
    runs=${3:-15}
    [[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
    [[ "$hold_ms" =~ ^[0-9]+$ ]] || usage
    if [ -z "${MAP_TIMER:-}" ]; then
        if [ -x "$root/build/linux/bench/map_timer" ]; then
            MAP_TIMER=$root/build/linux/bench/map_timer
        else
            MAP_TIMER=$(command -v map_timer) || {
                echo "window-bench: map_timer not found; build it or set MAP_TIMER" >&2
                exit 2
            }
        fi
    fi
    export MAP_TIMER
    exec "$root/tools/desktop-session.sh" --dpi "$dpi" -- \
        bash "${BASH_SOURCE[0]}" --in-session "$1" "$2" "$runs" "$hold_ms"
fi

# Inside the desktop session.
shift
program=$1
floor=$2
runs=$3
hold_ms=$4

# Runs map_timer on a command line; prints "map_ms rss_kib".
measure() {
    local out map rss
    # shellcheck disable=SC2086  # the command line is split on purpose
    if ! out=$("$MAP_TIMER" --rss --hold-ms "$hold_ms" -- $1); then
        echo "window-bench: map_timer failed on: $1" >&2
        return 1
    fi
    map=$(sed -n 's/^map_ms=//p' <<<"$out")
    rss=$(sed -n 's/^rss_kib=//p' <<<"$out")
    if [ -z "$map" ] || [ -z "$rss" ]; then
        echo "window-bench: no figures from map_timer on: $1" >&2
        return 1
    fi
    echo "$map $rss"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

range() {
    sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " .. " hi }'
}

measure "$program" >/dev/null
measure "$floor" >/dev/null

program_map=()
program_rss=()
floor_map=()
floor_rss=()
for ((i = 0; i < runs; i++)); do
    read -r map rss < <(measure "$program")
    [ -n "${rss:-}" ] || exit 1
    program_map+=("$map")
    program_rss+=("$rss")
    read -r map rss < <(measure "$floor")
    [ -n "${rss:-}" ] || exit 1
    floor_map+=("$map")
    floor_rss+=("$rss")
    unset map rss
done

pm=$(printf '%s\n' "${program_map[@]}" | median)
pr=$(printf '%s\n' "${program_rss[@]}" | median)
fm=$(printf '%s\n' "${floor_map[@]}" | median)
fr=$(printf '%s\n' "${floor_rss[@]}" | median)

echo "window-bench: $runs runs each at $TEILER_SESSION_DPI dpi, hold ${hold_ms} ms"
echo "program: $program"
echo "floor:   $floor"
printf 'program_map_ms=%.1f (%s)\n' "$pm" "$(printf '%s\n' "${program_map[@]}" | range)"
printf 'floor_map_ms=%.1f (%s)\n' "$fm" "$(printf '%s\n' "${floor_map[@]}" | range)"
printf 'program_rss_kib=%.0f (%s)\n' "$pr" "$(printf '%s\n' "${program_rss[@]}" | range)"
printf 'floor_rss_kib=%.0f (%s)\n' "$fr" "$(printf '%s\n' "${floor_rss[@]}" | range)"
awk -v pm="$pm" -v fm="$fm" -v pr="$pr" -v fr="$fr" 'BEGIN {
    printf "ratio_map=%.2f\nratio_rss=%.2f\n", pm / fm, pr / fr }'
