#!/usr/bin/env python3
"""Checks that the tests of a build declare what they share, so that ctest -j
never runs two of them on the same thing at once.

Usage: check_test_locks.py CTEST BUILD_DIR

Reads every test's command, environment and properties from
`ctest --show-only=json-v1` and fails, naming the test, when
- it uses a Wine prefix (an argument, or a WINEPREFIX in its environment, that
  is a folder named wineprefix or wineprefix-NAME) without a RESOURCE_LOCK of
  the prefix's folder name: two tests in one prefix share its wineserver, and
  whichever ends first stops the other's programs with it;
- it names a fixed X display (:N) instead of taking a private one from
  tools/desktop-session.sh.
"""

import json
import re
import subprocess
import sys
from pathlib import PurePath

PREFIX_NAME = re.compile(r"^wineprefix(-[A-Za-z0-9_.]+)?$")
FIXED_DISPLAY = re.compile(r"^(DISPLAY=)?:[0-9]+(\.[0-9]+)?$")


def words(test):
    """The test's command words and its environment's values, with the value
    of each --option=value and NAME=value split off."""
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    environment = properties.get("ENVIRONMENT", [])
    for word in list(test.get("command", [])) + list(environment):
        yield word
        if "=" in word:
            yield word.split("=", 1)[1]


def problems_of(test):
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    locks = set(properties.get("RESOURCE_LOCK", []))
    found = []
    prefixes = sorted({PurePath(w).name for w in words(test)
                       if "/" in w and PREFIX_NAME.match(PurePath(w).name)})
    for prefix in prefixes:
        if prefix not in locks:
            found.append(f"uses the Wine prefix {prefix} but holds no RESOURCE_LOCK {prefix}")
    for word in words(test):
        if FIXED_DISPLAY.match(word):
            found.append(f"names the fixed display {word}; take one from tools/desktop-session.sh")
    return found


def main():
    if len(sys.argv) != 3:
        print("usage: check_test_locks.py CTEST BUILD_DIR", file=sys.stderr)
        return 2
    listing = subprocess.run([sys.argv[1], "--show-only=json-v1"], cwd=sys.argv[2], check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    failed = 0
    wine = 0
    for test in tests:
        problems = problems_of(test)
        if any(PREFIX_NAME.match(PurePath(w).name) for w in words(test) if "/" in w):
            wine += 1
        for problem in problems:
            print(f"FAIL  {test['name']}: {problem}")
            failed += 1
    print(f"{len(tests)} tests, {wine} of them in a Wine prefix; {failed} problems")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
