#!/usr/bin/env python3
"""Runs a command, then prints the processor time it took, every process it
started included, beside its wall time. The exit status is the command's.

Usage: tools/timed.py COMMAND [ARGS...]

The kernel adds the processor time of a process to its parent's count when
the parent reaps it, with that of every process it reaped in turn. A process
that leaves its parent (Wine's server and services detach themselves, and an
orphan goes the same way) would be reaped by init, and its time lost. So this
process makes itself the reaper of the command's orphans
(PR_SET_CHILD_SUBREAPER) and reaps them as they end: its count of its
children's time is then that of the whole command. A process of the command
that still runs when the command has ended is named; its time is not counted.
"""

import ctypes
import os
import resource
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def still_running():
    """The processes whose parent is this one, with their command lines."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, IndexError, ValueError):
            continue
        if parent == os.getpid():
            found.append(f"{entry} {command}")
    return found


def main():
    if len(sys.argv) < 2:
        print("usage: timed.py COMMAND [ARGS...]", file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"timed.py: cannot reap orphans: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        return 125
    started = time.monotonic()
    command = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ)
    # A signal meant for the command is passed on to it.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: os.kill(command, received))
    status = None
    while status is None:
        pid, raw = os.wait()
        if pid == command:
            status = os.waitstatus_to_exitcode(raw)
    took = time.monotonic() - started
    # Orphans that have ended and wait to be reaped.
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            break
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"=== processor time: {used.ru_utime + used.ru_stime:.0f} s (user {used.ru_utime:.0f} s, "
          f"system {used.ru_stime:.0f} s), every process of the command included; "
          f"wall time: {took:.0f} s", flush=True)
    for process in still_running():
        print(f"=== still running, not counted: {process}", flush=True)
    return status if status >= 0 else 128 - status  # ended by a signal: as a shell says it


if __name__ == "__main__":
    sys.exit(main())
