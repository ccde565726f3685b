#!/usr/bin/env bash
# Static analysis of our own code: clang-tidy (checks in .clang-tidy) on the
# Linux build's sources, cppcheck on every source folder (the Win32 back end
# included), and the formatting of every C and C++ file against .clang-format.
# Exits non-zero on any finding.
# Usage: lint.sh BUILD_DIR   (a configured build with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}

echo "--- clang-tidy"
run-clang-tidy -p "$build" -quiet "^$PWD/src/(listing/|toolkit/[a-z_]+\.cpp|toolkit/qt/|ui/|app/[a-z_]+\.cpp)" >"$build/clang-tidy.log" 2>&1 || true
if grep -E "(warning|error):" "$build/clang-tidy.log"; then
    echo "clang-tidy found problems (see $build/clang-tidy.log)" >&2
    exit 1
fi

echo "--- cppcheck"
cppcheck --enable=warning,style,performance,portability --inline-suppr --std=c++20 --language=c++ \
    -I src/listing -I src/toolkit -I src/ui --suppress=missingIncludeSystem --suppress=missingInclude \
    --error-exitcode=1 -q src/listing src/toolkit src/ui src/app
echo "--- clang-format"
git ls-files '*.cpp' '*.hpp' '*.c' | xargs clang-format --dry-run --Werror
echo "static analysis clean"
