#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# Usage: install-deps.sh run|package|web|run-web|test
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
# The page for browsers (the web preset; also a package for users): Emscripten
# and node, which runs its tools; python3-fonttools and python3-brotli make
# the web font (WOFF2) from fonts-liberation2 (cmake/TeilerWebFont.cmake).
web=(cmake ninja-build emscripten nodejs python3 python3-fonttools python3-brotli fonts-liberation2)
# The page's screenshot without a display (tools/run.sh --web,
# tools/page-screenshot.py).
run_web=(chromium chromium-driver python3-selenium)
# The page's tests: Chromium through chromedriver and selenium, Firefox
# through puppeteer-core (from the npm registry, hence npm), and WebKit's
# MiniBrowser through WebKitWebDriver.
browsers=(chromium chromium-driver python3-selenium firefox-esr webkit2gtk-driver)
# devscripts: hardening-check; diffoscope-minimal: where two packages differ;
# man-db: the package's manual page as `man` shows it; openssl: the
# throwaway keys, certificates and time-stamp server of the signing test;
# clang-tidy, clang-format, cppcheck, shellcheck, pyflakes3, eslint:
# tools/lint.sh;
# python3-xlib, python3-pil: the acceptance tests' input, window reads and
# screenshots on the X server (tests/acceptance/xdesktop.py).
test=(clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
      clang-tidy clang-format cppcheck shellcheck pyflakes3 eslint
      lintian man-db desktop-file-utils valgrind libx11-dev
      openbox dbus at-spi2-core python3-pyatspi python3-xlib python3-pil xclip
      wine wine64 fonts-wine googletest unzip devscripts diffoscope-minimal openssl)

case "${1:-}" in
    run) wanted=("${build[@]}" "${run[@]}") ;;
    package) wanted=("${build[@]}" "${release[@]}" "${web[@]}") ;;
    web) wanted=("${web[@]}") ;;
    run-web) wanted=("${web[@]}" "${run_web[@]}") ;;
    test) wanted=("${build[@]}" "${run[@]}" "${release[@]}" "${test[@]}" "${web[@]}" "${browsers[@]}") ;;
    *) echo "usage: $0 run|package|web|run-web|test" >&2; exit 2 ;;
esac
# A Node.js that brings its own npm (not Debian's) conflicts with Debian's
# npm package: that is installed only where there is no npm at all.
if [ "$1" = test ] && ! command -v npm >/dev/null; then
    wanted+=(npm)
fi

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
