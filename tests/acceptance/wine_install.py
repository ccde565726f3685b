#!/usr/bin/python3
"""The Windows Installer package installed, used and removed under Wine, as an
administrator would: silently with Wine's msiexec, in a prefix of this test's
own, made anew for each run.

In order, each step on what the ones before left:
  - silent install; the files, the Start-menu shortcut (its target, folder
    and icon), the uninstall entry (read from the registry) and Wine's list of
    installed programs;
  - the installed program started as its shortcut says: 12 gives six lines,
    Close ends it with exit status 0 (worked as in wine_acceptance.py, read by
    wine_driver.exe);
  - the same package again: one entry, one copy; silent removal: nothing left;
  - an older version with a file of its own, then this one: one entry, the
    older version's file gone; the older one over this one: refused;
  - removal again, and with the server stopped no file, folder or registry
    key of the product in the prefix.

With --install-run-remove only the install, the program and the removal are
done: for another package of the same build, such as the signed one
(tests/release/check_signed_release.py), whose --program is then the signed
teiler.exe that the package must install.

Each step prints PASS or FAIL; a failed step ends the run, as the later ones
build on it. The last line is "N passed, M failed".

Run it inside a desktop, for example:

    tools/desktop-session.sh -- /usr/bin/python3 tests/acceptance/wine_install.py \\
        --msi build/windows/teiler-1.0.0-win64.msi --program build/windows/src/app/teiler.exe \\
        --readme packaging/LIESMICH.txt --icon build/windows/src/app/icons/teiler.ico \\
        --driver build/windows/tests/acceptance/win32/wine_driver.exe \\
        --wine-run tools/wine-run.sh --prefix build/windows/wineprefix-msi

Needs Debian's /usr/bin/python3 with python3-xlib and python3-pil, wine and
wine64, msitools and wixl.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path, PureWindowsPath

import wine_acceptance
from scenarios import Failure, divisor_lines, expect, expect_equal, tool
import xdesktop  # the window's process on the X server

REPO = Path(__file__).resolve().parents[2]
INSTALL_S = 120.0  # one msiexec run; some seconds here
PRODUCT = "Teiler einer Zahl"
PUBLISHER = "Teiler developers"
INSTALLED = PureWindowsPath(r"C:\Program Files\Teiler einer Zahl")
FILES = ["LIESMICH.txt", "teiler.exe"]
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCTS = r"HKLM\Software\Classes\Installer\Products"
OLDER_VERSION = "0.9.0"
OLDER_FILE = "ALT.txt"  # the older version's read-me, a file this version does not have


# ---------------------------------------------------------------------------
# Reading what Windows Installer left: paths, the registry, shortcuts.

def windows_path(path):
    """A Unix path as Wine sees it through drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def packed(guid):
    """A GUID as Windows Installer writes it in registry key names."""
    hex_digits = guid.strip("{}").replace("-", "")
    parts = [hex_digits[0:8][::-1], hex_digits[8:12][::-1], hex_digits[12:16][::-1]]
    parts += [hex_digits[i:i + 2][::-1] for i in range(16, 32, 2)]
    return "".join(parts).upper()


