#!/usr/bin/env python3
"""Checks the Windows Installer package as it is built, without installing it.

What it must hold, read with msitools (msiinfo, msiextract): the summary
information of a 64-bit German package with the commit's time; the product,
its version, publisher and codes; teiler.exe and LIESMICH.txt, the same bytes
as built, in "Program Files\\Teiler einer Zahl"; one Start-menu shortcut to
the installed program with its icon; the entry in the list of installed
programs with the icon and without Modify or Repair; upgrades that remove an
older version first and refuse a newer one; and nothing else.

Then rules that Windows Installer's own validation checks too, as far as they
can be checked here (its suite of checks runs only on Windows): column data
of the types the tables declare, GUIDs and file names in their forms, every
reference resolved, component rules, file sequence and cabinet, the order of
the standard actions, and the code page.

Each check prints PASS or FAIL with what it saw; the last line is
"N passed, M failed".

Usage: check_msi.py --msi MSI --program teiler.exe --readme LIESMICH.txt
           --icon teiler.ico --version 1.0.0 --upgrade-code GUID [--source-dir DIR]
"""

import argparse
import datetime
import os
import re
import struct
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

PRODUCT_NAME = "Teiler einer Zahl"
PUBLISHER = "Teiler developers"
LANGUAGE = "1031"  # German
CODEPAGE = "1252"
INSTALL_FOLDER = "Teiler einer Zahl"
SHORTCUT_NAME = "Teiler einer Zahl"

COMPONENT_64BIT = 256
COMPONENT_REGISTRY_KEY_PATH = 4
UPGRADE_MIGRATE_FEATURES, UPGRADE_ONLY_DETECT = 1, 2
UPGRADE_MIN_INCLUSIVE, UPGRADE_MAX_INCLUSIVE = 256, 512
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
SHORT_NAME = re.compile(r"^[^\\/:*?\"<>|+,;=\[\] .]{1,8}(\.[^\\/:*?\"<>|+,;=\[\] .]{1,3})?$")
LONG_NAME_FORBIDDEN = re.compile(r"[\\/:*?\"<>|]")
TABLES_THAT_MUST_BE_EMPTY = ["Registry", "ServiceInstall", "ServiceControl", "Environment", "CustomAction",
                             "RemoveFile", "CreateFolder", "Binary", "IniFile", "RemoveRegistry",
                             "DuplicateFile", "MoveFile", "AppSearch", "Class", "Extension", "TypeLib"]


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def tool(*command, binary=False, cwd=None):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=not binary,
                          env=dict(os.environ, TZ="UTC"), cwd=cwd)
    if done.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed: {done.stderr!r}")
    return done.stdout


class Table:
    """One table as msiinfo exports it: column names, column types and rows."""

    def __init__(self, name, text):
        lines = text.replace("\r\n", "\n").split("\n")
        self.name = name
        self.columns = lines[0].split("\t")
        self.types = lines[1].split("\t")
        self.rows = [dict(zip(self.columns, line.split("\t"))) for line in lines[3:] if line]

    def column(self, name):
        return [row[name] for row in self.rows]

    def find(self, **values):
        return [row for row in self.rows if all(row[k] == v for k, v in values.items())]

    def one(self, **values):
        found = self.find(**values)
        expect(len(found) == 1, f"{self.name}: {len(found)} rows with {values}, expected one")
        return found[0]


class Package:
    def __init__(self, path, scratch):
        self.path = path
        self.scratch = scratch
        self.table_names = sorted(tool("msiinfo", "tables", path).split())
        self.streams = tool("msiinfo", "streams", path).split("\n")
        self._tables = {}
        self.summary = {}
        for line in tool("msiinfo", "suminfo", path).splitlines():
            key, _, value = line.partition(": ")
            self.summary[key] = value

    def table(self, name):
        if name not in self._tables:
            if name in self.table_names:
                # A table's binary data is written to files in a folder
                # named after it, in the current folder: the scratch one.
                self._tables[name] = Table(name, tool("msiinfo", "export", self.path, name,
                                                      cwd=self.scratch))
            else:
                self._tables[name] = None
        return self._tables[name]

    def rows(self, name):
        table = self.table(name)
        return [] if table is None else table.rows

    def properties(self):
        return {row["Property"]: row["Value"] for row in self.rows("Property")}

    def stream(self, name):
        return tool("msiinfo", "extract", self.path, name, binary=True)

    def extracted(self):
        """The installed files, unpacked from the cabinet: {path below the root: bytes}."""
        out = self.scratch / "extracted"
        if not out.exists():
            out.mkdir()
            tool("msiextract", "--directory", out, self.path)
        return {str(p.relative_to(out)): p.read_bytes() for p in out.rglob("*") if p.is_file()}

    def long_name(self, value):
        """The long part of a SHORT|long name (the whole name when it has no short part)."""
        return value.split(":")[0].split("|")[-1]

    def directory_path(self, directory):
        """The folder a Directory row stands for, as names from its root."""
        rows = {row["Directory"]: row for row in self.rows("Directory")}
        names = []
        seen = set()
        while directory:
            expect(directory not in seen, f"Directory: a loop through {directory}")
            seen.add(directory)
            row = rows[directory]
            # A system folder (".") is known by its name, others by their long names.
            name = self.long_name(row["DefaultDir"])
            names.append(directory if not row["Directory_Parent"] or name == "." else name)
            directory = row["Directory_Parent"]
        return list(reversed(names))


