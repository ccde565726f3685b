#!/usr/bin/env python3
"""Checks the unsigned Windows ZIP as cpack packs it in the windows build: it
holds teiler.exe and the German read-me in one folder named for the version,
and its teiler.exe is the one the build made and the one the Windows
Installer package of the same build installs, the same bytes (SHA-256)
in all three. A user who takes either package gets the same program.

Each check prints PASS or FAIL with what it saw; the last line is
"N passed, M failed".

Usage: check_windows_zip.py --build-dir BUILD --msi teiler-VERSION-win64.msi --version VERSION
Needs cpack, msitools (msiextract).
"""

import argparse
import hashlib
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

results = []


def check(condition, what):
    print(("PASS " if condition else "FAIL ") + what, flush=True)
    results.append(bool(condition))


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def exe_in_zip(zip_path):
    """teiler.exe (None unless there is one) and the member names of the ZIP."""
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        exes = [n for n in names if n.endswith("/teiler.exe")]
        return (archive.read(exes[0]) if len(exes) == 1 else None), names


def exe_in_msi(msi, scratch):
    out = scratch / "msi"
    subprocess.run(["msiextract", "--directory", str(out), str(msi)], check=True, capture_output=True)
    exes = list(out.rglob("teiler.exe"))
    return exes[0].read_bytes() if len(exes) == 1 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, type=Path, help="the windows build")
    parser.add_argument("--msi", required=True, type=Path, help="the build's Windows Installer package")
    parser.add_argument("--version", required=True, help="the program's version")
    args = parser.parse_args()
    built = (args.build_dir / "src" / "app" / "teiler.exe").read_bytes()
    folder = f"teiler-{args.version}-win64"

    with tempfile.TemporaryDirectory(prefix="teiler-zip.") as scratch:
        scratch = Path(scratch)
        subprocess.run(["cpack", "-G", "ZIP", "-B", str(scratch / "cpack")], cwd=args.build_dir, check=True,
                       capture_output=True)
        zips = list((scratch / "cpack").glob("teiler-*-win64.zip"))
        check([z.name for z in zips] == [f"{folder}.zip"], f"cpack packs one ZIP, {folder}.zip: {[z.name for z in zips]}")
        if len(zips) != 1:
            return 1
        in_zip, names = exe_in_zip(zips[0])
        check(sorted(names) == sorted([f"{folder}/teiler.exe", f"{folder}/LIESMICH.txt"]),
              f"the ZIP holds {folder}/teiler.exe and {folder}/LIESMICH.txt: {sorted(names)}")
        in_msi = exe_in_msi(args.msi, scratch)
        check(in_msi is not None, f"{args.msi.name} holds one teiler.exe")

        hashes = {"built": sha256(built), "in the ZIP": sha256(in_zip or b""), "in the MSI": sha256(in_msi or b"")}
        for what, digest in hashes.items():
            print(f"      {digest}  teiler.exe {what}", flush=True)
        check(in_zip is not None and hashes["in the ZIP"] == hashes["built"],
              "teiler.exe in the ZIP is the built one (SHA-256), not stripped again on the way")
        check(in_zip is not None and in_msi is not None and hashes["in the ZIP"] == hashes["in the MSI"],
              "the ZIP and the MSI carry the same teiler.exe (SHA-256)")
    print(f"{results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
