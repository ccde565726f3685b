#!/usr/bin/env bash
# The last step of tools/package.sh: signs what it is given keys for, and
# writes the checksums of the packages.
#
# - With --sign-p12: the windows build's teiler.exe is signed (Authenticode,
#   SHA-256, osslsigncode), the ZIP is packed with the signed one in its place
#   (cpack, cmake/TeilerCPackSigned.cmake), the Windows Installer package is
#   built from it (cmake/TeilerMsiBuild.cmake) and then signed itself; both
#   land in OUT_DIR. The signing time is SOURCE_DATE_EPOCH (the last commit's
#   time unless set), so the same commit, key and osslsigncode give the same
#   bytes. With --timestamp the signatures also get a time stamp from that
#   RFC 3161 server, which is new each time, and so are the bytes.
# - Always: SHA256SUMS of the packages in OUT_DIR; with --gpg-key also
#   SHA256SUMS.sign, its ASCII-armoured detached signature made by gpg with
#   that key from the keyring GNUPGHOME names. It is dated SOURCE_DATE_EPOCH,
#   or the time the key was made when that is later (gpg takes no signature
#   from before its key): the same for the same commit and key.
#
# The password stays in its file: osslsigncode reads it from there
# (-readpass), so it is on no command line and in no log or other file. The
# key, the password file and the keyring may not lie in the sources, OUT_DIR
# or the build, so that none of them ends up in a commit or a package; the
# work is done in a scratch folder that is removed at the end.
#
# Usage: tools/sign-release.sh [--check]
#            [--windows-build BUILD_DIR --sign-p12 FILE --sign-password-file FILE [--timestamp URL]]
#            [--gpg-key ID] OUT_DIR
# --check checks the options and the keys' places, and does nothing else.
# Needs osslsigncode, gnupg, cmake, and for the packages what tools/package.sh needs.
set -euo pipefail
shopt -s nullglob
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
    echo "usage: $0 [--check] [--windows-build BUILD_DIR --sign-p12 FILE --sign-password-file FILE" \
        "[--timestamp URL]] [--gpg-key ID] OUT_DIR" >&2
    exit 2
}
refuse() {
    echo "sign-release: $*" >&2
    exit 2
}
fail() {
    echo "sign-release: $*" >&2
    exit 1
}

