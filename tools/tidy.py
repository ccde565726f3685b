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

Most of clang-tidy's time goes into the headers a file includes (Qt's,
GoogleTest's, windows.h), parsed and searched again for every file. So the
files that a build compiles with the same command, under the same .clang-tidy,
are checked together first, as one file that includes them all: the big
headers are read once for the lot (not a file that sets a macro before its
first #include, which is checked on its own). Files whose command is another's with
fewer include folders and definitions (a library's, beside its tests') join
that one's group, unless one of them holds a program's entry point. Findings
are reported only as each file gives them on its own: a group with any
finding or error (two files that clash when put together, say) is checked
again file by file, and those runs decide.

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
    the unity source's command; the entry itself for any other source."""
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


def our_sources(root, preset):
    """{file: compile command entry} of our sources a build compiles, those of
    a unity build's sources each with its own entry."""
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
            found.setdefault(path, entry)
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


def config_folder(root, path):
    """The folder of the .clang-tidy that applies to a file."""
    folder = path.parent
    while folder != root and not (folder / ".clang-tidy").exists():
        folder = folder.parent
    return folder


def command_without_file(entry):
    """A compile command without its source and output file: what must be the
    same for files to be checked together."""
    words = command_words(entry)
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != entry["file"]:
            kept.append(word)
    return entry["directory"], tuple(kept)


OPTIMIZATION = re.compile(r"-O(\d|s|z|g|fast)?")
DEBUG_INFO = re.compile(r"-g(\d|gdb\d?)?")


def parsed(words):
    """A compile command's compiler, include folders (in order, with their
    option), definitions ({name: value}) and every other word."""
    includes, definitions, others = [], {}, []
    # The last -O decides; -O1, -O2 and -O3 define the same macros for the
    # code to see (__OPTIMIZE__), so they count as one.
    levels = [word for word in words[1:] if OPTIMIZATION.fullmatch(word)]
    if levels:
        others.append("-O2" if levels[-1] in ("-O", "-O1", "-O2", "-O3") else levels[-1])
    rest = iter(words[1:])
    for word in rest:
        if word in ("-I", "-isystem", "-iquote", "-idirafter"):
            includes.append((word, next(rest, "")))
        elif word.startswith(("-I", "-isystem", "-iquote", "-idirafter")):
            option = next(o for o in ("-isystem", "-iquote", "-idirafter", "-I") if word.startswith(o))
            includes.append((option, word[len(option):]))
        elif word == "-D":
            name, _, value = next(rest, "").partition("=")
            definitions[name] = value
        elif word.startswith("-D"):
            name, _, value = word[2:].partition("=")
            definitions[name] = value
        elif word != "-fPIC" and not DEBUG_INFO.fullmatch(word) and not OPTIMIZATION.fullmatch(word):
            # -fPIC and debug information only say how code is made, which
            # clang-tidy does not do.
            others.append(word)
    return words[0], includes, definitions, tuple(others)


def within(small, large):
    """Whether the command `large` is `small` with more include folders (its
    own in the same order) and more definitions, and nothing else changed that
    the code can see (-fPIC, debug information and which of -O1 to -O3 it is
    do not count)."""
    compiler, includes, definitions, others = parsed(small)
    big_compiler, big_includes, big_definitions, big_others = parsed(large)
    if (compiler, others) != (big_compiler, big_others):
        return False
    if any(big_definitions.get(name, None) != value for name, value in definitions.items()):
        return False
    remaining = iter(big_includes)
    return all(include in remaining for include in includes)


def headers_clash(root, words):
    """Whether two of our include folders in a command hold a header of the
    same name, so that more folders could make an #include find another
    file."""
    seen = set()
    for _option, folder in parsed(words)[1]:
        folder = Path(folder)
        if folder != root and root in folder.parents and folder.is_dir():
            for header in folder.rglob("*"):
                if header.suffix in (".h", ".hpp") and header.is_file():
                    name = header.relative_to(folder)
                    if name in seen:
                        return True
                    seen.add(name)
    return False


ENTRY = re.compile(r"^(\w+ )*(int|auto)( WINAPI)? (w?main|w?WinMain)\(|^extern \"C\" int LLVMFuzzerTestOneInput\(|"
                   r"^BENCHMARK_MAIN\(", re.MULTILINE)


def has_entry(files):
    """Whether one of the files holds a program's entry point."""
    return any(ENTRY.search(path.read_text(errors="replace")) for path in files)


FIRST_DIRECTIVE = re.compile(r"^\s*#\s*(\w+)", re.MULTILINE)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)


def sets_macros_first(path):
    """Whether a file's first preprocessor line is not an #include (it
    defines a macro for the headers it includes, say): put after another
    file, its headers would be read before the macro is set."""
    first = FIRST_DIRECTIVE.search(COMMENT.sub("", path.read_text(errors="replace")))
    return first is not None and first.group(1) != "include"


