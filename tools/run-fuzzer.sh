#!/usr/bin/env bash
# Usage: run-fuzzer.sh FUZZER SEED_DIR SECONDS
# Replays every committed seed, then fuzzes for SECONDS (0: not at all) from a
# scratch corpus.
# Exits non-zero on any finding; the crashing input is kept in the scratch folder.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
"$fuzzer" -runs=0 "$seeds"
[ "$seconds" -gt 0 ] || exit 0
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
set +e
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch" "$seeds" >"$scratch/log" 2>&1
status=$?
set -e
tail -n 25 "$scratch/log"
if [ "$status" -ne 0 ]; then
    echo "fuzzer found a fault; inputs in $scratch" >&2
    exit "$status"
fi
rm -rf "$scratch"
