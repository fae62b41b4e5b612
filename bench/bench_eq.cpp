// Channel EQ: cost of the audio-thread path (both process calls on a stereo block with every
// band and both cut filters active) and of the band setters that run on the message thread.
#include "dsp/CookbookEQ.h"

#include <benchmark/benchmark.h>

#include <random>
#include <xmmintrin.h>
#include <vector>

namespace
{
void configureAll (rindle::CookbookEQ& eq, int version)
{
    eq.setEqVersion (version);
    eq.setAnalogExpansion (1.0f);
    eq.setHPF (50.0f, -1);
    eq.setLPF (16000.0f, -1);
    eq.setLF (80.0f, 9.0f, true, -1); // Brown/Black LF bells use all nine stages
    eq.setLMF (400.0f, -7.0f, 1.5f, -1);
    eq.setHMF (2500.0f, 6.0f, 2.0f, -1);
    eq.setHF (8000.0f, -5.0f, false, -1); // Orange/Black HF shelves use all eight stages
}

void BM_EqProcessStereo (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const int version = (int) state.range (1);
    rindle::CookbookEQ eq;
    eq.prepare (48000.0, block, 2);
    configureAll (eq, version);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    for (int i = 0; i < block; ++i)
    {
        left[(size_t) i] = u (rng);
        right[(size_t) i] = u (rng);
    }
    float* chans[2] { left.data(), right.data() };
    // The processor's block path runs with denormals flushed to zero; so does this one.
    const unsigned int savedCsr = _mm_getcsr();
    _mm_setcsr (savedCsr | 0x8040u);
    for (auto _ : state)
    {
        eq.processMain (chans, 2, block);
        eq.processHPFLPF (chans, 2, block);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    _mm_setcsr (savedCsr);
    // Items are stereo sample frames: the time per item is the cost per stereo sample.
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (BM_EqProcessStereo)->ArgsProduct ({ { 64, 512 }, { 0, 1, 2, 3 } })->ArgNames ({ "block", "style" });

void BM_EqBandSetter (benchmark::State& state)
{
    // Cases 0-2 at 48 kHz: Pink LF half-gain corner search, Black LMF pinned bell, Pink LF as
    // measured. Cases 3-5 at 44.1 kHz, top-octave bands that are pinned at the reference rate and
    // designed to follow it: Black HF bell 12 kHz cut, Brown HF shelf 16 kHz boost, Pink HMF
    // 14 kHz with the digital switches.
    const int which = (int) state.range (0);
    rindle::CookbookEQ eq;
    eq.prepare (which >= 3 ? 44100.0 : 48000.0, 512, 2);
    eq.setAnalogExpansion (1.0f);
    if (which == 0 || which == 5)
    {
        eq.setEqVersion (0);
        eq.setDigitalF (true);
        eq.setDigitalG (true);
    } // half-gain corner search
    if (which == 1 || which == 3)
        eq.setEqVersion (3); // pinned bell
    if (which == 2)
        eq.setEqVersion (0); // Pink as measured
    if (which == 4)
        eq.setEqVersion (1);
    float g = 1.0f;
    for (auto _ : state)
    {
        g = g > 14.0f ? 1.0f : g + 0.5f;
        switch (which)
        {
            case 1:
                eq.setLMF (700.0f, g, 1.5f, -1);
                break;
            case 3:
                eq.setHF (12000.0f, -g, true, -1);
                break;
            case 4:
                eq.setHF (16000.0f, g, false, -1);
                break;
            case 5:
                eq.setHMF (14000.0f, -g, 1.0f, -1);
                break;
            default:
                eq.setLF (60.0f, g, false, -1);
                break;
        }
    }
}
BENCHMARK (BM_EqBandSetter)->DenseRange (0, 5)->ArgName ("case")->Unit (benchmark::kMicrosecond);
} // namespace
