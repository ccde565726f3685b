#!/usr/bin/env bash
# Static analysis of everything we write. Exits non-zero on any finding.
#
# - clang-tidy on every C and C++ file of the four builds, each on its own
#   with its own compile command, unity builds' files too (tools/tidy.py
#   says how).
# - cppcheck on src, tests and bench (what npm installs left out).
# - ShellCheck on every shell script in the repository.
# - pyflakes on every Python file in the repository: names that are not
#   defined, imports that are not used, and the like.
# - JavaScript: every file parsed by node (--check), then ESLint's
#   recommended rules (Debian's eslint): the page's scripts as scripts of a
#   browser, the rest as node's.
# - clang-format: every C and C++ file against .clang-format.
#
# Usage: tools/lint.sh   (from anywhere; a preset that is not configured yet
# is configured first: only its compile_commands.json is read, nothing needs
# to be built)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
readonly presets=(linux windows sanitize web)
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

echo "--- cppcheck"
# Not what npm installs for the tests (other projects' code, some of it C):
# -i leaves out every folder of that name.
cppcheck --enable=warning,style,performance,portability --inline-suppr --std=c++20 \
    --library=googletest --library=qt --library=windows --library=posix \
    -I src/listing -I src/toolkit -I src/ui -I tests/window \
    --suppress=missingIncludeSystem --suppress=missingInclude -i node_modules \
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

echo "--- JavaScript"
mapfile -t javascript < <(git ls-files '*.js')
echo "${#javascript[@]} files"
page=() others=()
for file in "${javascript[@]}"; do
    node --check "$file" || failed=1
    case "$file" in src/* | resources/* | bench/web_floor/*) page+=("$file") ;; *) others+=("$file") ;; esac
done
# The page's scripts run in the browser (web_page.js inside the program's
# module, whose names it declares in /* global */ comments), and so does the
# benchmark's floor page; the others in node. Debian's eslint finds its
# modules through NODE_PATH; the unix format needs none of the packages it
# only recommends.
eslint_files() {
    local environment=$1
    shift
    [ $# -gt 0 ] || return 0
    printf '{"root": true, "extends": "eslint:recommended", "env": {"%s": true, "es2017": true}, %s}\n' \
        "$environment" '"parserOptions": {"ecmaVersion": 2020}' >"$scratch/eslint-$environment.json"
    NODE_PATH=/usr/share/nodejs eslint --no-eslintrc --config "$scratch/eslint-$environment.json" \
        --format unix --max-warnings 0 "$@"
}
eslint_files browser "${page[@]}" || failed=1
eslint_files node "${others[@]}" || failed=1

echo "--- clang-format"
git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format --dry-run --Werror || failed=1
# clang-tidy comes last: it keeps every processor busy to its end (a file a
# processor, the biggest first), where the checks above run one at a time.
# Beside the builds and tests (tools/test-all.sh), those then run while the
# machine is busy anyway, and no processor waits for them at the end.
echo "--- clang-tidy"
python3 tools/tidy.py "$root" "${presets[@]}" || failed=1

if [ "$failed" -ne 0 ]; then
    echo "static analysis found problems" >&2
    exit 1
fi
echo "static analysis clean"
