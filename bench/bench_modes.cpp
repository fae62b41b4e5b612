// What each processing mode costs through the whole block path: stereo, 512-sample host blocks,
// EQ off, full drive, at 44.1, 48 and 96 kHz with x1, x2 and x4 oversampling (and at 352.8 and
// 384 kHz, BM_ModeHighRate). The neural modes
// run random-weight models of the shipped geometries (small and first-generation WaveNet: 8
// channels, dilations 2 to 1024; big WaveNet: 16 channels, dilations 2 to 4096 with skip sum;
// LSTM: 48 hidden units), so the cost is the real one whatever the weights.
//
// Counter "load" is the processing time over the audio time of a block on one core: above 1
// the setting cannot run in real time. BM_ModeWithExpansion adds analog expansion, which runs
// the second channel's model as well; its last argument forces the engines' kernels to SSE2 (0)
// or AVX2 (1), as on machines without AVX-512 (-1: the best this machine has).
#include <benchmark/benchmark.h>

#include "BenchSmoke.h"
#include "BenchSupport.h"

#include "dsp/LstmCPU.h"
#include "dsp/NnKernels.h"
#include "dsp/NnModelData.h"
#include "dsp/WaveNetCPU.h"
#include "processor/PluginProcessor.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <time.h>
#include <unistd.h>
#include "ProcessorInternals.h"

using rindle::test::ProcessorInternals;

