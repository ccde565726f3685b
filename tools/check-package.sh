#!/usr/bin/env bash
# Builds the Debian package from a configured Linux build and checks it as a
# user's machine would meet it: lintian finds no error, apt can install it,
# and unpacked into a scratch root it holds the program, the desktop entry,
# the icons and the metadata, hardening-check finds the program hardened, the
# program starts from there, answers --version and --help without a display,
# and its manual page shows the options.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/teiler-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/teiler_*_amd64.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" | tee "$scratch/lintian.log" || true
if grep -q "^E:" "$scratch/lintian.log"; then
    echo "lintian reports errors" >&2
    exit 1
fi

# The description reaches the package as written: one leading blank per line
# (two would make dpkg show the line verbatim), quotes kept.
description=$(dpkg-deb -f "$deb" Description)
if grep -q '^  ' <<<"$description" || ! grep -q 'click "Berechnen", and' <<<"$description"; then
    printf 'the package description is garbled:\n%s\n' "$description" >&2
    exit 1
fi

# The face the window is laid out in comes with the package.
if ! dpkg-deb -f "$deb" Depends | grep -qw fonts-liberation2; then
    echo "the package does not depend on fonts-liberation2: $(dpkg-deb -f "$deb" Depends)" >&2
    exit 1
fi

apt-get install --simulate -q "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; exit 1; }

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/teiler usr/share/applications/teiler.desktop usr/share/metainfo/teiler.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/teiler.svg usr/share/doc/teiler/copyright \
            usr/share/man/man1/teiler.1.gz; do
    [ -s "$root/$file" ] || { echo "missing in the package: $file" >&2; exit 1; }
done
for size in 16 20 24 32 40 48 128 256; do
    [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/teiler.png" ] || {
        echo "missing icon size $size" >&2; exit 1; }
done
# The installed program is hardened. Fortified functions and the CET notes
# cannot always be read from a C++ program on Debian 12: the build_flags test
# checks the compile commands for those.
hardening-check --nofortify --nocfprotection "$root/usr/bin/teiler" >"$scratch/hardening.log" 2>&1 || true
cat "$scratch/hardening.log"
for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
    grep -q "^ $feature: yes" "$scratch/hardening.log" || { echo "hardening-check: '$feature' is not yes" >&2; exit 1; }
done

desktop-file-validate "$root/usr/share/applications/teiler.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/teiler.desktop")
[ "$exec_line" = teiler ] || { echo "desktop entry runs '$exec_line', not teiler" >&2; exit 1; }

# The unpacked program starts (on Qt's offscreen platform) and stays up until stopped.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/teiler" >"$scratch/run.log" 2>&1
status=$?
set -e
if [ "$status" -ne 124 ]; then
    cat "$scratch/run.log" >&2
    echo "the packaged program ended by itself with status $status" >&2
    exit 1
fi

# As a user meets the installed program: --version and --help answer without
# a display and open no window, and `man teiler` shows the options and the
# exit statuses.
version=$(dpkg-deb -f "$deb" Version)
status=0
shown=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$root/usr/bin/teiler" --version 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ "$shown" != "teiler $version" ]; then
    echo "teiler --version ended with status $status and showed '$shown', not 'teiler $version'" >&2
    exit 1
fi
status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$root/usr/bin/teiler" --help >"$scratch/help.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q -- "--version" "$scratch/help.txt"; then
    cat "$scratch/help.txt" >&2
    echo "teiler --help ended with status $status and shows no options" >&2
    exit 1
fi
MANWIDTH=80 man -M "$root/usr/share/man" teiler 2>/dev/null | col -b >"$scratch/man.txt"
for expected in "teiler [OPTION]..." "-h, --help" "--version" "-style" "EXIT STATUS" "exits with status 2"; do
    grep -qF -- "$expected" "$scratch/man.txt" || { echo "man teiler does not show '$expected'" >&2; exit 1; }
done
echo "teiler --version: $shown; man teiler shows the options and exit statuses"
echo "package checks passed"
