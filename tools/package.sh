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
# Usage: tools/package.sh [--preset linux|windows]... [OUT_DIR]
# (default: both presets, into build/release; Debian 12, as root; installs
# what it needs). The builds stay in OUT_DIR/linux and OUT_DIR/windows.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
usage() {
    echo "usage: $0 [--preset linux|windows]... [OUT_DIR]" >&2
    exit 2
}
presets=()
while [ "$#" -gt 0 ]; do
    case "$1" in
        --preset)
            if [ "$#" -lt 2 ] || [[ ! "$2" =~ ^(linux|windows)$ ]]; then usage; fi
            presets+=("$2")
            shift 2
            ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ "${#presets[@]}" -gt 0 ] || presets=(linux windows)
out=${1:-build/release}

bash tools/install-deps.sh package
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/teiler_*.deb "$out"/teiler-*.zip "$out"/teiler-*.msi "$out"/SHA256SUMS

for preset in "${presets[@]}"; do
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
if [[ " ${presets[*]} " == *" windows "* ]]; then
    msi=("$out"/windows/teiler-*-win64.msi)
    [ ${#msi[@]} -eq 1 ] || { echo "package: expected one Windows Installer package, found: ${msi[*]}" >&2; exit 1; }
    cp "${msi[0]}" "$out"
fi

cd "$out"
sha256sum teiler_*.deb teiler-*.zip teiler-*.msi >SHA256SUMS
echo "=== packages in $out"
cat SHA256SUMS
