// The two-channel cascade pass against the same stages run one at a time with process().
#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using rindle::BiquadStage;
using rindle::DoubleBiquadStage;

// A stable stage: second order for even k, first order for odd k when mixed is set.
rindle::BiqCoeffs stageCoeffs (int k, bool mixed)
{
    const double fs = 48000.0, hz = 60.0 * std::pow (2.3, k);
    if (mixed && (k % 2) == 1)
        return rindle::biquad::firstOrderLowPass (fs, hz);
    // With mixed set, odd k has already returned, so k = 3 is a high-pass only without it. The
    // third high-pass argument grows with k: k = 6 passes 0.7 + 1.8 = 2.5.
    return k % 3 == 0 ? rindle::biquad::highPass (fs, hz, 0.7 + 0.3 * k) : rindle::biquad::allPass (fs, hz, 1.9);
}

// Fills x with n random samples per channel and y with a copy of them.
void randomStereoBlock (std::mt19937& rng, int n, std::vector<float> (&x)[2], std::vector<float> (&y)[2])
{
    // The generator comes in by reference, so each call continues its sequence and successive
    // blocks hold different samples.
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        x[ch].resize ((size_t) n);
        for (auto& v : x[ch])
            v = u (rng);
        // Both paths must start from identical samples, because each one filters its own buffer in
        // place.
        y[ch] = x[ch];
    }
}

// Keeps two sets of stages with equal coefficients but separate state. One set goes through the
// stereo pass, the other through process() stage by stage, and every output sample must be equal,
// with no tolerance.
TEST (BiquadCascade, StereoPassMatchesStagesOneAtATime)
{
    struct Case
    {
        int countA, countB;
        bool doubleA, doubleB, mixed;
    };
    // Unequal counts such as 7/5 and 2/6 give the channels different depths. With 0/0 and both
    // doubles only the double stages run. With 4/0 and no doubles channel B has no stage at all,
    // so its samples must come out unchanged.
    const Case cases[] = {
        { 1, 1, false, false, false }, { 2, 2, false, false, false }, { 3, 3, true, true, true },
        { 8, 8, true, true, false },   { 7, 5, true, false, true },   { 2, 6, false, true, true },
        { 0, 0, true, true, false },   { 4, 0, false, false, false },
    };
    // Block lengths shorter and longer than the cascade's depth.
    const int blocks[] = { 1, 3, 7, 16, 33 };

    std::mt19937 rng (7);
    for (const auto& c : cases)
    {
        // Declared inside the loop so that each case starts with fresh state. The counts above
        // index these arrays, so a new case must not exceed kMaxStereoCascade.
        BiquadStage viaPass[2][rindle::kMaxStereoCascade], alone[2][rindle::kMaxStereoCascade];
        DoubleBiquadStage lastPass[2], lastAlone[2];
        const int counts[2] { c.countA, c.countB };
        const bool doubles[2] { c.doubleA, c.doubleB };
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < counts[ch]; ++k)
            {
                // The offset of 2 gives the channels different filters, so mixing them up would
                // show: at k = 0 channel A gets the high-pass of index 0 and channel B the
                // all-pass of index 2.
                viaPass[ch][k].setCoefficients (stageCoeffs (k + 2 * ch, c.mixed));
                alone[ch][k].setCoefficients (stageCoeffs (k + 2 * ch, c.mixed));
            }
            lastPass[ch].coeffs = lastAlone[ch].coeffs = rindle::DBiqCoeffs { { 0.9, -1.7, 0.81, -1.75, 0.78 } };
        }

        // The stages are not reset between blocks. State left behind by one block therefore feeds
        // the next, and a pass that stored it wrongly would differ in a later block even if its
        // first output matched.
        for (int round = 0; round < 3; ++round)
            for (int n : blocks)
            {
                std::vector<float> x[2], y[2];
                randomStereoBlock (rng, n, x, y);
                // A null pointer tells the pass that the channel has no double stage. The pass
                // overwrites x, which is why the reference needs its own copy.
                rindle::processStereoCascade (viaPass[0], c.countA, viaPass[1], c.countB,
                                              c.doubleA ? &lastPass[0] : nullptr, c.doubleB ? &lastPass[1] : nullptr,
                                              x[0].data(), x[1].data(), n);
                for (int ch = 0; ch < 2; ++ch)
                {
                    // Single-precision stages run first and the double stage last. This order is
                    // part of what is compared, since rounding to float makes the result depend on
                    // it.
                    for (int k = 0; k < counts[ch]; ++k)
                        alone[ch][k].process (y[ch].data(), n);
                    if (doubles[ch])
                        lastAlone[ch].process (y[ch].data(), n);
                    // ASSERT rather than EXPECT ends the test at the first differing sample; later
                    // samples depend on the same filter state and would only repeat the failure.
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (x[ch][(size_t) i], y[ch][(size_t) i])
                            << "counts " << c.countA << "/" << c.countB << " channel " << ch << " block " << n
                            << " sample " << i << ": " << x[ch][(size_t) i] << " vs " << y[ch][(size_t) i];
                }
            }
    }
}

