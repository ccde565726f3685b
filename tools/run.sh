#!/usr/bin/env bash
# Builds "Teiler einer Zahl" (the linux preset) and starts it.
#
# With a display (DISPLAY set and answering) the window opens there and the
# script ends when the program ends. Without one the program is started on a
# private headless desktop (tools/desktop-session.sh): once its window is up a
# screenshot is saved to build/linux/screenshots/run.png, the program is ended
# and the script exits 0.
#
# run.sh --web builds the page (the web preset) instead and serves
# build/web/page on 127.0.0.1, on a free port, with Python's web server, and
# prints its address. With a display (DISPLAY or WAYLAND_DISPLAY) it serves
# until interrupted (Ctrl+C); without one headless Chromium opens the page,
# a screenshot of it once the program's window is shown is saved to
# build/web/screenshots/run.png, the server is stopped and the script exits 0.
#
# Works as root and without standard input; installs what it needs.
set -euo pipefail
{ : <&0; } 2>/dev/null || exec </dev/null
cd "$(dirname "$0")/.."

readonly PROGRAM=build/linux/src/app/teiler
readonly SCREENSHOT=build/linux/screenshots/run.png
readonly TITLE="Teiler einer Zahl"
readonly WAIT_LIMIT_S=15

# The page, served on this machine only.
run_web() {
    local page=build/web/page screenshot=build/web/screenshots/run.png
    local log=build/web/server.log python=/usr/bin/python3 port=''
    bash tools/install-deps.sh run-web
    cmake --preset web
    cmake --build --preset web --target page
    mkdir -p "$(dirname "$log")"
    # Port 0: the system gives a free one, which the server then names.
    "$python" -u -m http.server --bind 127.0.0.1 --directory "$page" 0 >"$log" 2>&1 </dev/null &
    web_server=$!
    trap 'kill "$web_server" 2>/dev/null || true; wait "$web_server" 2>/dev/null || true' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    local deadline=$((SECONDS + WAIT_LIMIT_S))
    until [ -n "$port" ]; do
        if ! kill -0 "$web_server" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "run: the web server did not start:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
        port=$(sed -n 's/^Serving HTTP on .* port \([0-9][0-9]*\) .*/\1/p' "$log")
    done
    local address="http://127.0.0.1:$port/"
    if [ -n "${WAYLAND_DISPLAY:-}" ] ||
        { [ -n "${DISPLAY:-}" ] && { ! command -v xdpyinfo >/dev/null || timeout 5 xdpyinfo >/dev/null 2>&1; }; }; then
        echo "The page is served at $address (only on this machine); Ctrl+C stops the server"
        tail -n +2 -f "$log" --pid="$web_server" &
        wait "$web_server" || true
        echo "run: the web server stopped (its log: $log)" >&2
        exit 1
    fi
    echo "The page is served at $address; no display: a headless Chromium takes a screenshot"
    mkdir -p "$(dirname "$screenshot")"
    rm -f "$screenshot"
    "$python" tools/page-screenshot.py "$address" "$screenshot" --size 800,600
    echo "Screenshot of the page: $PWD/$screenshot"
}

if [ "${1:-}" = "--web" ]; then
    run_web
    exit 0
fi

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
