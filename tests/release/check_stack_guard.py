#!/usr/bin/python3
"""Checks the stack protector of the Windows build with stack_guard_test.exe,
run through the given runner (Wine): the guard is drawn anew at each start and
has a zero lowest byte; a write within a buffer on the stack returns as usual,
and one past its end ends the program with STATUS_STACK_BUFFER_OVERRUN before
the function returns.

Usage: check_stack_guard.py RUNNER... PROGRAM
"""
import subprocess
import sys

STATUS_STACK_BUFFER_OVERRUN = 0xC0000409

failures = []
passes = []


def check(condition, what):
    print(("PASS " if condition else "FAIL ") + what)
    (passes if condition else failures).append(what)


def run(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = sys.argv[1:]

    guards = []
    for _ in range(2):
        result = run(command + ["guard"])
        check(result.returncode == 0, f"the guard is printed (exit {result.returncode})")
        guards.append(int(result.stdout.strip() or "0", 16))
    print("guards: " + ", ".join(f"{g:016x}" for g in guards))
    check(all(g != 0 for g in guards), "the guard is not zero")
    check(all(g & 0xFF == 0 for g in guards), "the guard's lowest byte is zero")
    check(guards[0] != guards[1], "each start draws a new guard")

    # Wine hands the status on as the low byte of the exit code.
    overrun = {STATUS_STACK_BUFFER_OVERRUN, STATUS_STACK_BUFFER_OVERRUN & 0xFF}
    for count, past_the_end in [(16, False), (256, True)]:
        result = run(command + ["overrun", str(count)])
        returned = "returned" in result.stdout
        if past_the_end:
            check(result.returncode in overrun and not returned,
                  f"{count} bytes into 16: stopped as an overrun (exit {result.returncode:#x})")
        else:
            check(result.returncode == 0 and returned, f"{count} bytes into 16: returns (exit {result.returncode:#x})")

    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
