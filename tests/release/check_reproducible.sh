#!/usr/bin/env bash
# Checks that the packages for users come out the same byte for byte from two
# builds of the same sources: this build (BUILD_DIR, of the linux, the
# windows or the web preset, packed here by cpack) and a second one made by
# tools/package.sh from a copy of the sources, in a scratch folder at another
# depth, with another umask, time zone and locale, the copy's files touched
# anew and, where /dev/shm is there, on another file system (tmpfs lists
# folders in another order and gives them other sizes than ext4). Compared:
# the .deb and teiler (linux), the .zip, the .msi and teiler.exe (windows),
# or the page's .zip and teiler.wasm (web), and SHA256SUMS; the second build's SHA256SUMS must match its
# packages, and no build folder may be named inside what the packages unpack
# to. Where two files differ, diffoscope tells where.
#
# Each preset checks its own packages, so each pays for one build more, not
# two.
#
# Usage: check_reproducible.sh SOURCE_DIR BUILD_DIR linux|windows|web
# The copy is a clone at the same commit with the work tree laid over it as it
# is (tracked and new files, not the ignored ones), so the second build takes
# its time from git itself, as tools/package.sh does for a user, and as this
# build's packages do.
set -euo pipefail
if [ "$#" -ne 3 ] || [[ ! "$3" =~ ^(linux|windows|web)$ ]]; then
    echo "usage: $0 SOURCE_DIR BUILD_DIR linux|windows|web" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
kind=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/teiler-reproducible.XXXXXX")
other=$scratch/other
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    other=$(mktemp -d /dev/shm/teiler-reproducible.XXXXXX)
fi
trap 'rm -rf "$scratch" "$other"' EXIT

if [ "$kind" = linux ]; then
    packages=(teiler_*_amd64.deb)
    program=linux/src/app/teiler
    generator=DEB
elif [ "$kind" = web ]; then
    packages=(teiler-*-web.zip)
    program=web/page/teiler.wasm
    generator=ZIP
else
    packages=(teiler-*-win64.zip teiler-*-win64.msi)
    program=windows/src/app/teiler.exe
    generator=ZIP
fi

# This build's packages, laid out as tools/package.sh lays out its own.
first=$scratch/this
mkdir -p "$first/$(dirname "$program")"
echo "--- pack this build in $build_dir"
if [ "$kind" = windows ]; then
    cp "$build_dir"/teiler-*-win64.msi "$first/"
fi
if ! (cd "$build_dir" && unset SOURCE_DATE_EPOCH && cpack -G "$generator" -B "$scratch/cpack") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "cpack failed in $build_dir" >&2
    exit 1
fi
mv "$scratch"/cpack/teiler[_-]*.{deb,zip} "$first/" 2>/dev/null || true
if [ "$kind" = web ]; then
    cp "$build_dir/page/$(basename "$program")" "$first/$program"
else
    cp "$build_dir/src/app/$(basename "$program")" "$first/$program"
fi
(cd "$first" && shopt -s nullglob && sha256sum teiler_*.deb teiler-*.zip teiler-*.msi >SHA256SUMS)

# The second build, in a copy of the sources.
commit=$(git -C "$source_dir" rev-parse HEAD)
folder=$other/two/levels/deeper
mkdir -p "$folder"
git clone -q --no-checkout "$source_dir" "$folder"
git -C "$folder" checkout -q --detach "$commit"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    tar -C "$source_dir" --null --ignore-failed-read -T - -cf - | tar -C "$folder" -xf -
find "$folder" -exec touch {} +
echo "--- build the packages in $folder (umask 002, TZ=Pacific/Chatham, LC_ALL=C.UTF-8)"
if ! (umask 002 && cd "$folder" && unset SOURCE_DATE_EPOCH &&
    TZ=Pacific/Chatham LC_ALL=C.UTF-8 bash tools/package.sh --preset "$kind") >"$scratch/second.log" 2>&1; then
    tail -n 60 "$scratch/second.log"
    echo "the build in $folder failed" >&2
    exit 1
fi
second=$folder/build/release

passed=0
failed=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
cd "$second"
for pattern in SHA256SUMS "${packages[@]}" "$program"; do
    # Each must be there exactly once on both sides.
    mapfile -t found < <(compgen -G "$pattern" || true)
    if [ "${#found[@]}" -ne 1 ] || [ ! -f "$first/${found[0]}" ]; then
        fail "not made once by both builds: $pattern"
        continue
    fi
    file=${found[0]}
    if cmp -s "$first/$file" "$second/$file"; then
        pass "the same: $file ($(stat -c %s "$first/$file") bytes, sha256 $(sha256sum <"$first/$file" | cut -c1-64))"
    else
        fail "differs: $file"
        diffoscope --text "$scratch/diffoscope.txt" "$first/$file" "$second/$file" >/dev/null 2>&1 || true
        head -c 30000 "$scratch/diffoscope.txt"
    fi
done

if sha256sum --check --quiet SHA256SUMS; then
    pass "SHA256SUMS matches the packages"
else
    fail "SHA256SUMS does not match the packages"
fi

# What a user gets, unpacked: no build folder may be named in it.
unpacked=$scratch/unpacked
mkdir -p "$unpacked"
for folder in "$first" "$second"; do
    if [ "$kind" = linux ]; then
        dpkg-deb -x "$folder"/teiler_*_amd64.deb "$unpacked/deb"
    elif [ "$kind" = web ]; then
        unzip -qo "$folder"/teiler-*-web.zip -d "$unpacked/web"
    else
        unzip -qo "$folder"/teiler-*-win64.zip -d "$unpacked/zip"
        # The MSI's files; its tables and streams are searched as they lie.
        msiextract --directory "$unpacked/msi" "$folder"/teiler-*-win64.msi >/dev/null
        cp "$folder"/teiler-*-win64.msi "$unpacked/"
    fi
done
if leaks=$(grep -rlaF -e "$source_dir/" -e "$build_dir" -e "$scratch" -e "$other" "$unpacked"); then
    fail "a build folder is named in: ${leaks//$'\n'/, }"
else
    pass "no build folder named in the unpacked packages"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
