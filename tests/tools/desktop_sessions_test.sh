#!/usr/bin/env bash
# Desktops of tools/desktop-session.sh started at the same moment are each
# their own: every session gets a display no other has, and its X server is
# its own (a mark one session puts on its root window is still there, and no
# other mark is, once all the sessions are up). When they have ended, none of
# their displays is left taken.
# Usage: desktop_sessions_test.sh [SESSIONS]   (default 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sessions=${1:-6}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/desktop-sessions.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Inside each session: mark the root window, wait until every session has
# marked its own, then read the mark back. (Expanded there, not here.)
# shellcheck disable=SC2016
inner='
    id=$1 meeting=$2 sessions=$3
    xprop -root -f TEILER_SESSION_MARK 8s -set TEILER_SESSION_MARK "$id"
    echo "$DISPLAY" >"$meeting/$id"
    deadline=$((SECONDS + 60))
    while [ "$(find "$meeting" -type f | wc -l)" -lt "$sessions" ]; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "session $id: the others did not come up" >&2; exit 1; }
        sleep 0.1
    done
    seen=$(xprop -root TEILER_SESSION_MARK)
    [ "$seen" = "TEILER_SESSION_MARK(STRING) = \"$id\"" ] || {
        echo "session $id on $DISPLAY reads another mark: $seen" >&2
        exit 1
    }
'
mkdir "$scratch/meeting"
pids=()
for ((i = 1; i <= sessions; i++)); do
    bash "$root/tools/desktop-session.sh" -- bash -c "$inner" inner "session-$i" "$scratch/meeting" "$sessions" \
        >"$scratch/$i.log" 2>&1 &
    pids+=($!)
done
failed=0
for ((i = 1; i <= sessions; i++)); do
    if ! wait "${pids[i - 1]}"; then
        echo "FAIL  session $i:"
        sed 's/^/      /' "$scratch/$i.log"
        failed=1
    fi
done

displays=$(cat "$scratch"/meeting/* 2>/dev/null | sort)
echo "displays: $(echo "$displays" | tr '\n' ' ')"
if [ "$(echo "$displays" | uniq -d)" != "" ]; then
    echo "FAIL  two sessions had the same display"
    failed=1
fi
for display in $displays; do
    if [ -e "/tmp/.X${display#:}-lock" ] && kill -0 "$(tr -d ' ' <"/tmp/.X${display#:}-lock")" 2>/dev/null; then
        echo "FAIL  the X server of $display is still running"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "PASS  $sessions sessions at once, each on a display and X server of its own"
exit "$failed"
