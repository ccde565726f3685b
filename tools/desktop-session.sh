#!/usr/bin/env bash
# Runs a command inside a private headless desktop and tears the desktop down
# afterwards.
#
# Usage: tools/desktop-session.sh [--dpi 96|120|144|192] [--screen WxH] [--panel PX] [--a11y]
#                                  -- COMMAND [ARGS...]
#
# What the command gets:
#   DISPLAY                 a private Xvfb server (24 bit, no TCP) with openbox
#                           as window manager; the screen is 1280x1024 at 96
#                           dpi and as much larger as the dpi is (2560x2048 at
#                           192), so that the desktop is 1280x1024 device-
#                           independent pixels at every dpi and a window
#                           placed for 96 dpi stays on screen (--screen
#                           overrides the size); with --panel, a panel of
#                           PX pixels along the bottom edge, which the window
#                           manager keeps free of windows and leaves out of
#                           the work area it announces (_NET_WORKAREA), as a
#                           task bar does
#   XDG_RUNTIME_DIR         a private directory (mode 700), removed afterwards
#   DBUS_SESSION_BUS_ADDRESS a private session bus (dbus-run-session)
#   TEILER_SESSION_DPI      96, 120, 144 or 192; Xft.dpi is set to the same
#                           value, so Qt 6 scales its windows by dpi / 96
#   TEILER_SESSION_DISPLAY  the display, e.g. :90
#   TEILER_SESSION_SCREEN   the screen size in pixels, e.g. 1280x1024
#   TEILER_SESSION_SERVERS  the process ids of the session's X server and
#                           window manager
#   TEILER_SESSION_ID       what marks every process started for the command
#   with --a11y: the AT-SPI bus is running on the session bus and
#   QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is exported.
#
# The exit code is the command's. If the desktop cannot be started the script
# exits with 125 without running the command.
#
# Everything the script starts is stopped by process id on exit, and so is any
# process the command left behind in this session (found by the session's own
# TEILER_SESSION_ID in its environment); nothing else is touched. Works as
# root, without standard input and without an existing display.
# Needs: xvfb x11-utils x11-xserver-utils openbox dbus at-spi2-core.
set -uo pipefail
# Without standard input (closed, not just empty) give the command /dev/null.
{ : <&0; } 2>/dev/null || exec </dev/null

readonly SETUP_FAILED=125
readonly WAIT_LIMIT_S=15

usage() {
    echo "usage: $0 [--dpi 96|120|144|192] [--screen WxH] [--panel PX] [--a11y] -- COMMAND [ARGS...]" >&2
    exit 2
}

log() { echo "desktop-session: $*" >&2; }

# Polls "$@" every 50 ms until it succeeds or WAIT_LIMIT_S seconds pass.
# Stops early if the process whose id is in $watch_pid (if any) has gone.
wait_until() {
    local deadline=$((SECONDS + WAIT_LIMIT_S))
    while ! "$@" >/dev/null 2>&1; do
        if [ -n "${watch_pid:-}" ] && ! kill -0 "$watch_pid" 2>/dev/null; then
            return 1
        fi
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# Sends TERM to the given pids, waits up to 2 s, then sends KILL to those
# still there. Reaps those that are our children.
stop_pids() {
    local pid alive i
    [ "$#" -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null
    for ((i = 0; i < 40; i++)); do
        alive=0
        for pid in "$@"; do
            if kill -0 "$pid" 2>/dev/null && ! is_zombie "$pid"; then alive=1; fi
        done
        [ "$alive" = 1 ] || break
        sleep 0.05
    done
    kill -KILL "$@" 2>/dev/null
    for pid in "$@"; do wait "$pid" 2>/dev/null; done
    return 0
}

is_zombie() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [ "$state" = Z ]
}

# Process ids (other than this shell) whose environment carries our session id.
# One grep reads every process's environment (a process per process would take
# seconds when several sessions end at once); it runs without the id itself.
session_leftovers() {
    local file pid
    env -u TEILER_SESSION_ID grep -lsxzF "TEILER_SESSION_ID=$TEILER_SESSION_ID" /proc/[0-9]*/environ |
        while IFS= read -r file; do
            pid=${file#/proc/}
            pid=${pid%/environ}
            case " $$ ${BASHPID:-} $xvfb_pid $wm_pid " in *" $pid "*) continue ;; esac
            echo "$pid"
        done
}

# ---------------------------------------------------------------------------
# Inner part: runs inside dbus-run-session, with the desktop already up.
if [ "${1:-}" = "--inner-session" ]; then
    shift
    a11y=$1
    shift
    launcher_pid=
    if [ "$a11y" = 1 ]; then
        /usr/libexec/at-spi-bus-launcher --launch-immediately </dev/null >/dev/null 2>&1 &
        launcher_pid=$!
        trap 'stop_pids $launcher_pid' EXIT
        watch_pid=$launcher_pid
        if ! wait_until sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus \
                /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus \
                | grep -q "boolean true"'; then
            log "the AT-SPI bus did not come up"
            exit "$SETUP_FAILED"
        fi
        watch_pid=
        export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    fi
    "$@"
    exit $?
fi

# ---------------------------------------------------------------------------
# Outer part: argument parsing, X server, window manager.
dpi=96
screen=
panel=0
a11y=0
while [ "$#" -gt 0 ]; do
    case "$1" in
        --dpi)
            [ "$#" -ge 2 ] || usage
            dpi=$2
            shift 2
            ;;
        --dpi=*)
            dpi=${1#--dpi=}
            shift
            ;;
        --screen)
            [ "$#" -ge 2 ] || usage
            screen=$2
            shift 2
            ;;
        --screen=*)
            screen=${1#--screen=}
            shift
            ;;
        --panel)
            [ "$#" -ge 2 ] || usage
            panel=$2
            shift 2
            ;;
        --panel=*)
            panel=${1#--panel=}
            shift
            ;;
        --a11y)
            a11y=1
            shift
            ;;
        --)
            shift
            break
            ;;
        *) usage ;;
    esac
