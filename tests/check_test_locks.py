#!/usr/bin/env python3
"""Checks that the tests of a build declare what they share, so that ctest -j
never runs two of them on the same thing at once, and how long they may take.

Usage: check_test_locks.py CTEST BUILD_DIR

Reads every test's command, environment and properties from
`ctest --show-only=json-v1` and fails, naming the test, when
- it uses a Wine prefix (an argument, or a WINEPREFIX in its environment, that
  is a folder named wineprefix or wineprefix-NAME) without a RESOURCE_LOCK of
  the prefix's folder name: two tests in one prefix share its wineserver, and
  whichever ends first stops the other's programs with it;
- it names a fixed X display (:N) instead of taking a private one from
  tools/desktop-session.sh;
- it has no TIMEOUT: ctest's own limit is none, so a test that hangs would
  hold the run, and any lock it holds, until CI's limit.
"""

import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path, PurePath

PREFIX_NAME = re.compile(r"^wineprefix(-[A-Za-z0-9_.]+)?$")
FIXED_DISPLAY = re.compile(r"^:[0-9]+(\.[0-9]+)?$")


def properties_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def words(test):
    """The test's command words and its environment's values, with the value
    of each --option=value and NAME=value split off."""
    environment = properties_of(test).get("ENVIRONMENT", [])
    for word in list(test.get("command", [])) + list(environment):
        yield word
        if "=" in word:
            yield word.split("=", 1)[1]


def prefixes_of(test):
    """The folder names of the Wine prefixes the test names."""
    return sorted({PurePath(w).name for w in words(test)
                   if "/" in w and PREFIX_NAME.match(PurePath(w).name)})


def problems_of(test):
    properties = properties_of(test)
    locks = set(properties.get("RESOURCE_LOCK", []))
    found = []
    if not properties.get("TIMEOUT"):
        found.append("has no TIMEOUT")
    for prefix in prefixes_of(test):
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
    # ctest writes its log into the folder it runs in, even when it only lists:
    # it runs in a scratch folder that includes the build's tests, so that the
    # log of the ctest that runs this check stays whole.
    with tempfile.TemporaryDirectory() as scratch:
        build = Path(sys.argv[2]).resolve().as_posix().replace('"', '\\"')
        (Path(scratch) / "CTestTestfile.cmake").write_text(f'subdirs("{build}")\n')
        listing = subprocess.run([sys.argv[1], "--show-only=json-v1"], cwd=scratch, check=True,
                                 capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    if "test_locks" not in [test["name"] for test in tests]:
        print(f"FAIL  the tests of {sys.argv[2]} were not read: this check is not among them")
        return 1
    failed = 0
    for test in tests:
        for problem in problems_of(test):
            print(f"FAIL  {test['name']}: {problem}")
            failed += 1
    wine = sum(1 for test in tests if prefixes_of(test))
    print(f"{len(tests)} tests, {wine} of them in a Wine prefix; {failed} problems")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
