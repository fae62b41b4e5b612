#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 in a build tree of their own and runs each one for
# a bounded time. Any crash, sanitizer report, time-out or broken invariant fails the script;
# libFuzzer leaves the input that caused it in <build>/fuzz-artifacts (state-crash-*, ...).
#
#   tests/fuzz/run.sh [seconds per target]        (default 60)
#
# Environment: RINDLE_FUZZ_BUILD_DIR (default <repo>/build-fuzz), JOBS (default 4).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${RINDLE_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${1:-60}"
JOBS="${JOBS:-4}"

CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DRINDLE_FUZZ=ON \
    -DRINDLE_BUILD_TESTS=OFF -DRINDLE_BUILD_BENCH=OFF -DRINDLE_BUILD_HOST=OFF -DRINDLE_BUILD_TOOLS=OFF >/dev/null

cmake --build "$BUILD" --target rindle_fuzz_state rindle_fuzz_preset -- -j"$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for target in state preset; do
    work="$BUILD/fuzz-corpus/$target"
    artifacts="$BUILD/fuzz-artifacts"
    mkdir -p "$work" "$artifacts"
    echo "== fuzzing $target for ${SECONDS_PER_TARGET}s"
    if ! "$BUILD/tests/fuzz/rindle_fuzz_$target" \
            -max_total_time="$SECONDS_PER_TARGET" \
            -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
            -dict="$ROOT/tests/fuzz/xml.dict" \
            -print_final_stats=1 \
            -artifact_prefix="$artifacts/$target-" \
            "$work" "$ROOT/tests/fuzz/corpus/$target"; then
        echo "fuzz target $target failed" >&2
        status=1
    fi
done
exit $status
