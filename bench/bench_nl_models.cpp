// Per-sample cost of the standard-mode models on the audio thread: the residual-table lookup
// (one path, both tables of it, as the residual stage calls it; twice that while morphing)
// and the output clipper. Items processed are samples of one channel.
#include <benchmark/benchmark.h>

#include "BinaryData.h"
#include "dsp/AsymTanhClipper.h"
#include "dsp/SoftSatLUT.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
rindle::SoftSatLUT makeLut()
{
    rindle::SoftSatLUT lut;
    lut.loadFromJsonString (std::string (BinaryData::MicLoIn_L_lut_json, BinaryData::MicLoIn_L_lut_jsonSize),
                            rindle::SoftSatLUT::MicLo, rindle::SoftSatLUT::Left);
    lut.loadFromJsonString (std::string (BinaryData::MicLoIn_R_lut_json, BinaryData::MicLoIn_R_lut_jsonSize),
                            rindle::SoftSatLUT::MicLo, rindle::SoftSatLUT::Right);
    return lut;
}

std::vector<float> testSignal (int n, float level = 1.2f)
{
    std::vector<float> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] =
            level * std::sin (0.0123f * static_cast<float> (i)) * std::sin (0.00071f * static_cast<float> (i));
    return v;
}
} // namespace

static void BM_SoftSatLUT_LookupResidual (benchmark::State& state)
{
    const auto lut = makeLut();
    const auto sig = testSignal (512);
    for (auto _ : state)
    {
        double acc = 0.0;
        for (float x : sig)
            acc += lut.lookupResidual (x, rindle::SoftSatLUT::MicLo, rindle::SoftSatLUT::Left, 0.5);
        benchmark::DoNotOptimize (acc);
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_SoftSatLUT_LookupResidual);

static void BM_AsymTanhClipper_Block (benchmark::State& state)
{
    rindle::AsymTanhClipper clip;
    clip.loadFromJsonString (std::string (BinaryData::clipper_fit_asym_json, BinaryData::clipper_fit_asym_jsonSize));
    clip.setMode (static_cast<rindle::AsymTanhClipper::Mode> (state.range (0)));
    // A hot signal (argument 1) sits near the rail almost throughout, as at full drive: every
    // group of samples takes the powers.
    const auto sig = testSignal (512, state.range (1) != 0 ? 4.0f : 1.2f);
    std::vector<float> buf (sig.size());
    // Argument 2 set: the four-lane code that processors without AVX2 run.
    const bool wide = rindle::AsymTanhClipper::wideVectors;
    rindle::AsymTanhClipper::wideVectors = wide && state.range (2) == 0;
    for (auto _ : state)
    {
        buf = sig;
        benchmark::DoNotOptimize (clip.processBlock (buf.data(), 512));
        benchmark::ClobberMemory();
    }
    rindle::AsymTanhClipper::wideVectors = wide;
    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_AsymTanhClipper_Block)
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 1 } })
    ->ArgNames ({ "accurate", "hot", "narrow" });
