#!/usr/bin/env bash
# Builds everything from a clean checkout and runs every test through ctest.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh test

for preset in linux sanitize; do
    echo "=== $preset: configure and build"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    echo "=== $preset: test"
    ctest --preset "$preset"
done
