#!/usr/bin/env bash
# Benchmarks the page in headless Chromium against the floor page
# (bench/web_floor): bytes, time until Berechnen can be clicked, time of a
# click until the lines are drawn, and the tab's memory. Prints figures; it
# is no test and asserts nothing about speed.
#
# Usage: bench/web-bench.sh [OPTIONS]   (bench/web_bench.py --help lists them)
#
# The page is taken from $TEILER_WEB_PAGE, else build/web/page; build it
# first with `cmake --preset web && cmake --build --preset web`.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
page=${TEILER_WEB_PAGE:-$root/build/web/page}

if [ ! -f "$page/index.html" ]; then
    echo "web-bench: no page in $page; build it with cmake --build --preset web" >&2
    exit 2
fi

# Debian's Python: the one with python3-selenium and python3-brotli.
exec /usr/bin/python3 "$root/bench/web_bench.py" --page "$page" "$@"
