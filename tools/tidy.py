#!/usr/bin/env python3
"""clang-tidy, with the checks in .clang-tidy (a folder may switch one off in
its own .clang-tidy, saying why), on every C and C++ file of the builds it is
given, each once, with the compile command of the first build in the order
given (linux, windows, sanitize, web) that compiles it: the Win32 files
through clang's mingw-w64 target and the cross compiler's own C++ headers, so
that clang sees them as the cross compiler does; the fuzzers as the sanitize
build compiles them; the web back end with the target, system root and
definitions Emscripten's compiler driver gives clang. Our headers are checked
where they are included. A source file that no build compiles is a finding
too.

Every file is checked as a translation unit of its own, under its own
command and nothing else: a file of a unity build (the GCC builds compile a
test program's files as one) with the command it has without the unity
build, and none with the precompiled header its build may include first. So
a file that uses a header it does not include fails here, even where its
build compiles it beside a file that does include it; what a file leaves
behind (a macro, a #pragma, a using-directive, a NOLINTBEGIN) reaches no
other file; a library's file is read with its own definitions, not a test's;
and checks that look at the main file only see every file as one.

That costs more than checking the files of one command together: most of
the time goes into walking the declarations of the headers a file includes
(Qt's, GoogleTest's, windows.h), for every file and every check. A
precompiled header of them does not win that back (clang-tidy walks what it
holds all the same), so .clang-tidy leaves out the checks that the builds'
own warnings already cover and those that ask for a style only, saying why
for each, and clang-tidy's memory comes in huge pages (TIDY_ENVIRONMENT).

Usage: tools/tidy.py ROOT PRESET... (each PRESET configured, its
build/PRESET/compile_commands.json written); exits 1 on any finding.
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

OUR_FOLDERS = ("src", "tests", "bench")
TRAILER = re.compile(r"^\d+ warnings? (and \d+ errors? )?generated\.$")


def command_words(entry):
    """A compile command entry's command, word by word."""
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"$', re.MULTILINE)


def unity_parts(entry):
    """The entries of the files a unity build's source includes, each with
    the command it would have without the unity build (the unity source's,
    whose flags are the target's); the entry itself for any other source."""
    path = Path(entry["file"])
    if path.parent.name != "Unity" or not path.name.startswith("unity_"):
        return [entry]
    words = command_words(entry)
    parts = []
    for included in UNITY_INCLUDE.findall(path.read_text()):
        part = {key: value for key, value in entry.items() if key != "arguments"}
        part["file"] = included
        part["command"] = shlex.join(included if word == entry["file"] else word for word in words)
        parts.append(part)
    return parts


def without_precompiled_header(entry):
    """An entry without the precompiled header its build includes first
    (CMake's -Xclang -include-pch/-include pairs, and -Winvalid-pch): what it
    holds would stand in for a header the file forgets to include."""
    words = command_words(entry)
    kept, rest = [], iter(words)
    for word in rest:
        if word == "-Xclang":
            option = next(rest, "")
            if option in ("-include-pch", "-include"):
                next(rest, None)
                next(rest, None)
            else:
                kept += [word, option]
        elif word != "-Winvalid-pch":
            kept.append(word)
    result = {key: value for key, value in entry.items() if key != "arguments"}
    result["command"] = shlex.join(kept)
    return result


def our_sources(root, preset):
    """{file: compile command entry} of our sources a build compiles, each
    file with its own command: those of a unity build's sources each with the
    command it would have on its own, none with a precompiled header."""
    entries = json.loads((root / "build" / preset / "compile_commands.json").read_text())
    entries = [part for entry in entries for part in unity_parts(entry)]
    found = {}
    for entry in entries:
        path = Path(entry["file"])
        try:
            relative = path.relative_to(root)
        except ValueError:
            continue
        if relative.parts[0] in OUR_FOLDERS:
            found.setdefault(path, without_precompiled_header(entry))
    return found


def target_arguments(root, preset):
    """The arguments that make clang-tidy parse a cross build's files as its
    compiler does: clang's target, and the compiler's own header folders in
    its order, with clang's built-in headers in place of the compiler's."""
    cache = (root / "build" / preset / "CMakeCache.txt").read_text()
    cxx = re.search(r"^CMAKE_CXX_COMPILER:[A-Z]*=(.*)$", cache, re.MULTILINE).group(1)
    target = subprocess.run([cxx, "-dumpmachine"], capture_output=True, text=True, check=True).stdout.strip()
    own = subprocess.run(["clang++", "-dumpmachine"], capture_output=True, text=True, check=True).stdout.strip()
    if target == own:
        return []
    if target.endswith("-emscripten"):
        return emscripten_arguments(cxx)
    arguments = [f"--extra-arg=--target={target}", "--extra-arg=-nostdinc"]
    verbose = subprocess.run([cxx, "-E", "-v", "-x", "c++", "/dev/null"], capture_output=True, text=True,
                             check=True).stderr.splitlines()
    start = verbose.index("#include <...> search starts here:")
    end = verbose.index("End of search list.")
    resource = subprocess.run(["clang++", "-print-resource-dir"], capture_output=True, text=True,
                              check=True).stdout.strip()
    for line in verbose[start + 1:end]:
        folder = os.path.realpath(line.strip())
        if folder.endswith("/include-fixed"):
            continue
        if re.fullmatch(r"/usr/lib/gcc/.*/include", folder):
            arguments.append(f"--extra-arg=-isystem{resource}/include")
        else:
            arguments.append(f"--extra-arg=-isystem{folder}")
    return arguments


