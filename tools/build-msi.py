#!/usr/bin/env python3
"""Builds the Windows Installer package of teiler.exe with wixl, the same bytes
from the same inputs.

wixl writes a new random package code and the current time into every
package; its cabinet takes the files' modification times. Here:
  - the files are staged with the time EPOCH (the caller's SOURCE_DATE_EPOCH);
  - the database gets the code page the source names (Product/@Codepage):
    wixl writes its strings in Windows-1252 but marks them neutral, which
    Windows reads in the machine's own code page (msibuild -i _ForceCodepage);
  - the summary information gets the template "x64;LANGUAGE" (wixl writes its
    own language there, not the product's) and a package code derived from
    the commit and the package's content: the same for the same commit and
    content, different for a different commit (msibuild -s);
  - its times "created" and "last saved" become EPOCH. No tool here sets
    them, so they are overwritten where they lie in the compound file: two
    FILETIMEs of eight bytes in the summary information stream, nothing else
    moves.
The product code is derived from the upgrade code and the version: every
version is a product of its own, which replaces the older ones.

Usage: build-msi.py --wxs packaging/teiler.wxs --program teiler.exe
           --readme LIESMICH.txt --icon teiler.ico --version 1.0.0
           --upgrade-code GUID --epoch SECONDS --commit ID --work DIR --output MSI
The output is written only when its bytes change. Needs wixl and msitools.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import uuid
import xml.etree.ElementTree as ElementTree
from pathlib import Path

# ---------------------------------------------------------------------------
# The compound file (the container of an MSI) and its summary information.

SIGNATURE = bytes.fromhex("D0CF11E0A1B11AE1")
FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE
SUMMARY_STREAM = "\x05SummaryInformation"
SUMMARY_FMTID = uuid.UUID("F29F85E0-4FF9-1068-AB91-08002B27B3D9")
VT_FILETIME = 64
PID_CREATED, PID_LAST_SAVED = 12, 13
# FILETIME counts 100 ns steps from 1601-01-01, the Unix time seconds from 1970-01-01.
FILETIME_OF_UNIX_EPOCH = 116444736000000000


class FormatError(Exception):
    pass


class CompoundFile:
    """A compound file held in memory: its streams found through the FAT and
    the mini FAT, and bytes written back in place."""

    def __init__(self, data):
        self.data = bytearray(data)
        if self.data[:8] != SIGNATURE:
            raise FormatError("not a compound file")
        sector_shift, mini_shift = struct.unpack_from("<HH", self.data, 0x1E)
        self.sector = 1 << sector_shift
        self.mini_sector = 1 << mini_shift
        (_, self.first_directory, _, self.mini_cutoff, first_mini_fat, _, first_difat,
         difat_count) = struct.unpack_from("<IIIIIIII", self.data, 0x2C)
        # The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
        fat_sectors = list(struct.unpack_from("<109I", self.data, 0x4C))
        next_difat = first_difat
        per_sector = self.sector // 4
        for _ in range(difat_count):
            entries = struct.unpack_from(f"<{per_sector}I", self.data, self.offset(next_difat))
            fat_sectors.extend(entries[:-1])
            next_difat = entries[-1]
        self.fat = []
        for sector in fat_sectors:
            if sector not in (FREE, END_OF_CHAIN):
                self.fat.extend(struct.unpack_from(f"<{per_sector}I", self.data, self.offset(sector)))
        mini_fat_bytes = b"".join(self.read_sector(s) for s in self.chain(first_mini_fat))
        self.mini_fat = list(struct.unpack(f"<{len(mini_fat_bytes) // 4}I", mini_fat_bytes))
        self.entries = self._directory()
        root = self.entries[0]
        self.mini_stream = self.places(root["start"], root["size"], mini=False)

    def offset(self, sector):
        return (sector + 1) * self.sector

    def read_sector(self, sector):
        start = self.offset(sector)
        return self.data[start:start + self.sector]

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        sectors = []
        while start not in (END_OF_CHAIN, FREE):
            if start >= len(table) or len(sectors) > len(table):
                raise FormatError("a broken sector chain")
            sectors.append(start)
            start = table[start]
        return sectors

    def _directory(self):
        raw = b"".join(self.read_sector(s) for s in self.chain(self.first_directory))
        entries = []
        for at in range(0, len(raw), 128):
            name_size = struct.unpack_from("<H", raw, at + 0x40)[0]
            name = raw[at:at + max(name_size - 2, 0)].decode("utf-16-le")
            kind = raw[at + 0x42]
            start, size = struct.unpack_from("<IQ", raw, at + 0x74)
            entries.append({"name": name, "kind": kind, "start": start, "size": size})
        return entries

    def places(self, start, size, mini):
        """The file offset of every byte of a stream, in order."""
        if mini:
            unit, table = self.mini_sector, self.mini_fat
        else:
            unit, table = self.sector, self.fat
        where = []
        for sector in self.chain(start, table):
            if mini:
                base = sector * unit
                where.extend(self.mini_stream[base:base + unit])
            else:
                base = self.offset(sector)
                where.extend(range(base, base + unit))
        if len(where) < size:
            raise FormatError("a stream is shorter than its directory entry says")
        return where[:size]

    def stream(self, name):
        found = [e for e in self.entries if e["name"] == name and e["kind"] == 2]
        if len(found) != 1:
            raise FormatError(f"{len(found)} streams named {name!r}")
        entry = found[0]
        return self.places(entry["start"], entry["size"], mini=entry["size"] < self.mini_cutoff)

    def read(self, places):
        return bytes(self.data[p] for p in places)

    def write(self, places, data):
        for place, byte in zip(places, data, strict=True):
            self.data[place] = byte


def filetime_places(stream):
    """{property id: offset of its 8 value bytes} of the FILETIME properties
    in a summary information stream."""
    byte_order, _, _, _, sets = struct.unpack_from("<HHI16sI", stream, 0)
    if byte_order != 0xFFFE or sets < 1:
        raise FormatError("the summary information is no property set stream")
    fmtid, section = struct.unpack_from("<16sI", stream, 28)
    if uuid.UUID(bytes_le=fmtid) != SUMMARY_FMTID:
        raise FormatError("the summary information's first section is not the summary")
    count = struct.unpack_from("<I", stream, section + 4)[0]
    found = {}
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        kind = struct.unpack_from("<H", stream, section + at)[0]
        if kind == VT_FILETIME:
            found[pid] = section + at + 4
    return found


def set_summary_times(msi, epoch):
    """Sets the package's times "created" and "last saved" to `epoch`, in place."""
    document = CompoundFile(msi.read_bytes())
    places = document.stream(SUMMARY_STREAM)
    stream = bytearray(document.read(places))
    times = filetime_places(stream)
    missing = {PID_CREATED, PID_LAST_SAVED} - set(times)
    if missing:
        raise FormatError(f"the summary information has no time {sorted(missing)}")
    value = struct.pack("<Q", FILETIME_OF_UNIX_EPOCH + epoch * 10_000_000)
    for at in times.values():
        stream[at:at + 8] = value
    document.write(places, stream)
    msi.write_bytes(document.data)


