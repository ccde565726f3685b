#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# Usage: install-deps.sh run|package|test
set -euo pipefail

# dpkg-dev: dpkg-buildflags gives the hardening flags. libxcb1-dev: whether an X
# display answers, when Qt could not open a window.
build=(cmake ninja-build g++ pkg-config qt6-base-dev libxcb1-dev librsvg2-bin icoutils libgtest-dev libbenchmark-dev
       dpkg-dev)
# fonts-liberation2: the face of the layout's widths, as the package depends on it.
run=(xvfb x11-utils x11-xserver-utils imagemagick fonts-dejavu-core fonts-liberation2 openbox dbus)
# The packages for users (tools/package.sh): the Windows cross compiler, git
# and file for the package's time and its dependencies, wixl, msitools and
# python3 for the Windows Installer package; osslsigncode and gnupg sign them
# when given keys (tools/sign-release.sh).
release=(g++-mingw-w64-x86-64-posix git file wixl msitools python3 osslsigncode gnupg)
# devscripts: hardening-check; diffoscope-minimal: where two packages differ;
# man-db: the package's manual page as `man` shows it; openssl: the
# throwaway keys, certificates and time-stamp server of the signing test;
# clang-tidy, clang-format, cppcheck, shellcheck, pyflakes3: tools/lint.sh;
# python3-xlib, python3-pil: the acceptance tests' input, window reads and
# screenshots on the X server (tests/acceptance/xdesktop.py).
test=(clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
      clang-tidy clang-format cppcheck shellcheck pyflakes3
      lintian man-db desktop-file-utils valgrind libx11-dev
      openbox dbus at-spi2-core python3-pyatspi python3-xlib python3-pil xclip
      wine wine64 fonts-wine googletest unzip devscripts diffoscope-minimal openssl)

case "${1:-}" in
    run) wanted=("${build[@]}" "${run[@]}") ;;
    package) wanted=("${build[@]}" "${release[@]}") ;;
    test) wanted=("${build[@]}" "${run[@]}" "${release[@]}" "${test[@]}") ;;
    *) echo "usage: $0 run|package|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
