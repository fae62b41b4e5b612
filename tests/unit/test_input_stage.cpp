// The non-linear input stage on its own, without a processor: what a reset forgets and what a
// non-finite sample leaves behind. The stage's sound through the block path is covered by the
// processor's non-linear tests.
#include <gtest/gtest.h>

#include "dsp/InputStage.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using rindle::InputStage;
using Settings = InputStage::Settings;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct Chunk
{
    std::vector<float> ch[2];
};

Chunk sineChunk (int index, float amp = 0.8f)
{
    Chunk c;
    for (int k = 0; k < 2; ++k)
    {
        c.ch[k].resize ((size_t) kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            const double t = (double) (index * kBlock + i) / kRate;
            c.ch[k][(size_t) i] = amp * (float) std::sin (2.0 * 3.14159265358979 * (k == 0 ? 110.0 : 173.0) * t);
        }
    }
    return c;
}

// One chunk through the stage the way the block path runs it: the tables, then the clipper.
Chunk run (InputStage& stage, Chunk c, const Settings& s, double morph = -1.0)
{
    if (morph >= 0.0)
        stage.followMorph (morph);
    float* chans[2] { c.ch[0].data(), c.ch[1].data() };
    juce::dsp::AudioBlock<float> block (chans, 2, (size_t) kBlock);
    stage.process (block, kBlock, s);
    stage.processClipper (block, kBlock, s);
    return c;
}

Settings driven (int path, double drive, double expansion, double cut, float clipGain)
{
    Settings s;
    s.inputPath = path;
    s.driveDepth = drive;
    s.expansionDepth = expansion;
    s.lowEndCut = cut;
    s.clipDriveGain = clipGain;
    return s;
}

void expectSameSamples (const Chunk& a, const Chunk& b)
{
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < a.ch[k].size(); ++i)
            ASSERT_EQ (a.ch[k][i], b.ch[k][i]) << "channel " << k << " sample " << i;
}
} // namespace

TEST (InputStage, ResetGivesWhatAFreshStageGives)
{
    struct Case
    {
        const char* name;
        Settings s;
        double morph; // -1: no morph
    };
    Case morphCase { "morphing", driven (0, 1.0, 0.25, 0.0, 1.0f), 0.4 };
    morphCase.s.morphing = true;
    Case msCase { "line, mid/side, cut", driven (2, 0.7, 0.5, 6.0, 1.0f), -1.0 };
    msCase.s.midSide = true;
    const Case cases[] = {
        { "mic low, cut, clipper drive", driven (0, 1.0, 0.0, 3.0, 2.0f), -1.0 },
        msCase,
        morphCase,
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double morphAt = c.morph >= 0.0 ? c.morph : 0.0;

        InputStage used;
        used.prepare (kRate, kBlock, {});
        used.adoptSwitch (kRate, 1, 0.0);
        // A history of moving settings: drive and expansion ramps, mutes, a morph, the cut and
        // the clipper drive all under way at some point, ending at the case's settings.
        Settings other = driven (1, 0.3, 0.1, 8.0, 0.5f);
        other.driveMuted = true;
        run (used, sineChunk (0), c.s, 0.9);
        run (used, sineChunk (1), other, 0.1);
        run (used, sineChunk (2), c.s, c.morph >= 0.0 ? c.morph : 0.0);
        used.reset();

        InputStage fresh;
        fresh.prepare (kRate, kBlock, c.s);
        fresh.adoptSwitch (kRate, 1, morphAt);

        for (int k = 3; k < 6; ++k)
            expectSameSamples (run (used, sineChunk (k), c.s, c.morph), run (fresh, sineChunk (k), c.s, c.morph));
    }
}

TEST (InputStage, NonFiniteInputLeavesNoTrace)
{
    // Full drive with the cut on; the second chunk's drive change runs the per-sample ramp
    // path, the first the steady one.
    const Settings half = driven (0, 0.5, 0.2, 4.0, 1.5f);
    const Settings full = driven (0, 1.0, 0.2, 4.0, 1.5f);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max() };

    InputStage hit;
    hit.prepare (kRate, kBlock, {});
    hit.adoptSwitch (kRate, 1, 0.0);
    for (int k = 0; k < 2; ++k)
    {
        Chunk c = sineChunk (k);
        for (int i = 0; i < kBlock; i += 61)
            c.ch[i % 2][(size_t) i] = bad[(i / 61) % 4];
        const Chunk out = run (hit, c, k == 0 ? half : full);
        // The clipper maps whatever reaches it into its rails.
        for (const auto& ch : out.ch)
            for (float v : ch)
                ASSERT_TRUE (std::isfinite (v));
    }

    InputStage fresh;
    fresh.prepare (kRate, kBlock, full);
    fresh.adoptSwitch (kRate, 1, 0.0);
    expectSameSamples (run (hit, sineChunk (2), full), run (fresh, sineChunk (2), full));

    // The neural stage's copy through the cut starts again from a clean filter, as after a reset.
    std::vector<float> x (kBlock, 0.25f);
    x[7] = std::numeric_limits<float>::quiet_NaN();
    hit.lowCutCopy (0, x.data(), kBlock);
    x[7] = 0.25f;
    fresh.reset();
    const float* a = hit.lowCutCopy (0, x.data(), kBlock);
    const float* b = fresh.lowCutCopy (0, x.data(), kBlock);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ (a[i], b[i]) << i;
}
