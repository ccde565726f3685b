#!/usr/bin/env bash
# Desktops of tools/desktop-session.sh started at the same moment are each
# their own: every session gets a display no other has, and its X server is
# its own (a mark one session puts on its root window is still there, and no
# other mark is, once all the sessions are up). When they have ended, nothing
# of theirs is left running: neither their X servers and window managers nor
# any process started for their commands.
# Usage: desktop_sessions_test.sh [SESSIONS]   (default 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sessions=${1:-6}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/desktop-sessions.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Inside each session: mark the root window, wait until every session has
# marked its own, then read the mark back; and note what is the session's
# own: its servers' process ids, each with its start time (a number freed
# may be taken again), and the mark on every process started for the command.
# (Expanded there, not here.)
# shellcheck disable=SC2016
inner='
    id=$1 meeting=$2 sessions=$3 own=$4
    for pid in $TEILER_SESSION_SERVERS; do
        echo "$pid $(sed "s/.*) //" "/proc/$pid/stat" | cut -d " " -f 20)"
    done >"$own/$id.servers"
    echo "$TEILER_SESSION_ID" >"$own/$id.mark"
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
mkdir "$scratch/meeting" "$scratch/own"
pids=()
for ((i = 1; i <= sessions; i++)); do
    bash "$root/tools/desktop-session.sh" -- bash -c "$inner" inner "session-$i" "$scratch/meeting" "$sessions" \
        "$scratch/own" >"$scratch/$i.log" 2>&1 &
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
# Nothing of a session is left once it has ended: neither its servers (the
# same process id with the same start time) nor a process with its mark. The
# servers of sessions that run beside this test are not looked at.
for ((i = 1; i <= sessions; i++)); do
    servers=$scratch/own/session-$i.servers
    if [ "$(wc -l <"$servers" 2>/dev/null)" != 2 ]; then
        echo "FAIL  session $i did not note its X server and window manager"
        failed=1
        continue
    fi
    while read -r pid started; do
        if [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d ' ' -f 20)" = "$started" ]; then
            echo "FAIL  session $i left its server $(tr '\0' ' ' <"/proc/$pid/cmdline") (pid $pid) running"
            failed=1
        fi
    done <"$servers"
    mark=$(cat "$scratch/own/session-$i.mark")
    if left=$(grep -lsxzF "TEILER_SESSION_ID=$mark" /proc/[0-9]*/environ); then
        echo "FAIL  session $i left processes running: $(echo "$left" | cut -d / -f 3 | tr '\n' ' ')"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "PASS  $sessions sessions at once, each on a display and X server of its own"
exit "$failed"
