#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix; CMake uses it as the
# emulator of the Windows build, so ctest runs the test programs through it.
#
# Usage: tools/wine-run.sh [--prefix DIR] [--dpi DPI] PROGRAM [ARGS...]
#        tools/wine-run.sh [--prefix DIR] [--dpi DPI] --start | --stop
#
# DIR (default: $WINEPREFIX, one of the two is required) is created on first
# use, as a copy of DIR's sibling wine-template, which `wineboot -i` makes once.
# With --dpi, the copy gets that resolution (its LogPixels) as it is made; a
# prefix keeps the resolution it was made with, and asking for another one is
# an error, so one prefix per resolution.
#
# Whoever starts the prefix's wineserver stops it: when no server runs for the
# prefix, one is started with Wine's own background processes, the program
# runs, and afterwards the server and every process it still runs are stopped
# and waited for, so nothing is left for the next test. When a server already
# runs (--start), the program runs in it and the server stays: --start starts
# one that stays until --stop, for a caller that runs many programs in a row.
# The exit code is the program's.
#
# Without standard input, output or a display it works all the same. Wine's
# background processes never get the caller's output: a caller that waits for
# the end of the program's output (ctest does) is not held up by them.
# Needs: wine wine64 (and util-linux for flock).
set -euo pipefail

usage() {
    echo "usage: $0 [--prefix DIR] [--dpi DPI] PROGRAM [ARGS...] | [--prefix DIR] [--dpi DPI] --start | --stop" >&2
    exit 2
}

prefix=${WINEPREFIX:-}
case "${1:-}" in
    --prefix)
        [ "$#" -ge 2 ] || usage
        prefix=$2
        shift 2
        ;;
    --prefix=*)
        prefix=${1#--prefix=}
        shift
        ;;
esac
dpi=
case "${1:-}" in
    --dpi)
        [ "$#" -ge 2 ] || usage
        dpi=$2
        shift 2
        ;;
    --dpi=*)
        dpi=${1#--dpi=}
        shift
        ;;
esac
if [ "$#" -eq 0 ] || [ -z "$prefix" ]; then
    usage
fi
[[ "$dpi" =~ ^([1-9][0-9]{1,2})?$ ]] || usage
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or Gecko installers, and no menu entries or icons in $HOME.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=d}

for tool in wine wineboot wineserver flock; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "wine-run.sh: $tool is missing (apt-get install wine wine64 util-linux)" >&2
        exit 127
    }
done

# Stops the prefix's server and every process in it, and waits until the
# server has gone, so that the next start finds none half way down.
stop_server() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

if [ "$1" = --stop ]; then
    [ -d "$prefix" ] || exit 0
    stop_server
    exit 0
fi

# Runs a command detached from everything the caller handed us: standard
# streams on /dev/null and every other inherited descriptor closed. Whatever
# it leaves running (the server, Wine's services) then holds none of them.
detached() {
    (
        for fd in "/proc/$BASHPID/fd/"*; do
            fd=${fd##*/}
            if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
        done
        exec "$@"
    ) </dev/null >/dev/null 2>&1
}

# One caller at a time sets the prefix and the server up (ctest may run tests
# in parallel); the lock is released before the program runs.
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.teiler-ready" ]; then
    # `wineboot -i` takes some seconds of processor time, so it runs once per
    # folder, into a template no program ever runs in, and each prefix in the
    # folder starts as a copy of it: a prefix names no folder of its own (its
    # drives are relative links), and its server is found by the folder's
    # inode, so a copy is a prefix of its own.
    template=$(dirname "$prefix")/wine-template
    (
        exec 8>"$template.lock"
        flock 8
        if [ ! -f "$template/.teiler-ready" ]; then
            echo "wine-run.sh: creating the Wine prefix $template" >&2
            rm -rf "$template"
            export WINEPREFIX=$template
            if ! detached env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i; then
                echo "wine-run.sh: wineboot -i failed in $template" >&2
                exit 125
            fi
            # The server wineboot started holds the session; it is stopped, so
            # that the template stays as it is.
            detached wineserver -k || true
            detached wineserver -w || true
            : >"$template/.teiler-ready"
        fi
        # Copied under another name and then renamed, so that a copy cut
        # short never passes for a ready prefix.
        echo "wine-run.sh: making the Wine prefix $prefix from $template${dpi:+ at $dpi dpi}" >&2
        rm -rf "$prefix" "$prefix.copying"
        # Wine's program images (two thirds of a gigabyte) are only ever read,
        # so the copy links them; every other file, the registry, the .ini
        # files and what a program writes, is a copy of its own.
        cp -a --link "$template" "$prefix.copying"
        find "$prefix.copying" -type f ! -iregex '.*\.\(dll\|exe\|drv\|sys\|ocx\|cpl\|acm\|ax\|tlb\|nls\|ttf\|fon\)' \
            -exec sh -c 'for file; do cp -p "$file" "$file.own" && mv -f "$file.own" "$file"; done' sh {} +
        if [ -n "$dpi" ]; then
            # Written into the registry file while no server has it open, as
            # `reg add` would write it: the value right after the key's header.
            awk -v value="$(printf '"LogPixels"=dword:%08x' "$dpi")" '
                { print }
                done == 0 && $0 ~ /^\[Control Panel\\\\Desktop\] / { found = 1; next }
                found == 1 && /^#time=/ { print value; found = 0; done = 1 }
                END { if (done == 0) exit 1 }' "$prefix.copying/user.reg" >"$prefix.copying/user.reg.new"
            mv "$prefix.copying/user.reg.new" "$prefix.copying/user.reg"
        fi
        mv "$prefix.copying" "$prefix"
    )
fi
# The prefix's resolution, as its registry holds it (none written: 96).
made_at=$(awk '
    /^\[/ { inside = ($0 ~ /^\[Control Panel\\\\Desktop\] /) }
    inside && /^"LogPixels"=dword:[0-9a-f]+$/ { sub(/^"LogPixels"=dword:/, ""); value = $0 }
    END { print value == "" ? "60" : value }' "$prefix/user.reg")
made_at=$((16#$made_at))
if [ -n "$dpi" ] && [ "$dpi" != "$made_at" ]; then
    echo "wine-run.sh: $prefix was made at $made_at dpi, not $dpi: one prefix per resolution" >&2
    exit 2
fi
# Starting a server fails (harmlessly) when one is running for the prefix: the
# program is then a guest in it. A started server stays until it is stopped;
# wineboot.exe starts Wine's background processes in it and returns once they
# are up, so the program starts warm.
started=0
if detached wineserver -p; then
    started=1
    detached wine wineboot.exe || true
fi
exec 9>&-

if [ "$1" = --start ]; then
    exit 0
fi
if [ "$started" = 0 ]; then
    exec wine "$@"
fi
# The program runs as a child of this script, so the server is stopped after
# it, also when this script is told to end.
trap 'stop_server' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
status=0
wine "$@" || status=$?
exit "$status"
