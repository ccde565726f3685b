#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix; CMake uses it as the
# emulator of the Windows build, so ctest runs the test programs through it.
#
# Usage: tools/wine-run.sh [--prefix DIR] PROGRAM [ARGS...]
#        tools/wine-run.sh [--prefix DIR] --stop
#
# DIR (default: $WINEPREFIX, one of the two is required) is created on first
# use with `wineboot -i`. Before the program runs, one persistent wineserver is
# started for the prefix if none runs, and Wine's own background processes are
# started with it, so every later program starts warm. The server ends by
# itself TEILER_WINE_PERSIST seconds (default 60) after the last program, or
# at once with --stop. The exit code is the program's.
#
# Without standard input, output or a display it works all the same. Wine's
# background processes never get the caller's output: a caller that waits for
# the end of the program's output (ctest does) is not held up by them.
# Needs: wine wine64 (and util-linux for flock).
set -euo pipefail

usage() {
    echo "usage: $0 [--prefix DIR] PROGRAM [ARGS...] | [--prefix DIR] --stop" >&2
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
[ "$#" -gt 0 ] && [ -n "$prefix" ] || usage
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

if [ "$1" = --stop ]; then
    [ -d "$prefix" ] || exit 0
    wineserver -k 2>/dev/null || true
    exit 0
fi

# Runs a command detached from everything the caller handed us: standard
# streams on /dev/null and every other inherited descriptor closed. Whatever
# it leaves running (the server, Wine's services) then holds none of them.
detached() {
    (
        for fd in /proc/$BASHPID/fd/*; do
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
    echo "wine-run.sh: creating the Wine prefix $prefix" >&2
    if ! detached env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i; then
        echo "wine-run.sh: wineboot -i failed in $prefix" >&2
        exit 125
    fi
    # The server wineboot started holds the session; it is replaced below.
    detached wineserver -k || true
    detached wineserver -w || true
    : >"$prefix/.teiler-ready"
fi
# Starting a server fails (harmlessly) when one is running for the prefix.
if detached wineserver "-p${TEILER_WINE_PERSIST:-60}"; then
    detached wine wineboot.exe || true
fi
exec 9>&-

exec wine "$@"