def read_shortcut(data):
    """(target, working folder, icon file, icon index) of a Shell Link (.lnk)."""
    size, = struct.unpack_from("<I", data, 0)
    expect(size == 0x4C, "the shortcut is no shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    at = size
    if flags & 0x01:  # an item id list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x02:  # link info, with the local path
        info_size, header_size, info_flags, _, base_at = struct.unpack_from("<IIIII", data, at)
        if info_flags & 0x01:
            end = data.index(b"\0", at + base_at)
            target = data[at + base_at:end].decode("cp1252")
        if header_size >= 0x24:
            unicode_at, = struct.unpack_from("<I", data, at + 0x1C)
            if unicode_at:
                end = at + unicode_at
                while data[end:end + 2] != b"\0\0":
                    end += 2
                target = data[at + unicode_at:end].decode("utf-16-le")
        at += info_size
    strings = {}
    unicode = flags & 0x80
    for flag, name in ((0x04, "name"), (0x08, "relative path"), (0x10, "working folder"),
                       (0x20, "arguments"), (0x40, "icon")):
        if flags & flag:
            count, = struct.unpack_from("<H", data, at)
            width = 2 if unicode else 1
            raw = data[at + 2:at + 2 + count * width]
            # Wine counts the closing zero in.
            strings[name] = raw.decode("utf-16-le" if unicode else "cp1252").rstrip("\0")
            at += 2 + count * width
    return target, strings.get("working folder"), strings.get("icon"), icon_index


class Installer(wine_acceptance.Run):
    """The prefix, the driver and the programs (as wine_acceptance.Run), and
    what this test adds: msiexec, the registry and the files."""

    def __init__(self, args):
        super().__init__(argparse.Namespace(program=args.program, driver=args.driver, wine_run=args.wine_run,
                                            prefix=args.prefix, dpi=96, screenshots=args.screenshots))
        self.msi = Path(args.msi).resolve()
        self.built = {"teiler.exe": Path(args.program).read_bytes(),
                      "LIESMICH.txt": Path(args.readme).read_bytes()}
        self.icon = Path(args.icon).read_bytes()
        self.properties = msi_properties(self.msi)
        self.product_code = self.properties["ProductCode"]
        self.menu_folder = None

    def drive(self, path):
        """The Unix path of a path on the prefix's drive C:."""
        path = PureWindowsPath(path)
        expect(path.drive.upper() == "C:", f"{path} is not on drive C:")
        return Path(self.prefix, "drive_c", *path.parts[1:])

    def msiexec(self, *arguments):
        """Runs msiexec silently; returns its exit status and its log."""
        log = self.work / "msiexec.log"
        log.unlink(missing_ok=True)
        code, out = self.wine("msiexec", *arguments, "/qn", "/l*v", windows_path(log), timeout=INSTALL_S)
        text = log.read_text(errors="replace") if log.exists() else ""
        return code, text, out

    def install(self, msi):
        code, log, out = self.msiexec("/i", windows_path(msi))
        expect(code == 0, f"msiexec /i {msi.name} ended with {code}: {out.strip()}\n{log[-2000:]}")
        return log

    def reg(self, key):
        """{value name: (type, data)} of a key (64-bit view), or None without it."""
        code, out = self.wine("reg", "query", key, "/reg:64")
        if code != 0:
            return None
        values = {}
        for line in out.splitlines():
            found = re.match(r"^    (.+?)    (REG_\w+)    ?(.*?)\r?$", line)
            if found:
                values[found.group(1)] = (found.group(2), found.group(3))
        return values

    def entries(self):
        """Wine's list of installed programs: [(product code, name)] of ours."""
        code, out = self.wine("uninstaller", "--list")
        expect(code == 0, f"uninstaller --list ended with {code}: {out.strip()}")
        found = []
        for line in out.splitlines():
            key, _, name = line.strip().partition("|||")
            if PRODUCT in name:
                found.append((key, name))
        return found

    def entries_in_registry(self):
        """The uninstall entries (key names) whose DisplayName is the product's."""
        code, out = self.wine("reg", "query", UNINSTALL, "/s", "/reg:64")
        expect(code == 0, f"reg query {UNINSTALL} ended with {code}")
        found, key = [], None
        for line in out.splitlines():
            if line.startswith("HKEY_"):
                key = line.strip().rsplit("\\", 1)[-1]
            elif re.match(rf"^    DisplayName    REG_SZ    {re.escape(PRODUCT)}\r?$", line):
                found.append(key)
        return found

    def installed_files(self):
        folder = self.drive(INSTALLED)
        return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else None

    def shortcut_path(self):
        expect(self.menu_folder is not None, "the Start-menu folder is not known: no install logged it")
        return self.drive(self.menu_folder) / f"{PRODUCT}.lnk"


def msi_properties(msi):
    out = tool("msiinfo", "export", str(msi), "Property")
    rows = [line.rstrip("\r").split("\t") for line in out.splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def logged_property(log, name):
    found = re.search(rf"^Property\(S\): {name} = (.*?)\r?$", log, re.MULTILINE)
    expect(found is not None, f"the install log shows no property {name}")
    return found.group(1)


class ShortcutProgram(wine_acceptance.Program):
    """The installed program, started as its Start-menu shortcut says: its
    target in its working folder. (Wine's `start` opens a shortcut too, but
    does not wait for the program it starts, so its exit status is lost.)"""

    def command(self):
        target, _, _, _ = read_shortcut(self.run.shortcut_path().read_bytes())
        return [target]

    def folder(self):
        _, folder, _, _ = read_shortcut(self.run.shortcut_path().read_bytes())
        return self.run.drive(folder)


# ---------------------------------------------------------------------------
# The steps.

def fresh_prefix(run):
    """The prefix made anew, so that nothing of an earlier run is in it."""
    if Path(run.prefix).exists():
        tool(run.wine_run, "--prefix", run.prefix, "--stop", timeout=60)
        shutil.rmtree(run.prefix)
    run.prepare_prefix()


def silent_install(run):
    log = run.install(run.msi)
    expect_equal(logged_property(log, "ALLUSERS"), "1", "ALLUSERS in the install")
    run.menu_folder = logged_property(log, "ProgramMenuFolder")
    print(f"      Wine's Start-menu folder (ProgramMenuFolder): {run.menu_folder}", flush=True)


def files_in_place(run):
    expect_equal(run.installed_files(), FILES, f"the files in {INSTALLED}")
    for name in FILES:
        expect(run.drive(INSTALLED / name).read_bytes() == run.built[name], f"the installed {name} differs")


def shortcut_in_place(run):
    path = run.shortcut_path()
    expect(path.is_file(), f"no shortcut {path}")
    target, folder, icon, index = read_shortcut(path.read_bytes())
    expect_equal(target, str(INSTALLED / "teiler.exe"), "the shortcut's target")
    expect_equal((folder or "").rstrip("\\"), str(INSTALLED), "the shortcut's working folder")
    expect(icon, "the shortcut names no icon")
    expect(run.drive(icon).is_file(), f"the shortcut's icon {icon} is not there")
    expect(run.drive(icon).read_bytes() == run.icon, f"the shortcut's icon {icon} is not the program's icon")
    expect_equal(index, 0, "the shortcut's icon index")
    others = sorted(p.name for p in path.parent.iterdir() if PRODUCT in p.name)
    expect_equal(others, [path.name], f"our shortcuts in {run.menu_folder}")


def uninstall_entry(run, version="1.0.0", product_code=None):
    product_code = product_code or run.product_code
    values = run.reg(rf"{UNINSTALL}\{product_code}")
    expect(values is not None, f"no uninstall entry {UNINSTALL}\\{product_code}")
    expected = {"DisplayName": ("REG_SZ", PRODUCT), "DisplayVersion": ("REG_SZ", version),
                "Publisher": ("REG_SZ", PUBLISHER), "NoModify": ("REG_DWORD", "0x1"),
                "NoRepair": ("REG_DWORD", "0x1")}
    for name, value in expected.items():
        expect_equal(values.get(name), value, f"the uninstall entry's {name}")
    expect_equal(run.entries(), [(product_code, PRODUCT)], "Wine's list of installed programs")
    expect_equal(run.entries_in_registry(), [product_code], "uninstall entries named after the product")
    return values


def entry_and_icon(run):
    uninstall_entry(run)
    # The entry's icon: Windows Installer keeps the product's icon beside its
    # registration, per machine.
    product = run.reg(rf"{PRODUCTS}\{packed(run.product_code)}")
    expect(product is not None, f"the product is not registered per machine under {PRODUCTS}")
    expect_equal(product.get("ProductName"), ("REG_SZ", PRODUCT), "the registered product name")
    icon = product.get("ProductIcon", ("", ""))[1]
    expect(icon and run.drive(icon).is_file(), f"the product icon {icon!r} is not there")
    expect(run.drive(icon).read_bytes() == run.icon, f"the product icon {icon} is not the program's icon")
    package_code = tool("msiinfo", "suminfo", str(run.msi))
    found = re.search(r"^Revision number \(UUID\): (\{.*\})$", package_code, re.MULTILINE)
    expect_equal(product.get("PackageCode", ("", ""))[1], packed(found.group(1)),
                 "the registered package code")


def program_from_shortcut(run):
    program = ShortcutProgram(run)
    pid = xdesktop.window_pid(program.window_id)
    command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
    expect_equal(command, str(INSTALLED / "teiler.exe"), "the program that runs")
    program.set_entry("12")
    lines = program.compute()
    expect_equal(len(lines), 6, "number of lines for 12")
    expect_equal(lines, divisor_lines(12), "lines for 12")
    program.click(program.close_button)
    expect_equal(program.wait_exit(), 0, "exit status after Close")


def install_again(run):
    run.install(run.msi)
    files_in_place(run)
    uninstall_entry(run)


def nothing_left(run):
    expect_equal(run.installed_files(), None, f"what is left of {INSTALLED}")
    expect(not run.shortcut_path().exists(), f"the shortcut {run.shortcut_path()} is left")
    expect_equal(run.entries(), [], "Wine's list of installed programs")
    expect_equal(run.entries_in_registry(), [], "uninstall entries named after the product")
    for code in (run.product_code, run.older_code):
        if code:
            expect(run.reg(rf"{UNINSTALL}\{code}") is None, f"the uninstall entry {code} is left")
            expect(run.reg(rf"{PRODUCTS}\{packed(code)}") is None, f"the product {code} is still registered")
            expect(not run.drive(rf"C:\windows\Installer\{code}").exists(),
                   f"the icon folder of {code} is left")
    # The prefix is this test's: any package kept there is ours.
    kept = sorted(p.name for p in run.drive(r"C:\windows\Installer").glob("*.msi"))
    expect_equal(kept, [], "packages kept in C:\\windows\\Installer")


def silent_removal(run):
    code, log, out = run.msiexec("/x", windows_path(run.msi))
    expect(code == 0, f"msiexec /x ended with {code}: {out.strip()}\n{log[-2000:]}")
    nothing_left(run)


def build_older(run):
    """The same package as an older version whose read-me had another name."""
    source = (REPO / "packaging" / "teiler.wxs").read_text(encoding="cp1252")
    expect(source.count('Name="LIESMICH.txt"') == 1, "packaging/teiler.wxs names LIESMICH.txt not once")
    wxs = run.work / "older.wxs"
    wxs.write_text(source.replace('Name="LIESMICH.txt"', f'Name="{OLDER_FILE}"'), encoding="cp1252")
    older = run.work / f"teiler-{OLDER_VERSION}-win64.msi"
    tool(sys.executable, str(REPO / "tools" / "build-msi.py"), "--wxs", str(wxs), "--program", run.program,
         "--readme", str(run.readme), "--icon", str(run.icon_path), "--version", OLDER_VERSION,
         "--upgrade-code", run.properties["UpgradeCode"].strip("{}"), "--epoch", "1700000000",
         "--commit", "older", "--work", str(run.work / "older"), "--output", str(older), timeout=60)
    return older


def upgrade(run):
    older = build_older(run)
    run.older_msi = older
    run.older_code = msi_properties(older)["ProductCode"]
    run.install(older)
    expect_equal(run.installed_files(), sorted([OLDER_FILE, "teiler.exe"]), "the older version's files")
    uninstall_entry(run, OLDER_VERSION, run.older_code)
    run.install(run.msi)
    expect_equal(run.installed_files(), FILES, "the files after the upgrade")
    uninstall_entry(run)
    expect(run.reg(rf"{UNINSTALL}\{run.older_code}") is None, "the older version's entry is left")


def downgrade_refused(run):
    code, log, _ = run.msiexec("/i", windows_path(run.older_msi))
    expect(code != 0, "the older version installed over this one")
    # The reason: the older package found this version as a newer one (its
    # Upgrade row that only detects), and its launch condition refused.
    out = tool("msiinfo", "export", str(run.older_msi), "Upgrade")
    detect = [row.split("\t") for row in out.splitlines()[3:]]
    detect = [row[6].strip() for row in detect if len(row) == 7 and int(row[4]) & 2]
    expect(len(detect) == 1, f"the older package has {len(detect)} rows that detect newer versions")
    expect_equal(logged_property(log, detect[0]), run.product_code, f"{detect[0]} in the install log")
    files_in_place(run)
    uninstall_entry(run)


def registry_clean(run):
    """Removed once more; then, with the server stopped and the registry
    written out, no key or file of the product anywhere in the prefix."""
    silent_removal(run)
    run.stop_server()
    names = [run.product_code, packed(run.product_code), run.older_code, packed(run.older_code), PRODUCT]
    for hive in Path(run.prefix).glob("*.reg"):
        text = hive.read_text(errors="replace")
        for name in names:
            expect(name not in text, f"{hive.name} still names {name}")
    left = [str(p.relative_to(run.prefix)) for p in Path(run.prefix).rglob("*")
            if "teiler" in p.name.lower() and p.name != ".teiler-ready"]
    expect_equal(left, [], "files named after the program in the prefix")


STEPS = [
    ("a fresh prefix", fresh_prefix),
    ("silent install: exit status 0, per machine", silent_install),
    ("teiler.exe and LIESMICH.txt in Program Files\\Teiler einer Zahl, as built", files_in_place),
    ("the Start-menu shortcut: the installed teiler.exe, its folder, the program's icon", shortcut_in_place),
    ("the uninstall entry: name, version, publisher, no Modify or Repair, the program's icon",
     entry_and_icon),
    ("the installed program, started as its shortcut says: 12 gives six lines, Close ends it with 0",
     program_from_shortcut),
    ("the same package again: one entry, one copy", install_again),
    ("silent removal: no file, folder, shortcut or entry left", silent_removal),
    (f"version {OLDER_VERSION}, then this one: one entry, the older version's file gone", upgrade),
    (f"version {OLDER_VERSION} over this one: refused, this one stays", downgrade_refused),
    ("removed again: nothing of it in the prefix's registry or files", registry_clean),
]
# --install-run-remove: a package installs its files and shortcut, its program
# works, and it leaves nothing when removed.
INSTALL_RUN_REMOVE = {fresh_prefix, silent_install, files_in_place, shortcut_in_place, program_from_shortcut,
                      silent_removal}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name, what in (("msi", "the package"), ("program", "the built teiler.exe"),
                       ("readme", "packaging/LIESMICH.txt"), ("icon", "the built teiler.ico"),
                       ("driver", "the built wine_driver.exe"), ("wine-run", "tools/wine-run.sh"),
                       ("prefix", "this test's Wine prefix, made anew")):
        parser.add_argument(f"--{name}", required=True, help=what)
    parser.add_argument("--install-run-remove", action="store_true",
                        help="only install, work the installed program and remove")
    parser.add_argument("--screenshots", default=os.environ.get(
        "TEILER_SCREENSHOT_DIR", str(REPO / "build" / "windows" / "screenshots")))
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run this inside tools/desktop-session.sh", file=sys.stderr)
        return 2

    run = Installer(args)
    run.readme = Path(args.readme).resolve()
    run.icon_path = Path(args.icon).resolve()
    run.older_code = None
    run.older_msi = None
    print(f"Package {run.msi.name} ({run.product_code}) under Wine in {run.prefix}", flush=True)
    passed = failed = 0
    steps = [(name, step) for name, step in STEPS if not args.install_run_remove or step in INSTALL_RUN_REMOVE]
    try:
        for name, step in steps:
            started = time.monotonic()
            try:
                step(run)
            except (Failure, subprocess.TimeoutExpired, OSError) as error:
                failed += 1
                print(f"FAIL  {name} ({time.monotonic() - started:.1f} s): {error}", flush=True)
                for program in run.programs:
                    for line in program.log_tail():
                        print(f"      program output: {line}", flush=True)
                break
            passed += 1
            print(f"PASS  {name} ({time.monotonic() - started:.1f} s)", flush=True)
            run.end_case(failed=False)
    finally:
        for program in run.programs:
            program.kill()
        try:
            run.stop_server()
        except Failure as error:
            print(f"could not stop the wineserver: {error}", file=sys.stderr)
        shutil.rmtree(run.work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
