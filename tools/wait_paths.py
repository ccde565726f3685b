#!/usr/bin/env python3
"""Lists the functions of a WebAssembly program that can be on the stack while
it waits for the page: the functions that call a waiting import (one made by
EM_ASYNC_JS, named __asyncjs__...), and every function that can call one of
those, directly, through a function pointer or a virtual call (an indirect
call of the same signature as a function in the table) or through the
runtime's invoke_ helpers of C++ exceptions (which call a function of the
table). Asyncify has to transform these functions and only these.

The program is read as it leaves the linker (linked with --profiling-funcs,
so that its functions keep their names, and with Asyncify transforming
nothing): optimisation may inline some of them later, so the list may name a
few functions the optimised program no longer has, and Asyncify passes over
those.

Usage: tools/wait_paths.py [--wasm-dis PATH] PROGRAM.wasm OUTPUT.txt
Writes one name a line, as Emscripten's ASYNCIFY_ONLY=@OUTPUT.txt reads them.
"""

import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

NAME = r"\$([^\s()]+)"
IMPORT = re.compile(r'^ \(import "[^"]*" "([^"]*)" \(func ' + NAME)
TYPE = re.compile(r'^ \(type ' + NAME + r' \(func(.*)\)\)$')
FUNC = re.compile(r'^ \(func ' + NAME + '(.*)$')
CALL = re.compile(r'\((?:call|return_call) ' + NAME)
CALL_INDIRECT = re.compile(r'\((?:call_indirect|return_call_indirect)(?: \$[^\s()]+)? \(type ' + NAME + r'\)')
ELEM = re.compile(r'^ \(elem ')
# WAIT_PATHS_DEBUG=1: each function listed with why.
DEBUG = bool(os.environ.get("WAIT_PATHS_DEBUG"))
WORD = {"i": "i32", "j": "i64", "f": "f32", "d": "f64"}


