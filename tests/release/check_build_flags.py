#!/usr/bin/python3
"""Checks that every compile command of a build carries the hardening and
reproducibility flags cmake/TeilerHardening.cmake means it to: read from the
build's compile_commands.json, as the compiler was really called.

Some of these leave no mark a tool can read in a C++ program on Debian 12
(fortified functions, the CET notes), so the compile commands are the proof.
The link flags are checked on the program itself (hardening-check in
tools/check-package.sh, the PE header in tests/resources/check_exe.py).

Usage: check_build_flags.py linux|sanitize|windows BUILD_DIR SOURCE_DIR
"""
import json
import shlex
import sys
from pathlib import Path


def last_of(args, prefixes):
    """The last argument that starts with one of the prefixes: the one in force."""
    found = [a for a in args if a.startswith(prefixes)]
    return found[-1] if found else None


def fortify_level(args):
    value = last_of(args, ("-D_FORTIFY_SOURCE", "-U_FORTIFY_SOURCE"))
    if value is None or value.startswith("-U") or "=" not in value:
        return 0
    return int(value.split("=", 1)[1])


def prefix_maps(args):
    return {a.split("=", 1)[1].rsplit("=", 1)[0] for a in args
            if a.startswith(("-ffile-prefix-map=", "-fdebug-prefix-map="))}


def checks(kind, build, source):
    """(what, test of one command's arguments) for the kind of build."""
    both_folders = ("source and build folders mapped to fixed names",
                    lambda a: {source, build} <= prefix_maps(a))
    stack_protector = ("stack protector (strong or all)",
                       lambda a: last_of(a, ("-fstack-protector", "-fno-stack-protector"))
                       in ("-fstack-protector-strong", "-fstack-protector-all"))
    if kind == "windows":
        return [stack_protector, both_folders]
    linux = [
        stack_protector,
        ("format checks, format-security as an error",
         lambda a: "-Wformat" in a and "-Werror=format-security" in a),
        ("stack clash protection", lambda a: last_of(a, ("-fstack-clash-protection", "-fno-stack-clash-protection"))
         == "-fstack-clash-protection"),
        ("control-flow protection", lambda a: (last_of(a, ("-fcf-protection", "-fno-cf-protection")) or "")
         in ("-fcf-protection", "-fcf-protection=full")),
        ("position-independent code", lambda a: last_of(a, ("-fpie", "-fPIE", "-fpic", "-fPIC", "-fno-pie", "-fno-PIE",
                                                            "-fno-pic", "-fno-PIC")) in ("-fPIE", "-fPIC", "-fpie", "-fpic")),
        both_folders,
    ]
    if kind == "linux":
        linux.append(("_FORTIFY_SOURCE at level 2 or more", lambda a: fortify_level(a) >= 2))
    else:
        # Its wrappers would go round the sanitizers' interceptors.
        linux.append(("no _FORTIFY_SOURCE under the sanitizers", lambda a: fortify_level(a) == 0))
    return linux


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("linux", "sanitize", "windows"):
        print(__doc__, file=sys.stderr)
        return 2
    kind, build, source = sys.argv[1], str(Path(sys.argv[2]).resolve()), str(Path(sys.argv[3]).resolve())
    entries = json.loads((Path(build) / "compile_commands.json").read_text())
    commands = [(e["file"], shlex.split(e["command"])) for e in entries
                if e["file"].endswith((".c", ".cpp"))]
    failed = 0
    passed = 0
    for what, test in checks(kind, build, source):
        missing = [file for file, args in commands if not test(args)]
        ok = bool(commands) and not missing
        print(("PASS " if ok else "FAIL ") + f"{what}: {len(commands) - len(missing)} of {len(commands)} commands")
        for file in missing[:5]:
            print(f"     not so in: {file}")
        passed += ok
        failed += not ok
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
