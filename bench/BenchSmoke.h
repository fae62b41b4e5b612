#pragma once

// A smoke run (RINDLE_BENCH_SMOKE set, as the test script does) runs every benchmark briefly:
// it proves that each one still runs and exits cleanly, not what it measures.
#include <cstdlib>

namespace rindle::bench
{
inline bool smokeRun()
{
    static const bool on = std::getenv ("RINDLE_BENCH_SMOKE") != nullptr;
    return on;
}

inline double minTime (double seconds) { return smokeRun() ? 0.001 : seconds; }
// Iteration and warm-up counts: one in a smoke run.
inline int iterations (int count) { return smokeRun() ? 1 : count; }
} // namespace rindle::bench
