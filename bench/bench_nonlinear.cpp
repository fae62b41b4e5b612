// Cost of the non-linear section through the whole block path, per host sample (stereo,
// 48 kHz, 512-sample blocks, EQ off). BM_NonLinearActive runs full drive with the low-end cut,
// analog expansion and the practical clipper behind +6 dB of clipper drive, at x1, x2 and x4
// oversampling (argument 0, 1, 2). BM_NonLinearIdle is the same path with drive 0, the cut and
// the clipper off and no oversampling: the difference is what the section costs.
#include <benchmark/benchmark.h>

#include "BenchSmoke.h"
#include "BenchSupport.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include "ProcessorInternals.h"

using rindle::test::ProcessorInternals;

namespace
{
constexpr int kBlock = 512;

struct NonLinearRig
{
    NonLinearRig (int osIndex, bool active)
    {
        proc = rindle::bench::makeProcessor();
        set ("eqOn", 0.0f);
        set ("eqOnB", 0.0f);
        set ("oversample", (float) osIndex);
        set ("driveMic", active ? 100.0f : 0.0f);
        set ("lecfFreq", active ? 4.0f : 0.0f);
        set ("analogExpansion", active ? 50.0f : 0.0f);
        set ("clipper", active ? 1.0f : 0.0f);
        set ("clipperDrive", active ? 6.0f : 0.0f);
        set ("inputTrim", -1.0f); // keeps the double-precision fast path out of the picture
        proc->prepareToPlay (48000.0, kBlock);

        feeder.buffer.setSize (2, kBlock);
        for (int i = 0; i < rindle::bench::iterations (200); ++i) // past the fade-in
            block();
    }

    void set (const char* id, float plain) { ProcessorInternals::setPlainValueNotifyingHost (*proc, id, plain); }
    void block() { feeder.block (*proc); }

    std::unique_ptr<rindle::TamselProcessor> proc;
    rindle::bench::SineFeeder feeder { 0.7f, 0.6f };
};

void runRig (benchmark::State& state, int osIndex, bool active)
{
    NonLinearRig rig (osIndex, active);
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize (rig.feeder.buffer.getReadPointer (0));
    }
    // Items are host samples (one stereo frame each).
    state.SetItemsProcessed (state.iterations() * kBlock);
}
} // namespace

static void BM_NonLinearActive (benchmark::State& state) { runRig (state, (int) state.range (0), true); }
BENCHMARK (BM_NonLinearActive)->Arg (0)->Arg (1)->Arg (2);

static void BM_NonLinearIdle (benchmark::State& state) { runRig (state, 0, false); }
BENCHMARK (BM_NonLinearIdle);
