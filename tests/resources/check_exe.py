#!/usr/bin/python3
"""Checks what teiler.exe carries, read from the file as Windows would read it:
the icon (eight sizes, 32-bit colour, the 256 image as PNG), the manifest and
the layout description TF_TEILER as their files have them, the version
resource, an import table that names only DLLs Windows itself ships, and a PE
header with ASLR, NX and no time stamp.

The embedded manifest is read as XML and must declare, besides being the
file: Common Controls 6, asInvoker without uiAccess, dpiAware True (and a
dpiAwareness that agrees, if any), longPathAware false, and the supportedOS
Ids of Windows Vista, 7, 8, 8.1 and 10, no other. With --manifest-faults the
reading of the manifest is itself checked: the manifest file passes, and each
variant of a table made from it fails for the declaration it breaks, or
passes where it breaks none.

Usage: check_exe.py TEILER_EXE LAYOUT_FILE MANIFEST_FILE OBJDUMP
       check_exe.py --manifest-faults MANIFEST_FILE
"""
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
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


ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
ASM_TRUST = (ASM_V3, "urn:schemas-microsoft-com:asm.v2")  # Windows reads the trust info from either
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def manifest_declarations(data):
    """[(key, declaration, holds, what was found)] for each declaration teiler.exe's
    manifest must make, read from its bytes as XML with its namespaces."""
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        return [("xml", "well-formed XML", False, str(error))]

    def q(namespace, name):
        return f"{{{namespace}}}{name}"

    def under(element, *path):
        """Every element reached from `element` by the (namespaces, name) steps of `path`."""
        found = [element]
        for namespaces, name in path:
            found = [child for parent in found for child in parent
                     if child.tag in {q(n, name) for n in namespaces}]
        return found

    found = [("xml", "well-formed XML", True, "")]
    found.append(("assembly", "an assembly manifest of version 1.0",
                  root.tag == q(ASM_V1, "assembly") and root.get("manifestVersion") == "1.0",
                  f"{root.tag} manifestVersion={root.get('manifestVersion')}"))
    identity = under(root, ((ASM_V1,), "assemblyIdentity"))
    found.append(("identity", "the program's identity: win32, amd64",
                  len(identity) == 1 and identity[0].get("type") == "win32"
                  and identity[0].get("processorArchitecture") == "amd64",
                  str([i.attrib for i in identity])))

    controls = [a for a in under(root, ((ASM_V1,), "dependency"), ((ASM_V1,), "dependentAssembly"),
                                 ((ASM_V1,), "assemblyIdentity"))
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    wanted = {"type": "win32", "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    found.append(("common controls", "Common Controls version 6 (Microsoft.Windows.Common-Controls 6.0.0.0, its public key token, "
                  "any language, a processor architecture)",
                  len(controls) == 1 and all(controls[0].get(k, "").lower() == v.lower() for k, v in wanted.items())
                  and controls[0].get("processorArchitecture") in ("*", "amd64"),
                  str([c.attrib for c in controls])))

    levels = under(root, (ASM_TRUST, "trustInfo"), (ASM_TRUST, "security"), (ASM_TRUST, "requestedPrivileges"),
                   (ASM_TRUST, "requestedExecutionLevel"))
    found.append(("execution level", "requestedExecutionLevel asInvoker, without uiAccess",
                  len(levels) == 1 and levels[0].get("level") == "asInvoker"
                  and levels[0].get("uiAccess", "").lower() == "false",
                  str([e.attrib for e in levels])))

    ids = [e.get("Id", "").lower() for e in under(root, ((COMPATIBILITY,), "compatibility"),
                                                  ((COMPATIBILITY,), "application"),
                                                  ((COMPATIBILITY,), "supportedOS"))]
    named = [SUPPORTED_OS.get(i, i) for i in ids]
    found.append(("supported OS", "supportedOS: Windows Vista, 7, 8, 8.1 and 10, each once and nothing else",
                  sorted(ids) == sorted(SUPPORTED_OS), str(named)))

    settings = under(root, ((ASM_V3,), "application"), ((ASM_V3,), "windowsSettings"))

    def setting(namespace, name):
        values = [e.text for s in settings for e in s if e.tag == q(namespace, name)]
        return values, (values[0] or "").strip().lower() if len(values) == 1 else None

    values, dpi_aware = setting(SETTINGS_2005, "dpiAware")
    found.append(("dpiAware", "dpiAware True (the 2005 windows settings)", dpi_aware == "true", str(values)))
    values, awareness = setting(SETTINGS_2016, "dpiAwareness")
    # Where Windows reads it, dpiAwareness overrides dpiAware: its first value must be the same.
    found.append(("dpiAwareness", "dpiAwareness, if declared, agrees with dpiAware: system",
                  values == [] or (awareness is not None and awareness.split(",")[0].strip() == "system"),
                  str(values)))
    values, long_paths = setting(SETTINGS_2016, "longPathAware")
    found.append(("longPathAware", "longPathAware false, declared", long_paths == "false", str(values)))
    return found


def check_manifest(exe, manifest):
    embedded = resource(exe, 24, 1)
    check(embedded == Path(manifest).read_bytes(), "the manifest (RT_MANIFEST 1) is the manifest file, byte for byte")
    for _, name, holds, seen in manifest_declarations(embedded or b""):
        check(holds, f"the embedded manifest: {name}: {seen}")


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
              "shell32.dll", "ole32.dll", "oleaut32.dll", "oleacc.dll", "uxtheme.dll", "shcore.dll",
              "ucrtbase.dll"}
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