namespace
{
constexpr int kBlock = 512;
const char* const kModeNames[] = { "Standard", "Hybrid", "Hybrid-", "Hybrid+", "Professional" };
const double kRates[] = { 44100.0, 48000.0, 96000.0, 352800.0, 384000.0 };

std::vector<int> doublings (int layers)
{
    std::vector<int> d;
    for (int l = 1; l <= layers; ++l)
        d.push_back (1 << l);
    return d;
}

std::string waveNetJson (int channels, int layers, bool skip, unsigned seed)
{
    std::mt19937 rng (seed);
    auto fill = [&rng] (size_t n, float lo, float hi)
    {
        std::uniform_real_distribution<float> u (lo, hi);
        std::vector<float> v (n);
        for (auto& x : v)
            x = u (rng);
        return v;
    };
    rindle::WaveNetModelData m;
    m.film = true;
    m.channels = channels;
    m.dilations = doublings (layers);
    m.useSkip = skip;
    m.normFactor = 0.7943f;
    const size_t C = (size_t) channels, L = (size_t) layers;
    const float ws = 1.0f / std::sqrt ((float) (2 * channels));
    m.inputProjWeight = fill (C, -1.0f, 1.0f);
    m.inputProjBias = fill (C, -0.2f, 0.2f);
    m.layers.resize (L);
    for (auto& layer : m.layers)
    {
        layer.convWeight = fill (C * C * 2, -ws, ws);
        layer.convBias = fill (C, -0.1f, 0.1f);
    }
    m.filmWeight = fill (2 * L * C, -1.0f, 1.0f);
    m.filmBias = fill (2 * L * C, -0.2f, 0.2f);
    for (size_t i = 0; i < L * C; ++i)
        m.filmBias[i] += 1.0f;
    m.outProjWeight = fill (C, -0.2f, 0.2f);
    return rindle::nn::waveNetToJson (m);
}

std::string lstmJson (int hidden, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    rindle::LstmModelData m;
    m.hiddenSize = hidden;
    m.normFactor = 0.7943f;
    const float r = 1.0f / std::sqrt ((float) hidden);
    for (int k = 0; k < 4 * hidden; ++k)
    {
        m.weightIh.push_back (u (rng));
        m.biasIh.push_back (0.2f * u (rng) + ((k >= hidden && k < 2 * hidden) ? 1.5f : 0.0f));
        m.biasHh.push_back (0.2f * u (rng));
        for (int j = 0; j < hidden; ++j)
            m.weightHh.push_back (r * u (rng));
    }
    for (int j = 0; j < hidden; ++j)
        m.linWeight.push_back (0.3f * u (rng));
    return rindle::nn::lstmToJson (m);
}

// One model text per kind, shared by every slot of that kind.
const std::string& modelFor (const std::string& name)
{
    static const std::string small = waveNetJson (8, 10, false, 1);
    static const std::string big = waveNetJson (16, 12, true, 2);
    static const std::string lstm = lstmJson (48, 3);
    if (name.rfind ("lstm", 0) == 0)
        return lstm;
    return name.find ("_big_") != std::string::npos ? big : small;
}

// EQ settings of the rigs: off, the parameters' defaults, or every band boosted with both cut
// filters in.
enum class Eq
{
    Off,
    Defaults,
    AllBands
};

struct ModeRig
{
    ModeRig (int mode, double rate, int osIndex, bool expansion, int isa, Eq eq = Eq::Off)
    {
        proc = rindle::bench::makeProcessor();
        ProcessorInternals::engineBank (*proc).setModelSource (
            [] (const char* name, std::string& text)
            {
                text = modelFor (name);
                return true;
            });
        if (eq == Eq::Off)
        {
            set ("eqOn", 0.0f);
            set ("eqOnB", 0.0f);
        }
        else if (eq == Eq::AllBands)
        {
            for (auto* id : { "lfGain", "lmfGain", "hmfGain", "hfGain" })
                set (id, 6.0f);
            set ("hpfStep", 50.0f);
            set ("lpfStep", 12000.0f);
        }
        set ("clipper", 1.0f);
        set ("driveMic", 100.0f);
        set ("analogExpansion", expansion ? 50.0f : 0.0f);
        set ("oversample", (float) osIndex);
        set ("inputTrim", -1.0f);
        set ("v10Mode", mode == 1 ? 1.0f : 0.0f);
        set ("hybridMode", (float) (mode >= 2 ? mode - 2 : 0));
        set ("mode", mode > 0 ? 1.0f : 0.0f);
        proc->prepareToPlay (rate, kBlock);
        blockSeconds = kBlock / rate;

        if (isa >= 0)
            if (auto* table = rindle::nn::kernelsFor ((rindle::nn::Isa) isa))
            {
                auto force = [table] (rindle::WaveNetEngine* e)
                {
                    if (auto* w = dynamic_cast<rindle::WaveNetCPU*> (e))
                        w->useKernels (*table);
                    else if (auto* l = dynamic_cast<rindle::LstmCPU*> (e))
                        l->useKernels (*table);
                };
                for (int r = 0; r < 3; ++r)
                    for (int p = 0; p < 3; ++p)
                        for (int c = 0; c < 2; ++c)
                        {
                            force (ProcessorInternals::engineBank (*proc).getEngine (r, p, c));
                            if (r == 0)
                                force (ProcessorInternals::engineBank (*proc).getV10Engine (p, c));
                        }
            }

        feeder.buffer.setSize (2, kBlock);
        for (int i = 0; i < rindle::bench::iterations (40); ++i) // past the fade-in
            block();
    }

    void set (const char* id, float plain) { ProcessorInternals::setPlainValueNotifyingHost (*proc, id, plain); }
    void block() { feeder.block (*proc); }

    std::unique_ptr<rindle::TamselProcessor> proc;
    rindle::bench::SineFeeder feeder { 0.5f, 0.4f };
    double blockSeconds = 0.0;
};

// Times processBlock alone (the input block is copied in outside the timed region). The
// reported time is the wall time of the block; counter "speed" is how many times faster than
// real time that is, "cpu_load" the thread's CPU time over the audio time.
void timeBlocks (benchmark::State& state, ModeRig& rig)
{
    // Wall time counts what a busy machine steals too; the thread's CPU time is the cost itself.
    auto threadSeconds = []
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
    };
    double busy = 0.0, cpu = 0.0;
    for (auto _ : state)
    {
        rig.feeder.fill();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        rig.feeder.process (*rig.proc);
        const double c1 = threadSeconds();
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        cpu += c1 - c0;
        busy += wall;
        state.SetIterationTime (wall);
        benchmark::ClobberMemory();
    }
    const double audio = (double) state.iterations() * rig.blockSeconds;
    state.counters["load"] = busy / audio;
    state.counters["cpu_load"] = cpu / audio;
    state.counters["speed"] = busy > 0.0 ? audio / busy : 0.0;
}