def cabinet_times(cabinet):
    """{file name: its time in Unix seconds} of the files in a cabinet. A
    cabinet keeps a DOS date and time, to two seconds, of no time zone: read
    as UTC, as the package is built."""
    signature, _, _, _, files_at, _, _, _, _, count = struct.unpack_from("<4sIIIIIBBHH", cabinet, 0)
    expect(signature == b"MSCF", "the cabinet is no cabinet")
    times = {}
    at = files_at
    for _ in range(count):
        _, _, _, date, clock, _ = struct.unpack_from("<IIHHHH", cabinet, at)
        end = cabinet.index(b"\0", at + 16)
        name = cabinet[at + 16:end].decode("latin-1")
        moment = datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31, clock >> 11,
                                   (clock >> 5) & 63, (clock & 31) * 2, tzinfo=datetime.timezone.utc)
        times[name] = int(moment.timestamp())
        at = end + 1
    return times


# ---------------------------------------------------------------------------
# What the package must hold.

CHECKS = []


def check(name):
    def register(function):
        CHECKS.append((name, function))
        return function
    return register


def expected_epoch(args):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"]), "SOURCE_DATE_EPOCH"
    if args.source_dir:
        done = subprocess.run(["git", "-C", args.source_dir, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True)
        if done.returncode == 0 and done.stdout.strip().isdigit():
            return int(done.stdout), "the last commit's time"
    return None, None


@check("summary: a 64-bit package in German, page count 200 or more, compressed with long names")
def summary_kind(package, args):
    s = package.summary
    expect_equal(s.get("Template"), f"x64;{LANGUAGE}", "template (platform;language)")
    expect(int(s.get("Version", "0").split()[0]) >= 200,
           f"page count {s.get('Version')}: a 64-bit package needs at least 200")
    expect_equal(s.get("Source", "").split()[0], "2", "word count (2: compressed, long file names)")
    expect_equal(s.get("Subject"), PRODUCT_NAME, "subject")
    expect_equal(s.get("Author"), PUBLISHER, "author")


@check("the package code a GUID of its own; created, saved and its files at the commit's time")
def summary_code_and_time(package, args):
    s = package.summary
    code = s.get("Revision number (UUID)", "")
    expect(GUID.match(code) is not None, f"package code {code!r} is no GUID in capitals and braces")
    expect(code != "{" + str(uuid.UUID(int=0)) + "}", "the package code is the nil GUID")
    expect_equal(s.get("Last saved"), s.get("Created"), "last saved against created")
    epoch, source = expected_epoch(args)
    expect(epoch is not None, "no time to compare with: neither SOURCE_DATE_EPOCH nor git")
    created = datetime.datetime.strptime(s.get("Created", ""), "%a %b %d %H:%M:%S %Y")
    expect_equal(int(created.replace(tzinfo=datetime.timezone.utc).timestamp()), epoch,
                 f"created, against {source}")
    cabinet = package.table("Media").rows[0]["Cabinet"].lstrip("#")
    for name, moment in cabinet_times(package.stream(cabinet)).items():
        expect(epoch - 1 <= moment <= epoch, f"{name} in the cabinet: {moment}, against {source} {epoch}")


@check("product: name, version, publisher, German, the upgrade code, a product code of the version")
def product(package, args):
    p = package.properties()
    expect_equal(p.get("ProductName"), PRODUCT_NAME, "ProductName")
    expect_equal(p.get("ProductVersion"), args.version, "ProductVersion")
    expect_equal(p.get("Manufacturer"), PUBLISHER, "Manufacturer")
    expect_equal(p.get("ProductLanguage"), LANGUAGE, "ProductLanguage")
    expect_equal(p.get("UpgradeCode"), "{" + str(args.upgrade_code).upper() + "}", "UpgradeCode")
    product_code = uuid.uuid5(args.upgrade_code, f"product {args.version}")
    expect_equal(p.get("ProductCode"), "{" + str(product_code).upper() + "}", "ProductCode")


@check("per machine; in the installed programs with the program's icon and no Modify or Repair")
def installed_programs_entry(package, args):
    p = package.properties()
    expect_equal(p.get("ALLUSERS"), "1", "ALLUSERS (per machine)")
    expect_equal(p.get("ARPNOMODIFY"), "1", "ARPNOMODIFY")
    expect_equal(p.get("ARPNOREPAIR"), "1", "ARPNOREPAIR")
    icon = p.get("ARPPRODUCTICON")
    expect(icon is not None, "no ARPPRODUCTICON")
    package.table("Icon").one(Name=icon)
    expect(package.stream(f"Icon.{icon}") == args.icon.read_bytes(),
           f"the icon {icon} is not the program's icon {args.icon}")


@check("files: teiler.exe and LIESMICH.txt in Program Files\\Teiler einer Zahl, the bytes as built")
def files(package, args):
    built = {"teiler.exe": args.program.read_bytes(), "LIESMICH.txt": args.readme.read_bytes()}
    names = sorted(package.long_name(row["FileName"]) for row in package.rows("File"))
    expect_equal(names, sorted(built), "the files")
    components = {row["Component"]: row for row in package.rows("Component")}
    for row in package.rows("File"):
        name = package.long_name(row["FileName"])
        folder = package.directory_path(components[row["Component_"]]["Directory_"])
        expect_equal(folder, ["TARGETDIR", "ProgramFiles64Folder", INSTALL_FOLDER], f"the folder of {name}")
        expect_equal(int(row["FileSize"]), len(built[name]), f"the size of {name}")
    extracted = package.extracted()
    for name, data in built.items():
        path = f"{INSTALL_FOLDER}/{name}"  # msiextract leaves system folders out
        expect(path in extracted, f"{path} is not in the cabinet: {sorted(extracted)}")
        expect(extracted[path] == data, f"{path} in the package differs from {name} as built")


@check("shortcut: one, 'Teiler einer Zahl' in the Start menu, to the installed teiler.exe, with its icon")
def shortcut(package, args):
    rows = package.rows("Shortcut")
    expect_equal(len(rows), 1, "number of shortcuts")
    row = rows[0]
    expect_equal(row["Directory_"], "ProgramMenuFolder", "the shortcut's folder")
    expect_equal(package.long_name(row["Name"]), SHORTCUT_NAME, "the shortcut's name")
    # Not advertised: the target is the file itself, not a feature.
    exe = package.table("File").one(FileName="teiler.exe")
    expect_equal(row["Target"], f"[#{exe['File']}]", "the shortcut's target")
    expect_equal(row["Component_"], exe["Component_"], "the shortcut's component")
    expect_equal(row["WkDir"], package.table("Component").one(Component=exe["Component_"])["Directory_"],
                 "the shortcut's working folder")
    expect_equal(row["Icon_"], package.properties().get("ARPPRODUCTICON"), "the shortcut's icon")
    expect(row["IconIndex"] in ("", "0"), f"icon index {row['IconIndex']}")


@check("nothing else: no registry values, services, environment, custom actions or other files")
def nothing_else(package, args):
    for name in TABLES_THAT_MUST_BE_EMPTY:
        expect_equal(package.rows(name), [], f"rows of {name}")
    expect_equal(len(package.rows("Component")), 2, "number of components")
    expect_equal(len(package.rows("Feature")), 1, "number of features")


@check("upgrades: an older version is removed before the install, a newer one refuses it")
def upgrades(package, args):
    code = "{" + str(args.upgrade_code).upper() + "}"
    rows = package.rows("Upgrade")
    expect_equal(len(rows), 2, "rows of Upgrade")
    expect(all(row["UpgradeCode"] == code for row in rows), "an Upgrade row for another upgrade code")
    older = [r for r in rows if not int(r["Attributes"]) & UPGRADE_ONLY_DETECT]
    newer = [r for r in rows if int(r["Attributes"]) & UPGRADE_ONLY_DETECT]
    expect(len(older) == 1 and len(newer) == 1, "one row to remove older versions, one to detect newer")
    older, newer = older[0], newer[0]
    expect(older["VersionMin"] == "" and older["VersionMax"] == args.version
           and not int(older["Attributes"]) & UPGRADE_MAX_INCLUSIVE,
           f"the older versions removed: from {older['VersionMin']!r} to {older['VersionMax']!r}, "
           f"attributes {older['Attributes']}")
    expect(newer["VersionMin"] == args.version and newer["VersionMax"] == ""
           and not int(newer["Attributes"]) & UPGRADE_MIN_INCLUSIVE,
           f"the newer versions detected: from {newer['VersionMin']!r}, attributes {newer['Attributes']}")
    secure = package.properties().get("SecureCustomProperties", "").split(";")
    for row in (older, newer):
        expect(row["ActionProperty"] in secure,
               f"{row['ActionProperty']} is not in SecureCustomProperties {secure}")
    conditions = [row["Condition"] for row in package.rows("LaunchCondition")]
    expect(f"NOT {newer['ActionProperty']}" in conditions,
           f"no launch condition refuses a newer version: {conditions}")
    actions = {row["Action"]: int(row["Sequence"]) for row in package.rows("InstallExecuteSequence")}
    expect("RemoveExistingProducts" in actions, "RemoveExistingProducts is not sequenced")


# ---------------------------------------------------------------------------
# Rules of Windows Installer's validation that can be checked here.

def integer_fits(value, size):
    limit = 1 << (8 * int(size) - 1)
    return -limit <= int(value) < limit


@check("validation: every column holds the data its type declares")
def column_data(package, args):
    problems = []
    for name in package.table_names:
        table = package.table(name)
        if table is None or name.startswith("_"):
            continue
        for row in table.rows:
            for column, kind in zip(table.columns, table.types):
                value = row[column]
                nullable = kind[0].isupper()
                letter, size = kind[0].lower(), kind[1:]
                where = f"{name}.{column} {value!r}"
                if value == "":
                    if not nullable and letter != "v":
                        problems.append(f"{where}: empty, but required")
                elif letter == "i":
                    if not re.fullmatch(r"-?\d+", value) or not integer_fits(value, size):
                        problems.append(f"{where}: not an integer of {size} bytes")
                elif letter in "sl" and int(size) > 0 and len(value) > int(size):
                    problems.append(f"{where}: longer than {size}")
    expect(not problems, "; ".join(problems[:10]))


@check("validation: GUIDs in capitals and braces, file names SHORT|long with an 8.3 short name")
def forms(package, args):
    guids = [("Component", "ComponentId", c) for c in package.table("Component").column("ComponentId")]
    guids += [("Upgrade", "UpgradeCode", c) for c in package.table("Upgrade").column("UpgradeCode")]
    properties = package.properties()
    guids += [("Property", name, properties.get(name, "")) for name in ("ProductCode", "UpgradeCode")]
    for table, column, value in guids:
        expect(GUID.match(value) is not None, f"{table}.{column} {value!r} is no GUID in capitals and braces")
    names = [("File", "FileName", v) for v in package.table("File").column("FileName")]
    names += [("Shortcut", "Name", v) for v in package.table("Shortcut").column("Name")]
    for row in package.rows("Directory"):
        for part in row["DefaultDir"].split(":"):
            if part not in (".", "SourceDir"):
                names.append(("Directory", "DefaultDir", part))
    for table, column, value in names:
        short, _, long = value.partition("|")
        expect(SHORT_NAME.match(short) is not None, f"{table}.{column} {value!r}: {short!r} is no 8.3 name")
        expect(LONG_NAME_FORBIDDEN.search(long) is None, f"{table}.{column} {value!r}: bad characters")


# (table, column, table it names); an empty value names nothing
REFERENCES = [
    ("File", "Component_", "Component"),
    ("Component", "Directory_", "Directory"),
    ("Directory", "Directory_Parent", "Directory"),
    ("Shortcut", "Directory_", "Directory"),
    ("Shortcut", "Component_", "Component"),
    ("Shortcut", "Icon_", "Icon"),
    ("Shortcut", "WkDir", "Directory"),
    ("FeatureComponents", "Feature_", "Feature"),
    ("FeatureComponents", "Component_", "Component"),
    ("Feature", "Feature_Parent", "Feature"),
    ("Feature", "Directory_", "Directory"),
    ("MsiFileHash", "File_", "File"),
]


@check("validation: every reference names a row that is there")
def references(package, args):
    keys = {"Component": "Component", "Directory": "Directory", "Icon": "Name", "Feature": "Feature",
            "File": "File"}
    problems = []
    for table, column, target in REFERENCES:
        there = set(package.table(target).column(keys[target]))
        for row in package.rows(table):
            if row[column] and row[column] not in there:
                problems.append(f"{table}.{column} {row[column]!r} is no {target}")
    for row in package.rows("Component"):
        if not int(row["Attributes"]) & COMPONENT_REGISTRY_KEY_PATH:
            file = package.table("File").find(File=row["KeyPath"])
            if not file or file[0]["Component_"] != row["Component"]:
                problems.append(f"the key path {row['KeyPath']!r} of {row['Component']} is none of its files")
    expect(not problems, "; ".join(problems))


@check("validation: components with their own GUIDs, each in one feature, 64-bit in the 64-bit folder")
def components(package, args):
    rows = package.rows("Component")
    ids = [row["ComponentId"] for row in rows]
    expect(len(set(ids)) == len(ids), f"component GUIDs used twice: {ids}")
    features = package.rows("FeatureComponents")
    for row in rows:
        owners = [f["Feature_"] for f in features if f["Component_"] == row["Component"]]
        expect(len(owners) == 1, f"{row['Component']} is in the features {owners}, not in one")
        folder = package.directory_path(row["Directory_"])
        expect(int(row["Attributes"]) & COMPONENT_64BIT, f"{row['Component']} is not marked 64-bit")
        expect("ProgramFilesFolder" not in folder, f"the 64-bit {row['Component']} goes to {folder}")


@check("validation: file sequence 1 to N, all in the one embedded cabinet")
def sequence_and_cabinet(package, args):
    sequence = sorted(int(row["Sequence"]) for row in package.rows("File"))
    expect_equal(sequence, list(range(1, len(sequence) + 1)), "file sequence numbers")
    media = package.rows("Media")
    expect_equal(len(media), 1, "rows of Media")
    expect(int(media[0]["LastSequence"]) >= sequence[-1],
           f"the cabinet ends at {media[0]['LastSequence']}, before file {sequence[-1]}")
    cabinet = media[0]["Cabinet"]
    expect(cabinet.startswith("#") and cabinet[1:] in package.streams,
           f"the cabinet {cabinet!r} is not embedded (streams: {package.streams})")


# Actions that must come in this order where they are sequenced.
EXECUTE_ORDER = ["FindRelatedProducts", "LaunchConditions", "CostInitialize", "FileCost", "CostFinalize",
                 "InstallValidate", "RemoveExistingProducts", "InstallInitialize", "ProcessComponents",
                 "RemoveShortcuts", "RemoveFiles", "InstallFiles", "CreateShortcuts", "RegisterProduct",
                 "PublishProduct", "InstallFinalize"]


@check("validation: the standard actions in the order Windows Installer needs")
def action_order(package, args):
    actions = {row["Action"]: int(row["Sequence"]) for row in package.rows("InstallExecuteSequence")}
    missing = [a for a in EXECUTE_ORDER if a not in actions]
    expect(not missing, f"InstallExecuteSequence lacks {missing}")
    order = sorted(EXECUTE_ORDER, key=actions.get)
    expect_equal(order, EXECUTE_ORDER, "the order of the install actions")
    ui = {row["Action"]: int(row["Sequence"]) for row in package.rows("InstallUISequence")}
    expect("ExecuteAction" in ui and ui["ExecuteAction"] > ui.get("CostFinalize", 0),
           f"InstallUISequence does not run ExecuteAction after CostFinalize: {ui}")


@check("validation: the code page Windows-1252, and every text in it")
def codepage(package, args):
    text = tool("msiinfo", "export", package.path, "_ForceCodepage")
    found = re.search(r"^(\d+)\t_ForceCodepage", text, re.MULTILINE)
    expect_equal(found.group(1) if found else None, CODEPAGE, "the database's code page")
    for name in package.table_names:
        for row in package.rows(name) if not name.startswith("_") else []:
            for column, value in row.items():
                try:
                    value.encode("cp1252")
                except UnicodeEncodeError:
                    raise Failure(f"{name}.{column} {value!r} is not in Windows-1252") from None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("msi", "program", "readme", "icon"):
        parser.add_argument(f"--{name}", required=True, type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--upgrade-code", required=True, type=uuid.UUID)
    parser.add_argument("--source-dir", help="the checkout, for the last commit's time")
    args = parser.parse_args()

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="teiler-msi-") as scratch:
        try:
            package = Package(args.msi.resolve(), Path(scratch))
        except Failure as error:
            print(f"FAIL  reading {args.msi}: {error}")
            print("0 passed, 1 failed")
            return 1
        print(f"Package {args.msi}: {package.summary.get('Revision number (UUID)')}, "
              f"{args.msi.stat().st_size} bytes", flush=True)
        for name, function in CHECKS:
            try:
                function(package, args)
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
