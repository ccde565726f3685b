#!/usr/bin/env python3
"""Checks the build step of the Windows Installer package (tools/build-msi.py)
on the built program: the same inputs give the same bytes, in any folder, at
any time and under any umask, and the package's codes and time follow what
they are derived from.

  - the same commit, built in two folders of different depth with the input
    files touched anew: the same bytes;
  - another commit: another package code, the same product code;
  - the same commit with another read-me: another package code;
  - another version: another product code, the same upgrade code;
  - the times "created" and "last saved" and those of the files in the
    cabinet are the epoch given, for two epochs.

Each case prints PASS or FAIL; the last line is "N passed, M failed".

Usage: check_msi_build.py --build-msi tools/build-msi.py --wxs packaging/teiler.wxs
           --program teiler.exe --readme LIESMICH.txt --icon teiler.ico --upgrade-code GUID
"""

import argparse
import datetime
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from check_msi import cabinet_times

EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC
OTHER_EPOCH = 1234567890  # 2009-02-13 23:31:30 UTC


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Builds:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.count = 0

    def build(self, commit="0123456789abcdef", version="1.0.0", epoch=EPOCH, readme=None, depth=1,
              umask=0o022):
        """Builds a package in a folder of its own; returns its path and summary."""
        self.count += 1
        folder = self.scratch / f"build-{self.count}"
        for level in range(depth - 1):
            folder = folder / f"level-{level}"
        inputs = folder / "inputs"
        inputs.mkdir(parents=True)
        # Copies with times of their own, an hour apart from build to build, as
        # a fresh checkout or build gives them.
        files = {}
        touched = time.time() - 3600 * self.count
        for name, source in (("teiler.exe", self.args.program), ("LIESMICH.txt", readme or self.args.readme),
                             ("teiler.ico", self.args.icon), ("teiler.wxs", self.args.wxs)):
            files[name] = inputs / name
            shutil.copyfile(source, files[name])
            os.utime(files[name], (touched, touched))
        output = folder / "teiler.msi"
        old_mask = os.umask(umask)
        try:
            done = subprocess.run(
                [sys.executable, self.args.build_msi, "--wxs", files["teiler.wxs"], "--program",
                 files["teiler.exe"], "--readme", files["LIESMICH.txt"], "--icon", files["teiler.ico"],
                 "--version", version, "--upgrade-code", self.args.upgrade_code, "--epoch", str(epoch),
                 "--commit", commit, "--work", folder / "work", "--output", output],
                capture_output=True, text=True)
        finally:
            os.umask(old_mask)
        expect(done.returncode == 0, f"build-msi.py failed: {done.stdout}{done.stderr}")
        return output, summary(output), properties(output)


def summary(msi):
    out = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True, check=True,
                         env=dict(os.environ, TZ="UTC")).stdout
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def properties(msi):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True,
                         check=True).stdout
    rows = [line.rstrip("\r").split("\t") for line in out.splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def when(text):
    moment = datetime.datetime.strptime(text, "%a %b %d %H:%M:%S %Y")
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("build-msi", "wxs", "program", "readme", "icon"):
        parser.add_argument(f"--{name}", required=True, type=Path)
    parser.add_argument("--upgrade-code", required=True)
    args = parser.parse_args()

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="teiler-msi-build-") as scratch:
        builds = Builds(args, Path(scratch))
        try:
            first, first_summary, first_properties = builds.build()
        except Failure as error:
            print(f"FAIL  the first build: {error}")
            print("0 passed, 1 failed")
            return 1
        code = first_summary["Revision number (UUID)"]
        print(f"First build: package {code}, product {first_properties.get('ProductCode')}", flush=True)

        def same_commit_elsewhere():
            again, again_summary, _ = builds.build(depth=4, umask=0o077)
            expect(digest(again) == digest(first),
                   f"the bytes differ (package codes {code} and {again_summary['Revision number (UUID)']})")

        def other_commit():
            _, other, other_properties = builds.build(commit="fedcba9876543210")
            expect(other["Revision number (UUID)"] != code, f"the same package code {code}")
            expect(other_properties["ProductCode"] == first_properties["ProductCode"],
                   "the product code changed with the commit")

        def other_content():
            readme = Path(scratch) / "LIESMICH-other.txt"
            readme.write_bytes(args.readme.read_bytes() + b"\n")
            _, other, _ = builds.build(readme=readme)
            expect(other["Revision number (UUID)"] != code, f"the same package code {code}")

        def other_version():
            _, _, other = builds.build(version="1.0.1")
            expect(other["ProductVersion"] == "1.0.1", f"the version is {other['ProductVersion']}")
            expect(other["ProductCode"] != first_properties["ProductCode"], "the same product code")
            expect(other["UpgradeCode"] == first_properties["UpgradeCode"], "another upgrade code")

        def times():
            for epoch, (msi, built, _) in ((EPOCH, (first, first_summary, None)),
                                           (OTHER_EPOCH, builds.build(epoch=OTHER_EPOCH))):
                for field in ("Created", "Last saved"):
                    expect(when(built[field]) == epoch, f"{field} {built[field]}, expected the epoch {epoch}")
                cabinet = subprocess.run(["msiinfo", "extract", msi, "teiler.cab"], capture_output=True,
                                         check=True).stdout
                for name, moment in cabinet_times(cabinet).items():
                    expect(moment == epoch, f"{name} in the cabinet: {moment}, expected the epoch {epoch}")

        cases = [
            ("the same commit in another folder, inputs touched anew, another umask: the same bytes",
             same_commit_elsewhere),
            ("another commit: another package code, the same product code", other_commit),
            ("the same commit, another read-me: another package code", other_content),
            ("another version: another product code, the same upgrade code", other_version),
            ("created, last saved and the files in the cabinet: the epoch given", times),
        ]
        for name, function in cases:
            try:
                function()
            except Failure as error:
                failed += 1
                print(f"FAIL  {name}: {error}", flush=True)
            else:
                passed += 1
                print(f"PASS  {name}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
