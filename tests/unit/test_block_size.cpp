// How the host cuts its blocks must not change the sound: a host splits blocks at automation
// points, changes its buffer size between two bounces, or hands over one sample at a time. Every
// mode, rate family and oversampling factor renders the same signal with blocks of 1, 7, 64,
// 512 and 4096 samples and of random sizes, prepared for the block size it then uses (or for a
// larger one), and the outputs must agree.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include "ProcessorFixture.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace rindle::test;
namespace ids = rindle::ids;

struct ModeSpec
{
    const char* name;
    float mode, hybrid, v10;
};

constexpr ModeSpec kStandard { "Standard", 0, 0, 0 };
constexpr ModeSpec kHybrid { "Hybrid", 1, 0, 1 };
constexpr ModeSpec kHybridMinus { "Hybrid-", 1, 0, 0 };
constexpr ModeSpec kHybridPlus { "Hybrid+", 1, 1, 0 };
constexpr ModeSpec kProfessional { "Professional", 1, 2, 0 };

// A way of cutting the stream: blocks of `size` samples (0: random sizes from 1 to 4096, from a
// fixed seed), prepared for `prepared` samples.
struct Cut
{
    const char* name;
    int size, prepared;
};

constexpr Cut kReference { "512", 512, 512 };
constexpr Cut kCuts[] = {
    { "1", 1, 1 }, { "7 of 512", 7, 512 }, { "64", 64, 64 }, { "4096", 4096, 4096 }, { "random", 0, 4096 },
};

std::vector<int> blockSizes (const Cut& cut, int total)
{
    std::vector<int> sizes;
    std::mt19937 rng (1234);
    std::uniform_int_distribution<int> pick (1, 4096);
    for (int pos = 0; pos < total;)
    {
        const int n = std::min (cut.size > 0 ? cut.size : pick (rng), total - pos);
        sizes.push_back (n);
        pos += n;
    }
    return sizes;
}

// Drive at half and a raised low-mid band, as in a session; a 1 kHz sine at -18 dBFS with a
// little noise on the left, the same at 70 % on the right.
std::vector<float> render (const ModeSpec& m, double rate, int oversample, const Cut& cut, int total)
{
    ProcessorRig rig;
    rig.set ({ { ids::mode, m.mode },
               { ids::hybridMode, m.hybrid },
               { ids::v10Mode, m.v10 },
               { ids::driveMic, 50.0f },
               { ids::lmfGain, 8.8f },
               { ids::oversample, (float) oversample } });
    rig.proc.setNonRealtime (true);
    rig.prepare (rate, cut.prepared);
    rig.runDeferredWork();

    std::vector<float> out;
    out.reserve ((size_t) total * 2);
    juce::MidiBuffer midi;
    const double w = 2.0 * kPi * 1000.0 / rate;
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    int pos = 0;
    for (const int n : blockSizes (cut, total))
    {
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
        {
            const float s = (float) (0.125 * std::sin (w * (pos + i)));
            b.setSample (0, i, s + noise (rng));
            b.setSample (1, i, 0.7f * s);
        }
        rig.process (b);
        for (int i = 0; i < n; ++i)
        {
            out.push_back (b.getSample (0, i));
            out.push_back (b.getSample (1, i));
        }
        pos += n;
    }
    return out;
}

// Largest difference over [from, to) frames in dB of b's peak there.
double differenceDb (const std::vector<float>& a, const std::vector<float>& b, int from, int to)
{
    double peak = 1.0e-12, diff = 0.0;
    for (size_t i = 2 * (size_t) from; i < 2 * (size_t) to; ++i)
    {
        peak = std::max (peak, (double) std::abs (b[i]));
        diff = std::max (diff, std::abs ((double) a[i] - (double) b[i]));
    }
    return diff <= 0.0 ? -300.0 : 20.0 * std::log10 (diff / peak);
}

struct Row
{
    ModeSpec mode;
    double rate;
    int oversample; // 0 x1, 1 x2, 2 x4
};

void checkRow (const Row& r, double seconds)
{
    const int total = (int) (seconds * r.rate);
    const auto reference = render (r.mode, r.rate, r.oversample, kReference, total);
    std::printf ("  %-12s %6.0f Hz x%d:", r.mode.name, r.rate, 1 << r.oversample);
    for (const auto& cut : kCuts)
    {
        SCOPED_TRACE (std::string (r.mode.name) + " at " + std::to_string ((int) r.rate) + " Hz, x"
                      + std::to_string (1 << r.oversample) + ", blocks of " + cut.name);
        const auto y = render (r.mode, r.rate, r.oversample, cut, total);
        ASSERT_EQ (y.size(), reference.size());
        const double db = differenceDb (y, reference, 0, total);
        EXPECT_LT (db, -100.0);
        std::printf ("  %s %.0f", cut.name, db);
    }
    std::printf (" dB\n");
}
} // namespace

// Every mode in every rate family (44.1 kHz resamples, 48 kHz runs at the host rate, 96 and
// 192 kHz at two and four times the model rate, 8 and 384 kHz outside the families), with the
// oversampling factors spread over the rows.
TEST (BlockSize, OutputDoesNotDependOnHowTheHostCutsItsBlocks)
{
    const Row rows[] = {
        { kStandard, 48000.0, 0 },      { kStandard, 44100.0, 2 },      { kStandard, 384000.0, 0 },
        { kStandard, 176400.0, 1 },     { kStandard, 8000.0, 1 },       { kHybrid, 48000.0, 0 },
        { kHybrid, 88200.0, 1 },        { kHybridMinus, 44100.0, 0 },   { kHybridMinus, 96000.0, 2 },
        { kHybridPlus, 8000.0, 0 },     { kHybridPlus, 48000.0, 1 },    { kHybridPlus, 192000.0, 0 },
        { kProfessional, 48000.0, 2 },  { kProfessional, 44100.0, 1 },  { kProfessional, 384000.0, 0 },
    };
    for (const auto& r : rows)
        checkRow (r, 0.12);
}