def merged(root, groups):
    """Groups whose command another group's command contains (the same but
    for more include folders and definitions, as a test target's includes
    the library's it tests) join that group, so that the big headers are
    searched once for more files: {key: files}, the keys those of the
    groups that take others in.

    A group with a program's entry point stays as it is: two programs'
    entries clash in one file, and beside the bodies of the functions it
    calls, some checks (bugprone-exception-escape) judge an entry otherwise
    than beside their declarations."""
    keys = sorted(key for key in groups if not has_entry(groups[key]))
    hosts = [key for key in keys
             if not any(other != key and other[:2] == key[:2] and within(key[2], other[2])
                        and not within(other[2], key[2]) for other in keys)]
    result = {key: list(files) for key, files in groups.items() if key in hosts or key not in keys}
    open_hosts = [host for host in hosts if not headers_clash(root, host[2])]
    for key in keys:
        if key in hosts:
            continue
        host = next((host for host in open_hosts if host[:2] == key[:2] and within(key[2], host[2])), None)
        if host is None:
            result[key] = list(groups[key])
        else:
            result[host] = sorted(result[host] + groups[key])
    return result


class Job:
    def __init__(self, preset, files, database, source):
        self.preset, self.files, self.database, self.source = preset, files, database, source
        self.status, self.output = None, ""

    def clean(self):
        return self.status == 0 and not re.search(r"(warning|error):", self.output)

    def findings(self):
        return "\n".join(line for line in self.output.splitlines() if not TRAILER.match(line))


def run(job, root, arguments):
    command = ["clang-tidy", "--quiet", "--use-color=false", "-p", str(job.database),
               f"--header-filter=^{re.escape(str(root))}/({'|'.join(OUR_FOLDERS)})/",
               # GCC builds the linux and windows programs and checks its own
               # attributes; clang does not know all of them
               # (gnu::no_stack_protector), so it is told not to report them
               # (the builds' -Werror would make them errors).
               "--extra-arg=-Wno-unknown-attributes", *arguments[job.preset], str(job.source)]
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    job.status, job.output = done.returncode, done.stdout + done.stderr
    return job


def main():
    root = Path(sys.argv[1]).resolve()
    presets = sys.argv[2:]
    failed = False
    workspace = root / "build" / "lint-together"
    shutil.rmtree(workspace, ignore_errors=True)
    arguments, jobs, checked = {}, [], {}
    try:
        for preset in presets:
            sources = {path: entry for path, entry in our_sources(root, preset).items() if path not in checked}
            if not sources:
                print(f"clang-tidy: the {preset} build has no source files of ours to check", file=sys.stderr)
                failed = True
            arguments[preset] = target_arguments(root, preset)
            checked.update({path: preset for path in sources})
            groups = {}
            alone = []
            for path, entry in sorted(sources.items()):
                if sets_macros_first(path):
                    alone.append(path)
                    continue
                key = (config_folder(root, path), *command_without_file(entry))
                groups.setdefault(key, []).append(path)
            groups = merged(root, groups)
            database = root / "build" / preset
            jobs += [Job(preset, [path], database, path) for path in alone]
            together = []
            for number, (key, files) in enumerate(sorted(groups.items())):
                if len(files) == 1:
                    jobs.append(Job(preset, files, database, files[0]))
                    continue
                # In a mirror of the folder of its .clang-tidy, so that the
                # same checks apply to it.
                folder = workspace / preset / key[0].relative_to(root)
                folder.mkdir(parents=True, exist_ok=True)
                for config in (key[0], *key[0].parents):
                    if config == root:
                        break
                    if (config / ".clang-tidy").exists():
                        mirror = workspace / preset / config.relative_to(root) / ".clang-tidy"
                        mirror.parent.mkdir(parents=True, exist_ok=True)
                        shutil.copyfile(config / ".clang-tidy", mirror)
                source = folder / f"together-{number}.cpp"
                source.write_text("".join(f'#include "{path}" // NOLINT(bugprone-suspicious-include)\n'
                                          for path in files))
                entry = dict(sources[files[0]])
                entry.pop("arguments", None)
                entry["file"] = str(source)
                entry["command"] = shlex.join([*key[2], "-o", os.devnull, str(source)])
                together.append(entry)
                jobs.append(Job(preset, files, workspace / preset, source))
            if together:
                (workspace / preset / "compile_commands.json").write_text(json.dumps(together, indent=1))
            print(f"{preset}: {len(sources)} files in {sum(j.preset == preset for j in jobs)} runs")

        tracked = subprocess.run(["git", "-C", str(root), "ls-files", "*.c", "*.cpp"], capture_output=True,
                                 text=True, check=True).stdout.split()
        unchecked = sorted(str(root / name) for name in tracked if root / name not in checked)
        if unchecked:
            print("clang-tidy: no build compiles these files, so nothing checks them:", file=sys.stderr)
            print("\n".join(unchecked), file=sys.stderr)
            failed = True

        with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            done = list(pool.map(lambda job: run(job, root, arguments), jobs))
            again = [Job(job.preset, [path], root / "build" / job.preset, path)
                     for job in done if len(job.files) > 1 and not job.clean() for path in job.files]
            for job in done:
                if len(job.files) > 1 and not job.clean():
                    first = next((line for line in job.output.splitlines() if re.search(r"(warning|error):", line)),
                                 f"exit status {job.status}")
                    print(f"checked again one by one, as together they gave: {first}")
                    print("  " + "\n  ".join(str(path.relative_to(root)) for path in job.files))
            done = [job for job in done if len(job.files) == 1 or job.clean()]
            done += list(pool.map(lambda job: run(job, root, arguments), again))
        reported = set()
        for job in done:
            reported.update(job.files)
            if not job.clean():
                print(job.findings(), file=sys.stderr)
                failed = True
        if reported != set(checked):
            print("clang-tidy did not run on every file", file=sys.stderr)
            failed = True
    finally:
        shutil.rmtree(workspace, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
