#!/usr/bin/env bash
# Installs the node package of the Firefox driver (firefox_bridge.js: ws, a
# WebSocket client) into node_modules beside this script, as package-lock.json
# pins it: npm ci from the npm registry. It downloads no browser; the driver
# runs Debian's firefox-esr. Does nothing when node_modules already holds what
# the lock file pins (a copy of the lock file marks an install).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
marker=$here/node_modules/.teiler-installed-lock.json

if [ -f "$marker" ] && cmp -s "$here/package-lock.json" "$marker"; then
    exit 0
fi
for tool in node npm; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "install.sh: $tool is missing (apt-get install nodejs npm)" >&2
        exit 1
    fi
done
cd "$here"
npm ci --no-audit --no-fund --loglevel=error </dev/null
cp package-lock.json "$marker"