// Feedback can keep a NaN or infinity in a filter's state indefinitely. The first block puts one
// bad sample in each channel, and the second, with finite input and the same stages, shows whether
// anything stayed behind.
TEST (BiquadCascade, NonFiniteInputLeavesCleanState)
{
    BiquadStage stages[2][3];
    DoubleBiquadStage last[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < 3; ++k)
            stages[ch][k].setCoefficients (stageCoeffs (k, true));
        last[ch].coeffs = rindle::DBiqCoeffs { { 0.9, -1.7, 0.81, -1.75, 0.78 } };
    }
    std::vector<float> a (64, 0.25f), b (64, -0.25f);
    a[10] = std::numeric_limits<float>::infinity();
    b[20] = std::numeric_limits<float>::quiet_NaN();
    rindle::processStereoCascade (stages[0], 3, stages[1], 3, &last[0], &last[1], a.data(), b.data(), 64);

    std::vector<float> c (64, 0.25f), d (64, -0.25f);
    rindle::processStereoCascade (stages[0], 3, stages[1], 3, &last[0], &last[1], c.data(), d.data(), 64);
    // Only the second block is checked; the test sets no requirement on the output of the block
    // that held the bad samples.
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_TRUE (std::isfinite (c[(size_t) i])) << i;
        EXPECT_TRUE (std::isfinite (d[(size_t) i])) << i;
    }
}
} // namespace

namespace
{
// A chain written as text, one letter per section: 'f' a single-precision stage on both channels,
// 'a' / 'b' one on channel A / B only, 'd' a double-precision stage on both, 'x' / 'y' one on A / B.
struct ChainRig
{
    // Builds the sections for the pass and an equal set of stages for runAlone(). The sections
    // hold raw pointers into stages and lasts, so those vectors get their full size first and must
    // not be resized afterwards. A copied rig would still point into the original.
    explicit ChainRig (const std::string& layout)
    {
        const size_t n = layout.size();
        stages[0].resize (n);
        stages[1].resize (n);
        alone[0].resize (n);
        alone[1].resize (n);
        lasts[0].resize (n);
        lasts[1].resize (n);
        lastsAlone[0].resize (n);
        lastsAlone[1].resize (n);
        for (size_t i = 0; i < n; ++i)
        {
            const char c = layout[i];
            rindle::StereoSection s;
            // Three flags describe a letter. For 'x', dbl and onA are true and onB is false, so
            // the section gets da but a null db, and the plan records 2 for channel A and 0 for B.
            const bool dbl = c == 'd' || c == 'x' || c == 'y';
            const bool onA = c == 'f' || c == 'a' || c == 'd' || c == 'x';
            const bool onB = c == 'f' || c == 'b' || c == 'd' || c == 'y';
            for (int ch = 0; ch < 2; ++ch)
            {
                // Coefficients repeat every seven sections and differ between channels: section 8
                // uses index 1 on channel A and 4 on B.
                const int k = (int) i % 7 + 3 * ch;
                stages[ch][i].setCoefficients (stageCoeffs (k, true));
                alone[ch][i].setCoefficients (stageCoeffs (k, true));
                // The last two coefficients have the form of a conjugate pole pair with radius r.
                // The index runs from 0 to 9, so r stays between 0.95 and 0.86, inside the unit
                // circle.
                const double r = 0.95 - 0.01 * (double) k;
                lasts[ch][i].coeffs = lastsAlone[ch][i].coeffs =
                    rindle::DBiqCoeffs { { 1.1, -1.6, 0.7, -2.0 * r * 0.9, r * r } };
            }
            s.isDouble = dbl;
            if (dbl)
            {
                s.da = onA ? &lasts[0][i] : nullptr;
                s.db = onB ? &lasts[1][i] : nullptr;
            }
            else
            {
                s.a = onA ? &stages[0][i] : nullptr;
                s.b = onB ? &stages[1][i] : nullptr;
            }
            sections.push_back (s);
            // Plan codes: 0 skips the section on this channel, 1 runs the single-precision stage,
            // 2 the double one.
            plan[0].push_back (onA ? (dbl ? 2 : 1) : 0);
            plan[1].push_back (onB ? (dbl ? 2 : 1) : 0);
        }
    }