# What emcc hands clang that a parse does not take: the words that ask for a
# preprocessed, verbose run, and exceptions ignored, which the build's own
# -fexceptions turns on again. The code generator's options (-mllvm) and the
# language of the empty input (-x) are left out with their values.
EMSCRIPTEN_UNUSED = {"-E", "-v", "-fignore-exceptions"}
# The program in the page runs on one thread, and emcc builds it without
# thread-safe initialization of statics (-fno-threadsafe-statics).
# bugprone-dynamic-static-initializers, which runs only then, warns of a race
# between threads that cannot happen there, and reports every extern
# declaration of a global in a header as one.
EMSCRIPTEN_CHECKS = "--checks=-bugprone-dynamic-static-initializers"


def emscripten_arguments(emcc):
    """The arguments that make clang-tidy parse an Emscripten build's files
    as emcc makes clang parse them: emcc runs clang with its own target,
    system root and definitions, and shows that command first when asked to
    be verbose."""
    verbose = subprocess.run([emcc, "-E", "-v", "-x", "c++", os.devnull], capture_output=True, text=True,
                             check=True, stdin=subprocess.DEVNULL).stderr.splitlines()
    words = next((shlex.split(line) for line in verbose if " -target " in line and "-cc1" not in line), None)
    if words is None:
        raise SystemExit(f"tidy.py: {emcc} -v does not show the clang command it runs")
    arguments = [EMSCRIPTEN_CHECKS]
    rest = iter(words[1:])
    for word in rest:
        if word in ("-mllvm", "-x"):
            next(rest, None)
        elif word == "-target":
            arguments.append(f"--extra-arg=--target={next(rest, '')}")
        elif word not in EMSCRIPTEN_UNUSED and word != os.devnull:
            arguments.append(f"--extra-arg={word}")
    return arguments


# clang-tidy builds each file's syntax tree in large blocks of memory: glibc's
# malloc, told to ask for transparent huge pages for them, spares most of the
# page faults of filling them (about a tenth of the processor time where the
# system gives such pages on request; nothing changes where it does not).
TIDY_ENVIRONMENT = dict(os.environ, GLIBC_TUNABLES=":".join(
    filter(None, [os.environ.get("GLIBC_TUNABLES", ""), "glibc.malloc.hugetlb=1"])))


class Job:
    def __init__(self, preset, path, database):
        self.preset, self.path, self.database = preset, path, database
        self.status, self.output = None, ""

    def clean(self):
        return self.status == 0 and not re.search(r"(warning|error):", self.output)

    def findings(self):
        lines = [line for line in self.output.splitlines() if not TRAILER.match(line)]
        if not lines:
            lines = [f"{self.path}: clang-tidy ended with exit status {self.status} and said nothing"]
        return "\n".join(lines)


def run(job, root, arguments):
    command = ["clang-tidy", "--quiet", "--use-color=false", "-p", str(job.database),
               f"--header-filter=^{re.escape(str(root))}/({'|'.join(OUR_FOLDERS)})/",
               # GCC builds the linux and windows programs and checks its own
               # attributes; clang does not know all of them
               # (gnu::no_stack_protector), so it is told not to report them
               # (the builds' -Werror would make them errors).
               "--extra-arg=-Wno-unknown-attributes", *arguments[job.preset], str(job.path)]
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, env=TIDY_ENVIRONMENT)
    job.status, job.output = done.returncode, done.stdout + done.stderr
    return job


def main():
    root = Path(sys.argv[1]).resolve()
    presets = sys.argv[2:]
    failed = False
    # Each build's files with their own commands, one entry a file: the
    # build's own database names a unity build's source, not its parts. A
    # folder of this run's own, so that two runs at once keep theirs.
    (root / "build").mkdir(exist_ok=True)
    workspace = Path(tempfile.mkdtemp(prefix="lint-files-", dir=root / "build"))
    arguments, jobs, checked = {}, [], {}
    try:
        for preset in presets:
            sources = {path: entry for path, entry in our_sources(root, preset).items() if path not in checked}
            if not sources:
                print(f"clang-tidy: the {preset} build has no source files of ours to check", file=sys.stderr)
                failed = True
            arguments[preset] = target_arguments(root, preset)
            checked.update({path: preset for path in sources})
            database = workspace / preset
            database.mkdir(parents=True, exist_ok=True)
            (database / "compile_commands.json").write_text(
                json.dumps([dict(entry, file=str(path)) for path, entry in sorted(sources.items())], indent=1))
            jobs += [Job(preset, path, database) for path in sorted(sources)]
            print(f"{preset}: {len(sources)} files")

        tracked = subprocess.run(["git", "-C", str(root), "ls-files", "*.c", "*.cpp"], capture_output=True,
                                 text=True, check=True).stdout.split()
        unchecked = sorted(str(root / name) for name in tracked if root / name not in checked)
        if unchecked:
            print("clang-tidy: no build compiles these files, so nothing checks them:", file=sys.stderr)
            print("\n".join(unchecked), file=sys.stderr)
            failed = True

        # The biggest first, so that the last to end is a short one.
        jobs.sort(key=lambda job: -job.path.stat().st_size)
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            done = list(pool.map(lambda job: run(job, root, arguments), jobs))
        for job in done:
            if not job.clean():
                print(job.findings(), file=sys.stderr)
                failed = True
        if {job.path for job in done} != set(checked):
            print("clang-tidy did not run on every file", file=sys.stderr)
            failed = True
    finally:
        shutil.rmtree(workspace, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
