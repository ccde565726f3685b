#!/usr/bin/env bash
# Builds the packages for users twice (tools/package.sh) from copies of the
# same sources in two scratch folders of different depth, one after the other,
# with a different umask, time zone and locale, the second copy's files
# touched anew and, where /dev/shm is there, on another file system (tmpfs
# lists folders in another order and gives them other sizes than ext4); then
# checks that the .deb, the .zip, the .msi, teiler.exe and SHA256SUMS are the
# same byte for byte, that SHA256SUMS matches the packages, and that no
# scratch folder is named inside what the packages unpack to. Where two files
# differ, diffoscope tells where.
#
# Usage: check_reproducible.sh SOURCE_DIR
# Each copy is a clone at the same commit with the work tree laid over it as it
# is (tracked and new files, not the ignored ones), so each build takes its
# time from git itself, as tools/package.sh does for a user.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/teiler-reproducible.XXXXXX")
other=$scratch/other
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    other=$(mktemp -d /dev/shm/teiler-reproducible.XXXXXX)
fi
trap 'rm -rf "$scratch" "$other"' EXIT

commit=$(git -C "$source_dir" rev-parse HEAD)

# package NAME FOLDER UMASK TZ LOCALE [touch]: copies the sources into FOLDER
# and builds the packages there, into FOLDER/build/release.
package() {
    local name=$1 folder=$2 mask=$3 zone=$4 locale=$5
    mkdir -p "$folder"
    git clone -q --no-checkout "$source_dir" "$folder"
    git -C "$folder" checkout -q --detach "$commit"
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        tar -C "$source_dir" --null --ignore-failed-read -T - -cf - | tar -C "$folder" -xf -
    if [ "${6:-}" = touch ]; then
        find "$folder" -exec touch {} +
    fi
    echo "--- build $name in $folder (umask $mask, TZ=$zone, LC_ALL=$locale)"
    if ! (umask "$mask" && cd "$folder" && unset SOURCE_DATE_EPOCH && TZ=$zone LC_ALL=$locale bash tools/package.sh) \
        >"$scratch/$name.log" 2>&1; then
        tail -n 60 "$scratch/$name.log"
        echo "the build in $folder failed" >&2
        exit 1
    fi
}

package first "$scratch/one" 022 UTC C
package second "$other/two/levels/deeper" 002 Pacific/Chatham C.UTF-8 touch

first=$scratch/one/build/release
second=$other/two/levels/deeper/build/release
passed=0
failed=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
cd "$first"
for file in SHA256SUMS teiler_*_amd64.deb teiler-*-win64.zip teiler-*-win64.msi windows/src/app/teiler.exe; do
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
    dpkg-deb -x "$folder"/teiler_*_amd64.deb "$unpacked/deb"
    unzip -qo "$folder"/teiler-*-win64.zip -d "$unpacked/zip"
    # The MSI's files; its tables and streams are searched as they lie.
    msiextract --directory "$unpacked/msi" "$folder"/teiler-*-win64.msi >/dev/null
    cp "$folder"/teiler-*-win64.msi "$unpacked/"
done
if leaks=$(grep -rlaF -e "$scratch" -e "$other" "$unpacked"); then
    fail "a build folder is named in: ${leaks//$'\n'/, }"
else
    pass "no build folder named in the unpacked packages"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
