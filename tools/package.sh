#!/usr/bin/env bash
# Builds the packages for users from the sources as they are, and nothing else
# (no tests, no benchmarks): the Debian package from the linux preset, the
# Windows ZIP and the Windows Installer package from the windows preset, the
# page's ZIP from the web preset, into build/release, with SHA256SUMS beside
# them.
#
# Built twice from the same commit, in any folder and at any time, the files
# are the same byte for byte (tests/release/check_reproducible.sh checks it):
# their time is SOURCE_DATE_EPOCH, the last commit's time unless set.
#
# Signed only when given keys (tools/sign-release.sh signs): --sign-p12 and
# --sign-password-file sign teiler.exe before it goes into the ZIP and the
# Windows Installer package, and that package after it is built; --gpg-key
# signs SHA256SUMS into SHA256SUMS.sign; --timestamp URL adds a time stamp to
# the Windows signatures. The same commit and keys give the same signed files,
# except for a time stamp. Without them nothing is signed.
#
# Usage: tools/package.sh [--preset linux|windows|web]... [--sign-p12 FILE --sign-password-file FILE
#            [--timestamp URL]] [--gpg-key ID] [OUT_DIR]
# (default: all three presets, into build/release; Debian 12, as root;
# installs what it needs). The builds stay in OUT_DIR/linux, OUT_DIR/windows
# and OUT_DIR/web.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
usage() {
    echo "usage: $0 [--preset linux|windows|web]... [--sign-p12 FILE --sign-password-file FILE" \
        "[--timestamp URL]] [--gpg-key ID] [OUT_DIR]" >&2
    exit 2
}
presets=()
signing=()
sign_windows=false
while [ "$#" -gt 0 ]; do
    case "$1" in
        --preset)
            if [ "$#" -lt 2 ] || [[ ! "$2" =~ ^(linux|windows|web)$ ]]; then usage; fi
            presets+=("$2")
            shift 2
            ;;
        --sign-p12 | --sign-password-file | --timestamp | --gpg-key)
            [ "$#" -ge 2 ] || usage
            signing+=("$1" "$2")
            [ "$1" != --sign-p12 ] || sign_windows=true
            shift 2
            ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ "${#presets[@]}" -gt 0 ] || presets=(linux windows web)
[ "$#" -le 1 ] || usage
out=${1:-build/release}
windows=false
[[ " ${presets[*]} " != *" windows "* ]] || windows=true
if $sign_windows && ! $windows; then
    echo "package: --sign-p12 signs the Windows packages; it needs the windows preset" >&2
    exit 2
fi
signed_build=()
! $sign_windows || signed_build=(--windows-build "$out/windows")

bash tools/install-deps.sh package
# The keys and options checked before anything is built.
bash tools/sign-release.sh --check "${signed_build[@]}" "${signing[@]}" "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/teiler_*.deb "$out"/teiler-*.zip "$out"/teiler-*.msi "$out"/SHA256SUMS "$out"/SHA256SUMS.sign

for preset in "${presets[@]}"; do
    echo "=== $preset: configure, build, package"
    cmake --preset "$preset" -B "$out/$preset" -DTEILER_BUILD_TESTS=OFF -DTEILER_BUILD_BENCHMARKS=OFF
    # The windows build makes the Windows Installer package itself.
    cmake --build "$out/$preset"
    # Signed, the Windows packages are made by tools/sign-release.sh.
    [ "$preset" != windows ] || ! $sign_windows || continue
    # The generator is the build's own: DEB on Linux, ZIP for Windows.
    rm -rf "$out/$preset/cpack"
    (cd "$out/$preset" && cpack -B "$out/$preset/cpack")
    packages=("$out/$preset"/cpack/teiler*.deb "$out/$preset"/cpack/teiler*.zip)
    [ ${#packages[@]} -eq 1 ] || { echo "package: expected one package, found: ${packages[*]}" >&2; exit 1; }
    mv "${packages[0]}" "$out"
done
if $windows && ! $sign_windows; then
    msi=("$out"/windows/teiler-*-win64.msi)
    [ ${#msi[@]} -eq 1 ] || { echo "package: expected one Windows Installer package, found: ${msi[*]}" >&2; exit 1; }
    cp "${msi[0]}" "$out"
fi

# SHA256SUMS, and what is signed.
bash tools/sign-release.sh "${signed_build[@]}" "${signing[@]}" "$out"
echo "=== packages in $out"
cat "$out/SHA256SUMS"