def unescape(name):
    """wasm-dis writes a name's special characters as \\hh."""
    return re.sub(r"\\([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), name)


def signature(text):
    """'(param i32 i32) (result i32)' or '(param $0 i32) ...' -> ('i32 i32', 'i32')."""
    params = []
    results = []
    for kind, body in re.findall(r"\((param|result)((?: [^()]+)?)\)", text):
        words = [w for w in body.split() if not w.startswith("$")]
        (params if kind == "param" else results).extend(words)
    return " ".join(params), " ".join(results)


def invoke_target(name):
    """invoke_vii calls a function of the table taking (i32) and returning nothing:
    the letters are the result, the function pointer, then the arguments."""
    letters = name[len("invoke_"):]
    if len(letters) < 2 or any(c not in WORD and c != "v" for c in letters):
        return None
    result = "" if letters[0] == "v" else WORD[letters[0]]
    return " ".join(WORD[c] for c in letters[2:]), result


def import_names(glue):
    """The runtime's name of each import, by its field: an optimised build
    gives its imports short names, which the glue maps to its functions."""
    found = re.search(r"asmLibraryArg\s*=\s*\{([^}]*)\}", glue)
    if not found:
        return {}
    return dict(re.findall(r'"?([\w$]+)"?\s*:\s*([\w$]+)', found.group(1)))


def read(wat, names):
    types = {}
    imports = {}  # internal name -> import field
    import_sigs = {}
    functions = {}  # name -> {"sig", "calls", "indirect"}
    table = []
    current = None
    invoke = None  # an invoke_ call whose first operand is on the next line
    for line in wat.splitlines():
        if invoke is not None:
            constant = re.match(r"\s*\(i32\.const (\d+)\)", line)
            current["invokes"].append((invoke, int(constant.group(1)) if constant else None))
            invoke = None
        if line.startswith(" (type "):
            found = TYPE.match(line)
            if found:
                types[found.group(1)] = signature(found.group(2))
            continue
        if line.startswith(" (import "):
            found = IMPORT.match(line)
            if found:
                imports[found.group(2)] = names.get(found.group(1), found.group(1))
                import_sigs[found.group(2)] = signature(line[found.end():])
            continue
        if ELEM.match(line):
            offset = int(re.match(r" \(elem \(i32\.const (\d+)\)", line).group(1))
            table = [None] * offset + re.findall(" " + NAME, line)
            continue
        if line.startswith(" (func "):
            found = FUNC.match(line)
            header = found.group(2)
            typed = re.match(r" \(type " + NAME + r"\)", header)
            sig = signature(header) if "(param" in header or "(result" in header else None
            if sig is None and typed:
                sig = types.get(typed.group(1), ("", ""))
            current = {"sig": sig or ("", ""), "calls": set(), "indirect": set(), "invokes": []}
            functions[found.group(1)] = current
            continue
        if current is None or "call" not in line:
            continue
        for callee in CALL.findall(line):
            if callee in imports and callee.startswith("invoke_"):
                invoke = callee
            else:
                current["calls"].add(callee)
        for typename in CALL_INDIRECT.findall(line):
            current["indirect"].add(types.get(typename, typename))
    return imports, import_sigs, functions, table


def waiting(imports, import_sigs, functions, table):
    waits = {name for name, field in imports.items() if field.startswith("__asyncjs__")}
    if not waits:
        raise SystemExit("wait_paths: the program has no waiting import (__asyncjs__...)")
    in_table = set(table)
    can_wait = set()
    why = {}
    changed = True
    while changed:
        changed = False
        # A call through a pointer loaded at run time can reach any function
        # of the table of its signature; an invoke_ of a constant pointer only
        # the function at that place in the table.
        reachable_sigs = {functions[name]["sig"] for name in can_wait if name in in_table}
        reachable_sigs |= {import_sigs[name] for name in waits if name in in_table}
        for name, function in functions.items():
            if name in can_wait:
                continue
            reason = (function["calls"] & (waits | can_wait)
                      or function["indirect"] & reachable_sigs
                      or [(helper, table[index] if index is not None and index < len(table) else None)
                          for helper, index in function["invokes"]
                          if (table[index] in waits | can_wait if index is not None and index < len(table)
                              else invoke_target(helper) in reachable_sigs)])
            if reason:
                can_wait.add(name)
                why[name] = reason
                changed = True
    if DEBUG:
        for name in sorted(can_wait):
            print(unescape(name)[:90], "<-", [unescape(str(r))[:80] for r in list(why[name])[:2]], file=sys.stderr)
    return sorted(unescape(name) for name in can_wait)


def listable(name):
    """Emscripten reads "." in a listed name as a space, "#" as "&" and "?" as
    ","; Binaryen of Debian's Emscripten 3.1.6 stops on a "*" it cannot
    match at a name's end: a name with one of the first three (a copy the
    linker made, "f.1") cannot be listed as it is."""
    return not re.search(r"[.#?]", name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wasm-dis", default="wasm-dis")
    parser.add_argument("program", help="the program's .wasm; its glue, the .js of the same name, beside it")
    parser.add_argument("output")
    args = parser.parse_args()
    wat = subprocess.run([args.wasm_dis, args.program], check=True, capture_output=True, text=True).stdout
    glue = Path(args.program).with_suffix(".js")
    names = import_names(glue.read_text()) if glue.is_file() else {}
    imports, import_sigs, functions, table = read(wat, names)
    names = waiting(imports, import_sigs, functions, table)
    if any("\n" in name for name in names):
        raise SystemExit("wait_paths: a function's name holds a line break")
    left_out = [name for name in names if not listable(name)]
    Path(args.output).write_text("".join(name + "\n" for name in names if listable(name)))
    for name in left_out:
        print(f"wait_paths: cannot be listed, left as it is: {name}", file=sys.stderr)
    print(f"wait_paths: {len(names)} of {len(functions)} functions can be on the stack during a wait",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
