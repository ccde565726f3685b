#!/usr/bin/env bash
# Builds "Teiler einer Zahl" (the linux preset) and starts it.
#
# With a display (DISPLAY set and answering) the window opens there and the
# script ends when the program ends. Without one the program is started on a
# private headless desktop (tools/desktop-session.sh): once its window is up a
# screenshot is saved to build/linux/screenshots/run.png, the program is ended
# and the script exits 0.
#
# Works as root and without standard input; installs what it needs.
set -euo pipefail
{ : <&0; } 2>/dev/null || exec </dev/null
cd "$(dirname "$0")/.."

readonly PROGRAM=build/linux/src/app/teiler
readonly SCREENSHOT=build/linux/screenshots/run.png
readonly TITLE="Teiler einer Zahl"
readonly WAIT_LIMIT_S=15

# Inside the headless desktop: start, wait for the painted window, take the
# screenshot, end the program.
if [ "${1:-}" = "--headless" ]; then
    "$PROGRAM" </dev/null &
    program_pid=$!
    trap 'kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true' EXIT
    deadline=$((SECONDS + WAIT_LIMIT_S))
    window=
    until [ -n "$window" ]; do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            echo "run: the program ended before its window appeared" >&2
            exit 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "run: no window \"$TITLE\" within $WAIT_LIMIT_S s" >&2
            exit 1
        fi
        sleep 0.1
        window=$(xwininfo -name "$TITLE" 2>/dev/null |
            awk '/^xwininfo: Window id:/ { id = $4 } /Map State: IsViewable/ { print id }') || true
    done
    mkdir -p "$(dirname "$SCREENSHOT")"
    # Mapped is not yet painted: a painted window shows text, so many colours.
    until import -silent -frame -window "$window" "$SCREENSHOT" 2>/dev/null &&
        [ "$(convert "$SCREENSHOT" -format %k info:)" -gt 16 ]; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "run: the window was not painted within $WAIT_LIMIT_S s" >&2
            exit 1
        fi
        sleep 0.1
    done
    exit 0
fi

bash tools/install-deps.sh run
cmake --preset linux
cmake --build --preset linux --target teiler

if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
    echo "Starting $PROGRAM on $DISPLAY"
    exec "$PROGRAM"
fi

echo "No display: starting $PROGRAM on a private headless desktop"
rm -f "$SCREENSHOT"
bash tools/desktop-session.sh -- bash tools/run.sh --headless
echo "Screenshot of the window: $PWD/$SCREENSHOT"
