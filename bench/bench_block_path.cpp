// Whole block path per host sample, stereo, block 512, at both rate families, with the
// default settings (EQ in, practical clipper) and with every EQ band active.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <cmath>
#include "ProcessorInternals.h"

using rindle::test::ProcessorInternals;

namespace
{
// Times processBlock on 512-sample blocks at one host rate. The parameter values are set before
// prepareToPlay, and the input is generated with the timer paused, so neither counts towards the
// result.
void runBlockPath (benchmark::State& state, double sampleRate, bool allBands)
{
    const auto owner = rindle::bench::makeProcessor();
    auto& proc = *owner;
    if (allBands)
    {
        for (auto* id : { "lfGain", "lmfGain", "hmfGain", "hfGain" })
            ProcessorInternals::setPlainValueNotifyingHost (proc, id, 6.0f);
        ProcessorInternals::setPlainValueNotifyingHost (proc, "hpfStep", 50.0f);
        ProcessorInternals::setPlainValueNotifyingHost (proc, "lpfStep", 12000.0f);
    }
    proc.prepareToPlay (sampleRate, 512);
    // No message loop runs during this benchmark, so the deferred update is carried out by a
    // direct call before the first timed block.
    proc.handleAsyncUpdate();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double phase = 0.0;
    for (auto _ : state)
    {
        // processBlock works in place, so the input has to be written afresh for each iteration.
        // phase carries on from block to block, advancing 512 * 0.0625 = 32 radians each time, so
        // the sine does not jump at a block edge.
        state.PauseTiming();
        for (int i = 0; i < 512; ++i, phase += 0.0625)
        {
            const float v = 0.25f * (float) std::sin (phase);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        state.ResumeTiming();
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Counts sample frames, not channel samples: 100 iterations give 51200, although two channels
    // were processed.
    state.SetItemsProcessed (state.iterations() * 512);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * 512,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_BlockPath_44k1 (benchmark::State& s) { runBlockPath (s, 44100.0, false); }
static void BM_BlockPath_48k (benchmark::State& s) { runBlockPath (s, 48000.0, false); }
static void BM_BlockPath_44k1_AllBands (benchmark::State& s) { runBlockPath (s, 44100.0, true); }
static void BM_BlockPath_48k_AllBands (benchmark::State& s) { runBlockPath (s, 48000.0, true); }
BENCHMARK (BM_BlockPath_44k1);
BENCHMARK (BM_BlockPath_48k);
BENCHMARK (BM_BlockPath_44k1_AllBands);
BENCHMARK (BM_BlockPath_48k_AllBands);
