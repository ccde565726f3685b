#!/usr/bin/env bash
# Builds everything from a clean checkout and runs every test through ctest:
#   linux     GCC, warnings as errors: unit, window, acceptance, soak, package,
#             hardening and memcheck tests, and its packages for users
#             compared byte for byte with a second build of them
#   sanitize  clang with AddressSanitizer and UndefinedBehaviorSanitizer: the
#             same tests, and the fuzzers: their seeds replayed, then 30 s
#             of fuzzing the entry conversion (the layout reader's fuzzing
#             runs on demand: the fuzz_layout target)
#   windows   mingw-w64 cross build: the unit and window tests, the resource,
#             PE header and stack guard checks and the acceptance test of
#             teiler.exe, under Wine; the Windows Installer package's tables
#             and build, and its install, use and removal under Wine; its
#             packages compared byte for byte with a second build of them
#   web       Emscripten build of the page (WebAssembly, its web font): the
#             page served as static files and used in real browsers
#   lint      tools/lint.sh: clang-tidy, cppcheck, ShellCheck, pyflakes,
#             node and ESLint, clang-format
#
# What can overlap does. The four presets are configured at once; then the
# builds run one after the other, and each preset's tests start as soon as its
# build is done, beside the next build, with as many ctest jobs as there are
# processors (most of the window tests wait for a desktop, a Wine server or a
# dialog more than they compute). The static analysis, which needs only the
# compile commands, runs from the start. Compiling and analysing run at a
# lower priority than the tests (nice), so that a window under test gets the
# processor as soon as it needs it; they take what time the tests leave.
# The page comes last: its build is short, and the build and its tests run
# beside the other presets' tests, which by then mostly wait (and the Windows
# tests, under Wine, go on longer); put first, every other build would wait
# for it.
#
# Each stage writes its output to build/logs/STAGE.log and prints one line when
# it ends; the test stages and the static analysis print their report then,
# and a failed stage its whole log. Exits non-zero if any stage failed, once all have ended.
# The last line gives the processor time of the whole command beside its wall
# time (tools/timed.py): every process it started counts, also those that
# detach themselves, as Wine's server and services and a browser's helpers
# do. A stage's own line counts the same way: each stage runs under
# tools/timed.py, which reaps what its command leaves behind.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${TEILER_TIMED:-}" ]; then
    bash tools/install-deps.sh test
    TEILER_TIMED=1 exec python3 tools/timed.py bash tools/test-all.sh "$@"
fi

readonly presets=(linux windows sanitize web)
jobs=$(nproc)
logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.times
started=$SECONDS
declare -A running=()

# The log of a stage without timed.py's line of processor time, which the
# stage's own line gives.
report() {
    grep -v '^=== processor time: ' "$logs/$name.log" || true
}

# stage NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log, and
# says how it ended, how long it took and how much processor time it used;
# one stage at a time prints.
stage() (
    name=$1 begun=$SECONDS status=0
    shift
    python3 tools/timed.py "$@" >"$logs/$name.log" 2>&1 || status=$?
    # The processor time of this subshell's children, user and system:
    # timed.py's, which holds that of every process of the command.
    times >"$logs/$name.times"
    cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
                         printf "%.0f", s }' "$logs/$name.times")
    took="$((SECONDS - begun)) s, $cpu s of processor time, at $((SECONDS - started)) s"
    {
        flock 9
        if [ "$status" -eq 0 ]; then
            echo "=== $name passed ($took)"
            case "$name" in *-tests | lint) report ;; esac
        else
            echo "=== $name FAILED ($took): $logs/$name.log"
            report
        fi
    } 9>"$logs/print.lock"
    exit "$status"
)

# in_background NAME COMMAND...: the same, without waiting for it.
in_background() {
    stage "$@" &
    running[$1]=$!
}

failed=()
for preset in "${presets[@]}"; do
    in_background "$preset-configure" cmake --preset "$preset"
done
for preset in "${presets[@]}"; do
    wait "${running[$preset-configure]}" || failed+=("$preset-configure")
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "=== failed: ${failed[*]}" >&2
    exit 1
fi

in_background lint nice -n 15 bash tools/lint.sh
# The compilers build their syntax trees in large blocks of memory; glibc's
# malloc, told to ask for transparent huge pages for them, spares clang about a
# tenth of its processor time in page faults (GCC, which keeps most of its
# memory itself, a little). Only the builds get it, not the programs under test;
# tunables already set are kept, as tools/tidy.py keeps them.
for preset in "${presets[@]}"; do
    if stage "$preset-build" env GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1" nice -n 5 cmake --build --preset "$preset"; then
        if [ "$preset" = web ] && [ -n "${running[windows-tests]:-}" ]; then
            # The browsers start only once Wine's tests are done: beside them,
            # on two cores, a Wine program started from a console once missed
            # its time. The page's build still overlaps them.
            # shellcheck disable=SC2016 # the inner script's own arguments
            in_background "$preset-tests" bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
                exec ctest --preset web -j "$2"' wait-for-wine "${running[windows-tests]}" "$jobs"
        else
            in_background "$preset-tests" ctest --preset "$preset" -j "$jobs"
        fi
    else
        failed+=("$preset-build")
    fi
done
for name in "${!running[@]}"; do
    case "$name" in *-configure) continue ;; esac
    wait "${running[$name]}" || failed+=("$name")
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "=== failed after $((SECONDS - started)) s: ${failed[*]}" >&2
    exit 1
fi
echo "=== all builds, tests and checks passed in $((SECONDS - started)) s"
