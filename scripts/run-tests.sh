#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite:
#  1. the Release build with all unit, integration and host tests (CTest), then every benchmark
#     once, briefly;
#  2. the whole unit suite again under ThreadSanitizer, in a build of its own (no name filter, so
#     a new test that touches the processor from more than one thread is never left out; only
#     the purely single-threaded numeric checks skip themselves there, tests/unit/SkipUnderTsan.h);
#  3. the state and preset fuzz targets for a bounded time (libFuzzer, clang).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${RINDLE_BUILD_DIR:-$here/build}"
jobs="${RINDLE_JOBS:-$(nproc)}"

bash "$here/scripts/setup.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900)

# Benchmark smoke run: every benchmark once, briefly (well under a minute), so that a crash, an
# exception or an unclean exit in one of them fails here instead of in the next measurement.
if [ -x "$build/bench/rindle_bench" ]; then
    RINDLE_BENCH_SMOKE=1 "$build/bench/rindle_bench" --benchmark_min_time=0.001 > "$build/bench-smoke.log" 2>&1 \
        || { tail -n 40 "$build/bench-smoke.log"; echo "benchmark smoke run failed"; exit 1; }
fi

tsan="$build-tsan"
cmake -S "$here" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRINDLE_TSAN=ON \
      -DRINDLE_BUILD_HOST=OFF -DRINDLE_BUILD_BENCH=OFF -DRINDLE_BUILD_TOOLS=OFF
cmake --build "$tsan" --target rindle_unit_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 detect_deadlocks=1" \
    "$tsan/tests/rindle_unit_tests" --gtest_brief=1

RINDLE_FUZZ_BUILD_DIR="$build-fuzz" JOBS="$jobs" bash "$here/tests/fuzz/run.sh" "${RINDLE_FUZZ_SECONDS:-60}"

echo "all test stages passed"
