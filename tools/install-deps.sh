#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# Usage: install-deps.sh run|test
set -euo pipefail

build=(cmake ninja-build g++ pkg-config qt6-base-dev librsvg2-bin icoutils libgtest-dev libbenchmark-dev)
# fonts-liberation2: the face of the layout's widths, as the package depends on it.
run=(xvfb x11-utils x11-xserver-utils imagemagick fonts-dejavu-core fonts-liberation2 openbox dbus)
test=(clang libclang-rt-14-dev libgtest-dev libbenchmark-dev clang-tidy cppcheck
      lintian desktop-file-utils dpkg-dev file valgrind libx11-dev
      openbox dbus at-spi2-core python3-pyatspi xdotool xclip
      g++-mingw-w64-x86-64-posix wine wine64 fonts-wine googletest unzip)

case "${1:-}" in
    run) wanted=("${build[@]}" "${run[@]}") ;;
    test) wanted=("${build[@]}" "${run[@]}" "${test[@]}") ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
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
