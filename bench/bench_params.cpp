// Parameter range conversions run on whichever thread a host sends automation from, the audio
// thread included: keep them cheap.
#include <benchmark/benchmark.h>

#include "params/StepFreqRange.h"
#include "dsp/CookbookEQ.h"

static void BM_StepRangeRoundTrip (benchmark::State& state)
{
    const auto range = rindle::makeStepFreqRange (rindle::CookbookEQ::LF_PANEL_HZ, 7);
    float a = 0.0f;
    for (auto _ : state)
    {
        a += 0.0137f;
        if (a > 1.0f)
            a -= 1.0f;
        benchmark::DoNotOptimize (range.convertTo0to1 (range.convertFrom0to1 (a)));
    }
}
BENCHMARK (BM_StepRangeRoundTrip);