# ---------------------------------------------------------------------------
# The tools.

def run(*command, env=None, cwd=None):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env, cwd=cwd)
    if done.returncode != 0 or done.stderr.strip():
        raise SystemExit(f"build-msi: {' '.join(map(str, command))} failed ({done.returncode}):\n"
                         f"{done.stderr.strip()}")
    return done.stdout


def summary_field(msi, name):
    out = run("msiinfo", "suminfo", msi)
    found = re.search(rf"^{re.escape(name)}: (.*)$", out, re.MULTILINE)
    if found is None:
        raise SystemExit(f"build-msi: msiinfo shows no {name} in {msi}")
    return found.group(1)


def property_value(msi, name):
    for line in run("msiinfo", "export", msi, "Property").splitlines()[3:]:
        key, _, value = line.rstrip("\r").partition("\t")
        if key == name:
            return value
    raise SystemExit(f"build-msi: {msi} has no property {name}")


def set_summary(msi, template, package_code):
    """Template and package code; msibuild -s sets subject and author with them,
    to what they were."""
    run("msibuild", msi, "-s", summary_field(msi, "Subject"), summary_field(msi, "Author"),
        template, "{" + str(package_code).upper() + "}")


def set_codepage(msi, wxs):
    product = ElementTree.parse(wxs).find("{http://schemas.microsoft.com/wix/2006/wi}Product")
    codepage = product.get("Codepage") if product is not None else None
    if codepage is None or not codepage.isdigit():
        raise SystemExit(f"build-msi: {wxs} names no code page (Product/@Codepage)")
    table = msi.parent / "_ForceCodepage.idt"
    table.write_bytes(f"\r\n\r\n{codepage}\t_ForceCodepage\r\n".encode())
    run("msibuild", msi, "-i", table)


def guid(value):
    return str(value).upper()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("wxs", "program", "readme", "icon", "work", "output"):
        parser.add_argument(f"--{name}", required=True, type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--upgrade-code", required=True, type=uuid.UUID)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--commit", required=True, help="the commit built, or any other word for none")
    args = parser.parse_args()

    stage = args.work / "stage"
    shutil.rmtree(stage, ignore_errors=True)
    stage.mkdir(parents=True)
    # wixl finds the files beside the source it compiles.
    for source, name in ((args.wxs, "teiler.wxs"), (args.program, "teiler.exe"),
                         (args.readme, "LIESMICH.txt"), (args.icon, "teiler.ico")):
        shutil.copyfile(source, stage / name)
        os.chmod(stage / name, 0o644)
        # The cabinet keeps each file's time.
        os.utime(stage / name, (args.epoch, args.epoch))

    product_code = uuid.uuid5(args.upgrade_code, f"product {args.version}")
    draft = (args.work / "draft.msi").resolve()
    draft.unlink(missing_ok=True)
    env = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH=str(args.epoch))
    run("wixl", "--arch", "x64", "-D", f"Version={args.version}", "-D", f"ProductCode={guid(product_code)}",
        "-D", f"UpgradeCode={guid(args.upgrade_code)}", "-o", draft, "teiler.wxs", env=env, cwd=stage)

    set_codepage(draft, stage / "teiler.wxs")
    template = f"x64;{property_value(draft, 'ProductLanguage')}"
    # The package code: of the commit and of the package as it is with none.
    set_summary(draft, template, uuid.UUID(int=0))
    set_summary_times(draft, args.epoch)
    content = hashlib.sha256(draft.read_bytes()).hexdigest()
    package_code = uuid.uuid5(args.upgrade_code, f"package {args.commit} {content}")
    set_summary(draft, template, package_code)
    set_summary_times(draft, args.epoch)

    data = draft.read_bytes()
    if not args.output.exists() or args.output.read_bytes() != data:
        partial = args.output.with_name(args.output.name + ".part")
        partial.write_bytes(data)
        partial.replace(args.output)
    print(f"{args.output.name}: product {{{guid(product_code)}}}, package {{{guid(package_code)}}}, "
          f"{len(data)} bytes")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except FormatError as error:
        sys.exit(f"build-msi: {error}")
