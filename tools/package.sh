#!/usr/bin/env bash
# Builds the packages for users from the sources as they are, and nothing else
# (no tests, no benchmarks): the Debian package from the linux preset and the
# Windows ZIP from the windows preset, into build/release, with SHA256SUMS
# beside them.
#
# Built twice from the same commit, in any folder and at any time, the files
# are the same byte for byte (tests/release/check_reproducible.sh checks it):
# their time is SOURCE_DATE_EPOCH, the last commit's time unless set.
#
# Usage: tools/package.sh [OUT_DIR]   (default build/release; Debian 12, as
# root; installs what it needs). The builds stay in OUT_DIR/linux and
# OUT_DIR/windows.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
out=${1:-build/release}

bash tools/install-deps.sh package
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/teiler_*.deb "$out"/teiler-*.zip "$out"/SHA256SUMS

for preset in linux windows; do
    echo "=== $preset: configure, build, package"
    cmake --preset "$preset" -B "$out/$preset" -DTEILER_BUILD_TESTS=OFF -DTEILER_BUILD_BENCHMARKS=OFF
    cmake --build "$out/$preset"
    # The generator is the build's own: DEB on Linux, ZIP for Windows.
    rm -rf "$out/$preset/cpack"
    (cd "$out/$preset" && cpack -B "$out/$preset/cpack")
    packages=("$out/$preset"/cpack/teiler*.deb "$out/$preset"/cpack/teiler*.zip)
    [ ${#packages[@]} -eq 1 ] || { echo "package: expected one package, found: ${packages[*]}" >&2; exit 1; }
    mv "${packages[0]}" "$out"
done

cd "$out"
sha256sum teiler_*.deb teiler-*.zip >SHA256SUMS
echo "=== packages in $out"
cat SHA256SUMS
