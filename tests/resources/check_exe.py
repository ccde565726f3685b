#!/usr/bin/python3
"""Checks what teiler.exe carries, read from the file as Windows would read it:
the icon (eight sizes, 32-bit colour, the 256 image as PNG), the manifest and
the layout description TF_TEILER as their files have them, the version
resource, an import table that names only DLLs Windows itself ships, and a PE
header with ASLR, NX and no time stamp.

Usage: check_exe.py TEILER_EXE LAYOUT_FILE MANIFEST_FILE OBJDUMP
"""
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

failures = []
passes = []


def check(condition, what):
    print(("PASS " if condition else "FAIL ") + what)
    (passes if condition else failures).append(what)


def resource(exe, kind, name):
    with tempfile.TemporaryDirectory() as folder:
        # Icons are rebuilt into an .ico file; everything else comes out as stored.
        raw = [] if kind == 14 else ["--raw"]
        subprocess.run(["wrestool", "-x", *raw, f"--type={kind}", f"--name={name}", "-o", folder, str(exe)],
                       check=True)
        files = list(Path(folder).iterdir())
        return files[0].read_bytes() if files else None


def check_icon(exe):
    data = resource(exe, 14, 1)  # the group icon, rebuilt as an .ico file
    check(data is not None, "the exe has an icon")
    if data is None:
        return
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    check(reserved == 0 and kind == 1, "the icon is an icon")
    sizes = {}
    for i in range(count):
        width, height, _colours, _res, _planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        width, height = width or 256, height or 256
        image = data[offset:offset + size]
        is_png = image.startswith(b"\x89PNG\r\n\x1a\n")
        if is_png:
            png_w, png_h = struct.unpack(">II", image[16:24])
            depth, colour_type = image[24], image[25]
            sizes[width] = (png_w == width and png_h == height, depth == 8 and colour_type == 6, True)
        else:
            header_size, bmp_w, bmp_h, _planes, bmp_bits = struct.unpack_from("<IiiHH", image, 0)
            sizes[width] = (bmp_w == width and bmp_h == 2 * height and header_size == 40,
                            bits == 32 and bmp_bits == 32, False)
    check(sorted(sizes) == [16, 20, 24, 32, 40, 48, 128, 256], f"the icon's sizes are the eight: {sorted(sizes)}")
    check(all(ok for ok, _, _ in sizes.values()), "every icon image has the size its entry says")
    check(all(colour for _, colour, _ in sizes.values()), "every icon image is 32-bit colour")
    check(sizes.get(256, (0, 0, False))[2], "the 256 image is stored as PNG")
    check(not any(png for size, (_, _, png) in sizes.items() if size != 256), "the smaller images are bitmaps")


def check_manifest(exe, manifest):
    check(resource(exe, 24, 1) == Path(manifest).read_bytes(),
          "the manifest (RT_MANIFEST 1) is the manifest file, byte for byte")


def check_layout_and_version(exe, layout):
    check(resource(exe, 10, "TF_TEILER") == Path(layout).read_bytes(),
          "TF_TEILER holds the window's layout description")
    version = resource(exe, 16, 1) or b""
    check("Teiler einer Zahl".encode("utf-16-le") in version and "ProductName".encode("utf-16-le") in version,
          "the version resource names the product")


def check_imports(exe, objdump):
    dump = subprocess.run([objdump, "-p", str(exe)], check=True, capture_output=True, text=True).stdout
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
    system = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll", "advapi32.dll",
              "shell32.dll", "ole32.dll", "uxtheme.dll", "shcore.dll", "ucrtbase.dll"}
    check(bool(dlls) and dlls <= system, f"imports only system DLLs: {sorted(dlls)}")
    check("(Windows GUI)" in dump and "PE32+" in dump, "a 64-bit Windows GUI program")


def check_pe_header(exe):
    """What the loader reads before it maps the program."""
    data = Path(exe).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "a PE header")
    timestamp = struct.unpack_from("<I", data, pe + 8)[0]
    optional = pe + 24
    dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    # PE32+: the data directories follow 112 bytes in; the sixth is the base relocation table.
    relocations_size = struct.unpack_from("<I", data, optional + 112 + 5 * 8 + 4)[0]
    for bit, what in [(0x40, "ASLR (dynamic base)"), (0x20, "high-entropy ASLR"), (0x100, "NX")]:
        check(dll_characteristics & bit, f"{what}: DllCharacteristics {dll_characteristics:#x}")
    check(relocations_size > 0, "a base relocation table, so the program can be moved")
    # A time stamp would make every build of the same sources differ.
    check(timestamp == 0, f"no time stamp in the PE header: {timestamp:#x}")


def main():
    exe, layout, manifest, objdump = sys.argv[1:5]
    check_pe_header(exe)
    check_icon(exe)
    check_manifest(exe, manifest)
    check_layout_and_version(exe, layout)
    check_imports(exe, objdump)
    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
