#!/usr/bin/env bash
# Builds the packages for users from the sources as they are, and nothing else
# (no tests, no benchmarks): the Debian package from the linux preset, the
# Windows ZIP and the Windows Installer package from the windows preset, into
# build/release, with SHA256SUMS beside them.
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
rm -f "$out"/teiler_*.deb "$out"/teiler-*.zip "$out"/teiler-*.msi "$out"/SHA256SUMS

for preset in linux windows; do
    echo "=== $preset: configure, build, package"
    cmake --preset "$preset" -B "$out/$preset" -DTEILER_BUILD_TESTS=OFF -DTEILER_BUILD_BENCHMARKS=OFF
    # The windows build makes the Windows Installer package itself.
    cmake --build "$out/$preset"
    # The generator is the build's own: DEB on Linux, ZIP for Windows.
    rm -rf "$out/$preset/cpack"
    (cd "$out/$preset" && cpack -B "$out/$preset/cpack")
    packages=("$out/$preset"/cpack/teiler*.deb "$out/$preset"/cpack/teiler*.zip)
    [ ${#packages[@]} -eq 1 ] || { echo "package: expected one package, found: ${packages[*]}" >&2; exit 1; }
    mv "${packages[0]}" "$out"
done
msi=("$out"/windows/teiler-*-win64.msi)
[ ${#msi[@]} -eq 1 ] || { echo "package: expected one Windows Installer package, found: ${msi[*]}" >&2; exit 1; }
cp "${msi[0]}" "$out"

cd "$out"
sha256sum teiler_*.deb teiler-*.zip teiler-*.msi >SHA256SUMS
echo "=== packages in $out"
cat SHA256SUMS