    // Reference path for one channel: walks the plan in section order and filters x in place.
    // State in alone and lastsAlone carries over, so call it once per block, in the same block
    // order as the pass.
    void runAlone (int ch, float* x, int n)
    {
        for (size_t i = 0; i < plan[ch].size(); ++i)
        {
            if (plan[ch][i] == 1)
                alone[ch][i].process (x, n);
            else if (plan[ch][i] == 2)
                lastsAlone[ch][i].process (x, n);
        }
    }

    std::vector<BiquadStage> stages[2], alone[2];
    std::vector<DoubleBiquadStage> lasts[2], lastsAlone[2];
    std::vector<rindle::StereoSection> sections;
    std::vector<int> plan[2];
};
} // namespace

TEST (BiquadCascade, ChainPassMatchesSectionsOneAtATime)
{
    // Doubles first, in a row and last; one-channel sections; chains longer than one pass holds.
    const char* layouts[] = {
        "f",
        "d",
        "fffdfffdffdfffff",
        "dfdd",
        "afbfdxfyfa",
        "fffffffffffffffffffffffffffffffffffffffd",
        "fdfdfdfdfdfdfdfdfdfdfd",
        "bbbbbxxxxx",
    };
    const int blocks[] = { 1, 5, 17, 64 };
    std::mt19937 rng (11);
    for (const char* layout : layouts)
    {
        // A new rig per layout starts from fresh state, which then runs on through all eight
        // blocks of the two rounds.
        ChainRig rig (layout);
        for (int round = 0; round < 2; ++round)
            for (int n : blocks)
            {
                std::vector<float> x[2], y[2];
                randomStereoBlock (rng, n, x, y);
                rindle::processStereoChain (rig.sections.data(), (int) rig.sections.size(), x[0].data(), x[1].data(),
                                            n);
                for (int ch = 0; ch < 2; ++ch)
                {
                    rig.runAlone (ch, y[ch].data(), n);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (x[ch][(size_t) i], y[ch][(size_t) i])
                            << layout << " channel " << ch << " block " << n << " sample " << i;
                }
            }
    }
}

TEST (BiquadCascade, ChainPassRecoversFromNonFiniteInput)
{
    // Double sections sit in the middle as well as at the end, so bad values meet stages of both
    // precisions on their way through the chain.
    ChainRig rig ("fffdffdfffffd");
    std::vector<float> a (64, 0.25f), b (64, -0.25f);
    a[10] = std::numeric_limits<float>::infinity();
    b[20] = std::numeric_limits<float>::quiet_NaN();
    rindle::processStereoChain (rig.sections.data(), (int) rig.sections.size(), a.data(), b.data(), 64);
    std::vector<float> c (64, 0.25f), d (64, -0.25f);
    rindle::processStereoChain (rig.sections.data(), (int) rig.sections.size(), c.data(), d.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_TRUE (std::isfinite (c[(size_t) i])) << i;
        EXPECT_TRUE (std::isfinite (d[(size_t) i])) << i;
    }
}
