// The two-channel cascade pass against the same stages run one at a time with process().
#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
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
    return k % 3 == 0 ? rindle::biquad::highPass (fs, hz, 0.7 + 0.3 * k) : rindle::biquad::allPass (fs, hz, 1.9);
}

TEST (BiquadCascade, StereoPassMatchesStagesOneAtATime)
{
    struct Case
    {
        int countA, countB;
        bool doubleA, doubleB, mixed;
    };
    const Case cases[] = {
        { 1, 1, false, false, false }, { 2, 2, false, false, false }, { 3, 3, true, true, true },
        { 8, 8, true, true, false },   { 7, 5, true, false, true },   { 2, 6, false, true, true },
        { 0, 0, true, true, false },   { 4, 0, false, false, false },
    };
    // Block lengths shorter and longer than the cascade's depth.
    const int blocks[] = { 1, 3, 7, 16, 33 };

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        BiquadStage viaPass[2][rindle::kMaxStereoCascade], alone[2][rindle::kMaxStereoCascade];
        DoubleBiquadStage lastPass[2], lastAlone[2];
        const int counts[2] { c.countA, c.countB };
        const bool doubles[2] { c.doubleA, c.doubleB };
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < counts[ch]; ++k)
            {
                viaPass[ch][k].setCoefficients (stageCoeffs (k + 2 * ch, c.mixed));
                alone[ch][k].setCoefficients (stageCoeffs (k + 2 * ch, c.mixed));
            }
            lastPass[ch].coeffs = lastAlone[ch].coeffs = rindle::DBiqCoeffs { { 0.9, -1.7, 0.81, -1.75, 0.78 } };
        }

        for (int round = 0; round < 3; ++round)
            for (int n : blocks)
            {
                std::vector<float> x[2], y[2];
                for (int ch = 0; ch < 2; ++ch)
                {
                    x[ch].resize ((size_t) n);
                    for (auto& v : x[ch])
                        v = u (rng);
                    y[ch] = x[ch];
                }
                rindle::processStereoCascade (viaPass[0], c.countA, viaPass[1], c.countB,
                                              c.doubleA ? &lastPass[0] : nullptr, c.doubleB ? &lastPass[1] : nullptr,
                                              x[0].data(), x[1].data(), n);
                for (int ch = 0; ch < 2; ++ch)
                {
                    for (int k = 0; k < counts[ch]; ++k)
                        alone[ch][k].process (y[ch].data(), n);
                    if (doubles[ch])
                        lastAlone[ch].process (y[ch].data(), n);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (x[ch][(size_t) i], y[ch][(size_t) i])
                            << "counts " << c.countA << "/" << c.countB << " channel " << ch << " block " << n
                            << " sample " << i << ": " << x[ch][(size_t) i] << " vs " << y[ch][(size_t) i];
                }
            }
    }
}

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
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_TRUE (std::isfinite (c[(size_t) i])) << i;
        EXPECT_TRUE (std::isfinite (d[(size_t) i])) << i;
    }
}
} // namespace
