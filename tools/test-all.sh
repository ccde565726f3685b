#!/usr/bin/env bash
# Builds everything from a clean checkout and runs every test through ctest:
#   linux     GCC, warnings as errors: unit, window, acceptance, soak, package,
#             hardening and memcheck tests, and two builds of the packages for
#             users compared byte for byte; then clang-tidy and cppcheck
#   sanitize  clang with AddressSanitizer and UndefinedBehaviorSanitizer: the
#             same tests, and the fuzzers on their seed corpora
#   windows   mingw-w64 cross build: the unit and window tests, the resource,
#             PE header and stack guard checks and the acceptance test of
#             teiler.exe, under Wine; the Windows Installer package's tables
#             and build, and its install, use and removal under Wine
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh test

stage() {
    local preset=$1
    echo "=== $preset: configure and build"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    echo "=== $preset: test"
    ctest --preset "$preset"
}

stage linux
echo "=== static analysis"
bash tools/lint.sh build/linux
stage sanitize
stage windows
echo "=== all builds and tests passed"