void run (benchmark::State& state, bool expansion)
{
    const int mode = (int) state.range (0);
    const double rate = kRates[state.range (1)];
    const int os = (int) state.range (2);
    const int isa = state.range (0) > 0 && expansion ? (int) state.range (3) : -1;
    ModeRig rig (mode, rate, os, expansion, isa);
    timeBlocks (state, rig);
    state.SetLabel (std::string (kModeNames[mode]) + " " + std::to_string ((int) rate) + " Hz x"
                    + std::to_string (1 << os)
                    + (isa == 0       ? " SSE2"
                           : isa == 1 ? " AVX2"
                                      : ""));
}

void BM_Mode (benchmark::State& state) { run (state, false); }
void BM_ModeWithExpansion (benchmark::State& state) { run (state, true); }

// Each mode at 48 kHz, x1, full mic drive, practical clipper, with the EQ at its defaults
// (argument 0) and with every band and both cut filters in (argument 1): the settings a
// mixing session runs most.
void BM_ModeEq (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const bool all = state.range (1) != 0;
    ModeRig rig (mode, 48000.0, 0, false, -1, all ? Eq::AllBands : Eq::Defaults);
    timeBlocks (state, rig);
    state.SetLabel (std::string (kModeNames[mode]) + (all ? " all bands" : " EQ defaults"));
}

// BM_ModeEq with every band in and the engines' kernels forced to SSE2 (0), AVX2 (1) or AVX-512
// (2): the neural modes as machines with fewer vector instructions run them.
void BM_ModeEqIsa (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const int isa = (int) state.range (1);
    if (rindle::nn::kernelsFor ((rindle::nn::Isa) isa) == nullptr)
    {
        state.SkipWithError ("kernel variant not supported by this CPU");
        return;
    }
    ModeRig rig (mode, 48000.0, 0, false, isa, Eq::AllBands);
    timeBlocks (state, rig);
    state.SetLabel (std::string (kModeNames[mode]) + " all bands "
                    + rindle::nn::kernelsFor ((rindle::nn::Isa) isa)->name);
}

} // namespace

BENCHMARK (BM_Mode)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1, 2 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (rindle::bench::minTime (0.2))
    ->UseManualTime();
BENCHMARK (BM_ModeWithExpansion)
    ->ArgsProduct ({ { 1, 2, 3, 4 }, { 0, 1, 2 }, { 0, 1, 2 }, { -1, 0, 1 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (rindle::bench::minTime (0.2))
    ->UseManualTime();
BENCHMARK (BM_ModeEq)
    ->ArgsProduct ({ { 0, 2, 3, 4 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (rindle::bench::minTime (0.5))
    ->UseManualTime();
BENCHMARK (BM_ModeEqIsa)
    ->ArgsProduct ({ { 2, 3, 4 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (rindle::bench::minTime (0.5))
    ->UseManualTime();
// 352.8 and 384 kHz: the non-linear section is capped at 8 times the family base, so every
// oversampling choice runs it at the host rate.
BENCHMARK (BM_Mode)
    ->Name ("BM_ModeHighRateStandard")
    ->ArgsProduct ({ { 0 }, { 3, 4 }, { 0, 2 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (rindle::bench::minTime (0.2))
    ->UseManualTime();
BENCHMARK (BM_ModeWithExpansion)
    ->Name ("BM_ModeHighRate")
    ->ArgsProduct ({ { 1, 2, 3, 4 }, { 3, 4 }, { 0, 2 }, { -1, 0, 1 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (rindle::bench::minTime (0.2))
    ->UseManualTime();