check_only=false
declare -A option=()
while [ "$#" -gt 0 ]; do
    case "$1" in
        --check)
            check_only=true
            shift
            ;;
        --windows-build | --sign-p12 | --sign-password-file | --timestamp | --gpg-key)
            if [ "$#" -lt 2 ] || [ -z "$2" ]; then usage; fi
            option[${1#--}]=$2
            shift 2
            ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ "$#" -eq 1 ] || usage
out=$1
build=${option[windows-build]:-}
p12=${option[sign-p12]:-}
password_file=${option[sign-password-file]:-}
timestamp=${option[timestamp]:-}
gpg_key=${option[gpg-key]:-}

if [[ -n $p12 && -z $password_file || -z $p12 && -n $password_file ]]; then
    refuse "--sign-p12 and --sign-password-file go together"
fi
if [ -n "$timestamp" ] && [ -z "$p12" ]; then refuse "--timestamp is for the signatures of --sign-p12"; fi
if [ -n "$p12" ] && [ -z "$build" ]; then refuse "--sign-p12 needs the windows build (--windows-build)"; fi
if [ -n "$build" ] && [ -z "$p12" ]; then refuse "--windows-build is for --sign-p12"; fi
if [ -n "$timestamp" ] && [[ ! "$timestamp" =~ ^https?:// ]]; then
    refuse "--timestamp takes the URL of a time-stamp server (http:// or https://), not: $timestamp"
fi

# Nothing secret where a commit or a package could take it along.
places=("$root" "$(realpath -m "$out")")
[ -z "$build" ] || places+=("$(realpath -m "$build")")
keep_out() { # WHAT PATH
    local path place
    path=$(realpath -m "$2")
    for place in "${places[@]}"; do
        case "$path/" in
            "$place"/*) refuse "$1 $2 lies in $place; keep it out of the sources, the packages and the build" ;;
        esac
    done
}
for name in sign-p12 sign-password-file; do
    file=${option[$name]:-}
    [ -n "$file" ] || continue
    if [ ! -f "$file" ] || [ ! -r "$file" ]; then refuse "--$name: cannot read $file"; fi
    keep_out "--$name" "$file"
done
# osslsigncode takes the file's one line, and some versions drop its last
# character unread, as if it were the line's end.
if [ -n "$password_file" ] &&
    { [ "$(wc -l <"$password_file")" -ne 1 ] || [ -n "$(tail -c 1 "$password_file")" ]; }; then
    refuse "--sign-password-file: $password_file must hold the password on one line, with its line's end"
fi
if [ -n "$gpg_key" ]; then
    keep_out "the keyring (GNUPGHOME)" "${GNUPGHOME:-$HOME/.gnupg}"
    keys=$(gpg --batch --with-colons --list-secret-keys -- "$gpg_key" 2>/dev/null) ||
        refuse "no secret key $gpg_key in the keyring ${GNUPGHOME:-$HOME/.gnupg}"
    [ "$(grep -c '^sec:' <<<"$keys")" -eq 1 ] || refuse "more than one secret key matches $gpg_key"
fi
if [ -n "$build" ] && ! $check_only; then
    [ -f "$build/msi-inputs.cmake" ] || fail "$build is no windows build (it has no msi-inputs.cmake)"
    built_from=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    [ "$(realpath "$built_from")" = "$root" ] || fail "$build is a build of $built_from, not of $root"
fi
$check_only && exit 0

mkdir -p "$out"
out=$(cd "$out" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/teiler-sign.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
epoch=$(cmake -D SOURCE_DIR="$root" -P "$root/cmake/TeilerSourceDate.cmake")
rm -f "$out/SHA256SUMS" "$out/SHA256SUMS.sign"

authenticode() { # IN OUT
    local stamp=()
    [ -z "$timestamp" ] || stamp=(-ts "$timestamp")
    if ! osslsigncode sign -pkcs12 "$p12" -readpass "$password_file" -h sha256 -time "$epoch" \
        -n "Teiler einer Zahl" "${stamp[@]}" -in "$1" -out "$2" >"$scratch/osslsigncode.log" 2>&1; then
        cat "$scratch/osslsigncode.log" >&2
        fail "could not sign $1"
    fi
}
one() { # WHAT FILE...
    [ "$#" -eq 2 ] || fail "expected one $1, found: ${*:2}"
    echo "$2"
}

if [ -n "$p12" ]; then
    build=$(cd "$build" && pwd)
    signed=$scratch/teiler.exe
    authenticode "$build/src/app/teiler.exe" "$signed"
    echo "=== teiler.exe signed"
    if ! (cd "$build" && cpack -G ZIP -B "$scratch/cpack" -D CPACK_TEILER_SIGNED_PROGRAM="$signed") \
        >"$scratch/cpack.log" 2>&1; then
        cat "$scratch/cpack.log" >&2
        fail "cpack failed in $build"
    fi
    zip=$(one ZIP "$scratch"/cpack/teiler-*-win64.zip)
    mv "$zip" "$out/"
    echo "=== $(basename "$zip"), with the signed teiler.exe"
    msi=$(basename "$(one "Windows Installer package" "$build"/teiler-*-win64.msi)")
    if ! cmake -D INPUTS="$build/msi-inputs.cmake" -D PROGRAM="$signed" -D WORK_DIR="$scratch/msi" \
        -D OUTPUT="$scratch/$msi" -P "$root/cmake/TeilerMsiBuild.cmake" >"$scratch/msi.log" 2>&1; then
        cat "$scratch/msi.log" >&2
        fail "the Windows Installer package could not be built"
    fi
    authenticode "$scratch/$msi" "$scratch/signed.msi"
    mv "$scratch/signed.msi" "$out/$msi"
    echo "=== $msi, with the signed teiler.exe, signed"
fi

cd "$out"
packages=(teiler_*.deb teiler-*.zip teiler-*.msi)
[ "${#packages[@]}" -gt 0 ] || fail "no package in $out"
sha256sum "${packages[@]}" >SHA256SUMS

if [ -n "$gpg_key" ]; then
    # The key's time: of the key or of its newest subkey, whichever signs.
    made=$(gpg --batch --with-colons --list-secret-keys -- "$gpg_key" |
        awk -F: '$1 == "sec" || $1 == "ssb" { print $6 }' | sort -n | tail -n 1)
    when=$((epoch > made ? epoch : made))
    if ! gpg --batch --yes --local-user "$gpg_key" --faked-system-time "$when!" --digest-algo SHA256 \
        --armor --detach-sign --output "$scratch/SHA256SUMS.sign" SHA256SUMS 2>"$scratch/gpg.log"; then
        cat "$scratch/gpg.log" >&2
        fail "gpg could not sign SHA256SUMS with $gpg_key"
    fi
    # gpg warns of the time it was given, which is meant.
    grep -v 'running with faked system time' "$scratch/gpg.log" >&2 || true
    mv "$scratch/SHA256SUMS.sign" SHA256SUMS.sign
    echo "=== SHA256SUMS signed with $gpg_key, dated $(date -u -d "@$when" '+%Y-%m-%d %H:%M:%S UTC')"
fi
