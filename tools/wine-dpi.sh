#!/usr/bin/env bash
# Runs a Windows program under Wine at a given resolution: sets the prefix's
# LogPixels, restarts its server so the setting takes effect, then runs the
# program through tools/wine-run.sh. The exit code is the program's.
# Usage: tools/wine-dpi.sh DPI PREFIX PROGRAM [ARGS...]
set -euo pipefail
[ "$#" -ge 3 ] || { echo "usage: $0 DPI PREFIX PROGRAM [ARGS...]" >&2; exit 2; }
dpi=$1 prefix=$2
shift 2
run="$(dirname "$0")/wine-run.sh"
"$run" --prefix "$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
"$run" --prefix "$prefix" --stop
exec "$run" --prefix "$prefix" "$@"