# Manifests made from the manifest file by one replacement, and the one
# declaration each must be refused for (None: one that must still pass).
MANIFEST_VARIANTS = [
    ("dpiAwareness system beside dpiAware", "<longPathAware",
     '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">System</dpiAwareness>'
     "<longPathAware", None),
    ("the trust info in the asm.v2 namespace", '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">',
     '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v2">', None),
    ("Windows 8.1 missing", '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>', "", "supported OS"),
    ("Windows 10 twice, Vista missing", "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
     "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "supported OS"),
    ("an Id of no known Windows", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
     "{35138b9a-5d96-4fbd-8e2d-a2440225f93b}", "supported OS"),
    ("the supportedOS Ids outside the compatibility namespace", 'xmlns="urn:schemas-microsoft-com:compatibility.v1"',
     "", "supported OS"),
    ("dpiAware false", ">True</dpiAware>", ">false</dpiAware>", "dpiAware"),
    ("dpiAware per monitor", ">True</dpiAware>", ">true/pm</dpiAware>", "dpiAware"),
    ("dpiAware in the 2016 namespace", 'dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings"',
     'dpiAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings"', "dpiAware"),
    ("dpiAwareness per monitor beside dpiAware", "<longPathAware",
     '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, system'
     "</dpiAwareness><longPathAware", "dpiAwareness"),
    ("requireAdministrator", 'level="asInvoker"', 'level="requireAdministrator"', "execution level"),
    ("uiAccess true", 'uiAccess="false"', 'uiAccess="true"', "execution level"),
    ("common controls 5", 'version="6.0.0.0"', 'version="5.82.0.0"', "common controls"),
    ("common controls of another publisher", 'publicKeyToken="6595b64144ccf1df"',
     'publicKeyToken="6595b64144ccf1de"', "common controls"),
    ("common controls of one language", 'language="*"', 'language="de-DE"', "common controls"),
    ("longPathAware true", ">false</longPathAware>", ">true</longPathAware>", "longPathAware"),
    ("longPathAware left out",
     '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">false</longPathAware>', "",
     "longPathAware"),
    ("a 32-bit program's identity", 'version="1.0.0.0" processorArchitecture="amd64"',
     'version="1.0.0.0" processorArchitecture="x86"', "identity"),
    ("not well-formed", "</assembly>", "</assmbly>", "xml"),
]


def manifest_faults(manifest):
    """The manifest file passes every declaration, and each variant of the
    table fails the one it was made to fail, and no other."""
    text = Path(manifest).read_text(encoding="utf-8")
    failing = [key for key, _, holds, _ in manifest_declarations(text.encode()) if not holds]
    check(failing == [], f"{manifest} makes every declaration: fails {failing}")
    for what, old, new, key in MANIFEST_VARIANTS:
        if text.count(old) != 1:
            check(False, f"{what}: the manifest file holds {old!r} {text.count(old)} times, not once")
            continue
        failing = [k for k, _, holds, _ in manifest_declarations(text.replace(old, new).encode()) if not holds]
        if key is None:
            check(failing == [], f"{what}: passes: fails {failing}")
        else:
            check(failing == [key], f"{what}: refused for {key!r}, and only that: {failing}")


def main():
    if sys.argv[1:2] == ["--manifest-faults"]:
        manifest_faults(sys.argv[2])
        print(f"{len(passes)} passed, {len(failures)} failed")
        return 1 if failures else 0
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
