#!/usr/bin/env bash
# Static analysis of everything we write. Exits non-zero on any finding.
#
# - clang-tidy, with the checks in .clang-tidy (a folder may switch one off in
#   its own .clang-tidy, saying why), on every C and C++ file of the three
#   builds, each once, with the compile command of the first build in
#   linux, windows, sanitize that compiles it: the Win32 files through clang's
#   mingw-w64 target and the cross compiler's own C++ headers, so that clang
#   sees them as the cross compiler does; the fuzzers as the sanitize build
#   compiles them. Our headers are checked where they are included. A source
#   file that no build compiles is a finding too.
# - cppcheck on src, tests and bench.
# - ShellCheck on every shell script in the repository.
# - pyflakes on every Python file in the repository: names that are not
#   defined, imports that are not used, and the like.
# - clang-format: every C and C++ file against .clang-format.
#
# Usage: tools/lint.sh   (from anywhere; a preset that is not configured yet
# is configured first: only its compile_commands.json is read, nothing needs
# to be built)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
readonly presets=(linux windows sanitize)
jobs=$(nproc)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/teiler-lint.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0

for preset in "${presets[@]}"; do
    if [ ! -f "build/$preset/compile_commands.json" ]; then
        echo "--- configuring $preset for its compile commands"
        cmake --preset "$preset" >"$scratch/configure-$preset.log" 2>&1 || {
            cat "$scratch/configure-$preset.log" >&2
            exit 1
        }
    fi
done

# Our source files a build compiles, one per line, from its compile commands.
sources_of() {
    python3 - "build/$1/compile_commands.json" "$root" <<'EOF'
import json, sys
root = sys.argv[2] + "/"
files = {entry["file"] for entry in json.load(open(sys.argv[1]))}
for name in sorted(files):
    if name.startswith(root) and name[len(root):].split("/")[0] in ("src", "tests", "bench"):
        print(name)
EOF
}

# The arguments that make clang-tidy parse a cross build's files as its
# compiler does: clang's target, and the compiler's own header folders in its
# order, with clang's built-in headers in place of the compiler's.
target_arguments() {
    local cxx target
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "build/$1/CMakeCache.txt")
    target=$("$cxx" -dumpmachine)
    [ "$target" != "$(clang++ -dumpmachine)" ] || return 0
    echo "--extra-arg=--target=$target"
    echo "--extra-arg=-nostdinc"
    "$cxx" -E -v -x c++ /dev/null 2>&1 | sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' |
        sed '1d;$d;s/^ *//' | while read -r folder; do
        folder=$(realpath -m "$folder")
        case "$folder" in
            */include-fixed) ;;
            /usr/lib/gcc/*/include) echo "--extra-arg=-isystem$(clang++ -print-resource-dir)/include" ;;
            *) echo "--extra-arg=-isystem$folder" ;;
        esac
    done
}

echo "--- clang-tidy"
: >"$scratch/checked"
: >"$scratch/runs"
for preset in "${presets[@]}"; do
    # Only what no build before it compiles.
    sources_of "$preset" | { grep -vxF -f "$scratch/checked" || true; } >"$scratch/$preset.files"
    count=$(wc -l <"$scratch/$preset.files")
    if [ "$count" -eq 0 ]; then
        echo "clang-tidy: the $preset build has no source files of ours to check" >&2
        failed=1
    fi
    echo "$preset: $count files"
    target_arguments "$preset" >"$scratch/$preset.args"
    cat "$scratch/$preset.files" >>"$scratch/checked"
    sed "s|^|$preset |" "$scratch/$preset.files" >>"$scratch/runs"
done
# Every C and C++ source we keep is compiled by some build.
git ls-files '*.c' '*.cpp' | sed "s|^|$root/|" | sort >"$scratch/tracked"
sort -u "$scratch/checked" >"$scratch/checked.sorted"
if unchecked=$(comm -23 "$scratch/tracked" "$scratch/checked.sorted") && [ -n "$unchecked" ]; then
    echo "clang-tidy: no build compiles these files, so nothing checks them:" >&2
    echo "$unchecked" >&2
    failed=1
fi
# One clang-tidy per file, as many at once as there are processors; each
# writes its findings to a log of its own, and its exit status beside it.
# GCC builds the linux and windows programs and checks its own attributes;
# clang does not know all of them (gnu::no_stack_protector), so it is told not
# to report them (the builds' -Werror would make them errors).
export root scratch
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 bash -c '
    preset=$0 file=$1
    log=$scratch/tidy.$preset.$(echo "${file#"$root"/}" | tr / _)
    mapfile -t args <"$scratch/$preset.args"
    if clang-tidy --quiet --use-color=false -p "build/$preset" --header-filter="^$root/(src|tests|bench)/" \
        --extra-arg=-Wno-unknown-attributes "${args[@]}" "$file" >"$log" 2>&1; then
        echo 0 >"$log.status"
    else
        echo $? >"$log.status"
    fi' <"$scratch/runs"
for status in "$scratch"/tidy.*.status; do
    log=${status%.status}
    if [ "$(cat "$status")" != 0 ] || grep -qE "(warning|error):" "$log"; then
        grep -vE "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" "$log" >&2 || true
        failed=1
    fi
done
if [ "$(find "$scratch" -name 'tidy.*.status' | wc -l)" -ne "$(wc -l <"$scratch/runs")" ]; then
    echo "clang-tidy did not run on every file" >&2
    failed=1
fi

echo "--- cppcheck"
cppcheck --enable=warning,style,performance,portability --inline-suppr --std=c++20 \
    --library=googletest --library=qt --library=windows --library=posix \
    -I src/listing -I src/toolkit -I src/ui -I tests/window \
    --suppress=missingIncludeSystem --suppress=missingInclude \
    --error-exitcode=1 -q -j "$jobs" src tests bench || failed=1

echo "--- shellcheck"
# Every tracked file that is a shell script: by its name or by its first line.
mapfile -t scripts < <(git ls-files -z | while IFS= read -r -d '' file; do
    case "$file" in
        *.sh) echo "$file" ;;
        *) [ -f "$file" ] && head -n 1 "$file" | grep -qE '^#!.*\b(ba|da|k)?sh\b' && echo "$file" ;;
    esac
done)
echo "${#scripts[@]} scripts"
shellcheck --external-sources "${scripts[@]}" || failed=1

echo "--- pyflakes"
# Every tracked file that is Python: by its name or by its first line.
mapfile -t python < <(git ls-files -z | while IFS= read -r -d '' file; do
    case "$file" in
        *.py) echo "$file" ;;
        *) [ -f "$file" ] && head -n 1 "$file" | grep -qE '^#!.*\bpython' && echo "$file" ;;
    esac
done)
echo "${#python[@]} files"
pyflakes3 "${python[@]}" || failed=1

echo "--- clang-format"
git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format --dry-run --Werror || failed=1

if [ "$failed" -ne 0 ]; then
    echo "static analysis found problems" >&2
    exit 1
fi
echo "static analysis clean"