done
[ "$#" -gt 0 ] || usage
case "$dpi" in 96 | 120 | 144 | 192) ;; *) usage ;; esac
if [ -z "$screen" ]; then
    screen=$((1280 * dpi / 96))x$((1024 * dpi / 96))
fi
[[ "$screen" =~ ^[1-9][0-9]{2,4}x[1-9][0-9]{2,4}$ ]] || usage
[[ "$panel" =~ ^(0|[1-9][0-9]{0,3})$ ]] || usage

for tool in Xvfb xdpyinfo xrdb xprop openbox dbus-run-session dbus-send; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        log "$tool is missing (apt-get install xvfb x11-utils x11-xserver-utils openbox dbus)"
        exit "$SETUP_FAILED"
    fi
done
if [ "$a11y" = 1 ] && [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    log "/usr/libexec/at-spi-bus-launcher is missing (apt-get install at-spi2-core)"
    exit "$SETUP_FAILED"
fi

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/desktop-session.XXXXXX") || exit "$SETUP_FAILED"
xvfb_pid=
wm_pid=
session_pid=
# Marks every process started for the command (exported just before it runs).
TEILER_SESSION_ID="$$-$RANDOM$RANDOM-$(date +%s%N)"

teardown() {
    local status=$?
    trap - EXIT INT TERM HUP
    # First whatever the command left behind, then the window manager, then
    # the X server.
    # shellcheck disable=SC2046
    stop_pids $(session_leftovers)
    # shellcheck disable=SC2086
    stop_pids $wm_pid
    # shellcheck disable=SC2086
    stop_pids $xvfb_pid
    rm -rf "$work_dir"
    exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A free display: neither a socket nor a lock file may exist. Another session
# may take the same number between our check and Xvfb's start; Xvfb then
# stops at once (its lock file is taken atomically) and the next number is
# tried. Xvfb writes the number to -displayfd only once it serves it, so a
# server of someone else's on that number is never mistaken for ours.
display=
for ((n = 90; n < 190; n++)); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    : >"$work_dir/xvfb.ready"
    Xvfb ":$n" -screen 0 "${screen}x24" -nolisten tcp -noreset -displayfd 3 \
        </dev/null >"$work_dir/xvfb.log" 2>&1 3>"$work_dir/xvfb.ready" &
    xvfb_pid=$!
    watch_pid=$xvfb_pid
    if wait_until grep -qx "$n" "$work_dir/xvfb.ready" && kill -0 "$xvfb_pid" 2>/dev/null &&
        wait_until xdpyinfo -display ":$n"; then
        display=":$n"
        break
    fi
    stop_pids "$xvfb_pid"
    xvfb_pid=
done
watch_pid=
if [ -z "$display" ]; then
    log "could not start Xvfb on any display from :90 to :189"
    [ -s "$work_dir/xvfb.log" ] && tail -n 5 "$work_dir/xvfb.log" >&2
    exit "$SETUP_FAILED"
fi

export DISPLAY=$display
export TEILER_SESSION_DISPLAY=$display
export TEILER_SESSION_DPI=$dpi
export TEILER_SESSION_SCREEN=$screen
export XDG_RUNTIME_DIR=$work_dir/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit "$SETUP_FAILED"
# A session bus left over from the caller would be shared, so drop it.
unset DBUS_SESSION_BUS_ADDRESS

# Setting Xft.dpi at 96 as well keeps the result independent of the server's
# idea of its physical size.
if ! echo "Xft.dpi: $dpi" | xrdb -nocpp -merge; then
    log "xrdb could not set Xft.dpi"
    exit "$SETUP_FAILED"
fi

# The panel is the window manager's margin at the bottom of the screen.
sed "/<margins>/,/<\/margins>/s|<bottom>[0-9]*</bottom>|<bottom>$panel</bottom>|" \
    /etc/xdg/openbox/rc.xml >"$work_dir/openbox.xml" || exit "$SETUP_FAILED"
openbox --sm-disable --config-file "$work_dir/openbox.xml" </dev/null >"$work_dir/openbox.log" 2>&1 &
wm_pid=$!
watch_pid=$wm_pid
if ! wait_until sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    log "openbox did not come up"
    tail -n 5 "$work_dir/openbox.log" >&2
    exit "$SETUP_FAILED"
fi
watch_pid=

export TEILER_SESSION_ID
export TEILER_SESSION_SERVERS="$xvfb_pid $wm_pid"
# In the background so that a signal to this script is handled at once; the
# explicit <&0 keeps the caller's standard input, which bash would otherwise
# replace by /dev/null for a background job.
dbus-run-session -- bash "${BASH_SOURCE[0]}" --inner-session "$a11y" "$@" <&0 &
session_pid=$!
wait "$session_pid"
