#!/usr/bin/env bash
# The long soak run of the built Linux program: random actions on its window,
# each checked, inside a private headless desktop with the accessibility bus.
#
# Usage: tools/soak.sh [ACTIONS] [SEED]
#   ACTIONS  how many random actions (default 5000)
#   SEED     the generator's seed (default: a random one, printed first)
#
# Runs build/linux/src/app/teiler as it is (build it first, e.g. with
# `cmake --build --preset linux`). Prints each failure with the seed and the
# action's number, then the figures: actions done, failures, resident memory
# after 100 actions and at the end, duration. Exits non-zero on any failure.
# The same seed and number of actions repeat the same run.
set -euo pipefail
{ : <&0; } 2>/dev/null || exec </dev/null
cd "$(dirname "$0")/.."

readonly PROGRAM=build/linux/src/app/teiler
actions=${1:-5000}
seed=${2:-}

if ! [[ "$actions" =~ ^[1-9][0-9]*$ ]] || ! [[ -z "$seed" || "$seed" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [ACTIONS] [SEED]" >&2
    exit 2
fi
if [ ! -x "$PROGRAM" ]; then
    echo "soak: $PROGRAM is missing; build it with: cmake --preset linux && cmake --build --preset linux" >&2
    exit 2
fi

args=(--program "$PROGRAM" --actions "$actions")
[ -n "$seed" ] && args+=(--seed "$seed")
exec bash tools/desktop-session.sh --a11y -- /usr/bin/python3 tests/acceptance/soak.py "${args[@]}"
