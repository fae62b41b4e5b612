#include <gtest/gtest.h>

#include "dsp/AsymTanhClipper.h"
#include "dsp/EmbeddedTables.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include <algorithm>

using rindle::AsymTanhClipper;

namespace
{
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();

std::string embeddedFit() { return rindle::embeddedClipperFitText(); }

AsymTanhClipper loadedClipper (AsymTanhClipper::Mode mode)
{
    AsymTanhClipper c;
    EXPECT_TRUE (c.loadFromJsonString (embeddedFit()));
    c.setMode (mode);
    return c;
}

std::string fitJson (const std::string& practical, const std::string& accurate)
{
    return R"({"practical_mode":)" + practical + R"(,"accurate_mode":)" + accurate + "}";
}
} // namespace

TEST (AsymTanhClipper, DefaultsBeforeLoading)
{
    AsymTanhClipper c;
    EXPECT_EQ (c.getMode(), AsymTanhClipper::Practical);
    EXPECT_FALSE (c.isBypassed());
    EXPECT_EQ (c.getRail(), 1.0);
    EXPECT_EQ (c.getNPos(), 8.0);
    EXPECT_EQ (c.getNNeg(), 8.0);
    EXPECT_EQ (c.getScalePos(), 1.0);
    EXPECT_EQ (c.getScaleNeg(), 1.0);
    EXPECT_EQ (c.getAccurateFit().R, 2.5119);
}

TEST (AsymTanhClipper, EmbeddedFitLoadsWithTheShippedValues)
{
    AsymTanhClipper c;
    ASSERT_TRUE (c.loadFromJsonString (embeddedFit()));
    const auto p = c.getPracticalFit();
    const auto a = c.getAccurateFit();
    EXPECT_EQ (p.R, 1.0);
    EXPECT_EQ (p.nPos, 24.0);
    EXPECT_EQ (p.nNeg, 24.0);
    EXPECT_EQ (a.R, 2.5119);
    EXPECT_EQ (a.nPos, 24.0);
    EXPECT_EQ (a.nNeg, 24.0);
    // The load re-applied the current (practical) mode with its scales.
    EXPECT_EQ (c.getRail(), 1.0);
    EXPECT_DOUBLE_EQ (c.getScalePos(), std::pow (2.0, 1.0 / 24.0));
    EXPECT_DOUBLE_EQ (c.getScaleNeg(), std::pow (2.0, 1.0 / 24.0));

    c.setMode (AsymTanhClipper::Accurate);
    EXPECT_EQ (c.getRail(), 2.5119);
    EXPECT_EQ (c.getScalePos(), 1.0);
    c.setMode (AsymTanhClipper::Practical);
    EXPECT_DOUBLE_EQ (c.getScalePos(), std::pow (2.0, 1.0 / 24.0));
}

TEST (AsymTanhClipper, TransferCases)
{
    struct Case
    {
        AsymTanhClipper::Mode mode;
        float x;
        float expected;
        float tol;
    };
    const Case cases[] = {
        { AsymTanhClipper::Practical, 0.5f, 0.51465f, 1e-5f },
        { AsymTanhClipper::Practical, 1.0f, 1.0f, 1e-6f },
        { AsymTanhClipper::Practical, 2.0f, 1.0f, 0.0f },
        { AsymTanhClipper::Practical, -0.5f, -0.51465f, 1e-5f },
        { AsymTanhClipper::Practical, 0.0f, 0.0f, 0.0f },
        { AsymTanhClipper::Practical, 1.0e6f, 1.0f, 0.0f },
        { AsymTanhClipper::Practical, -1.0e30f, -1.0f, 0.0f },
        { AsymTanhClipper::Accurate, 1.0f, 1.0f, 5e-5f },
        { AsymTanhClipper::Accurate, 2.0f, 1.9996f, 5e-5f },
        { AsymTanhClipper::Accurate, 2.5119f, 2.4404f, 5e-5f },
        { AsymTanhClipper::Accurate, 3.0f, 2.5104f, 5e-5f },
        { AsymTanhClipper::Accurate, 10.0f, 2.5119f, 1e-5f },
        { AsymTanhClipper::Accurate, -3.0f, -2.5104f, 5e-5f },
        // Non-finite input never leaves the clipper.
        { AsymTanhClipper::Practical, fnan, 0.0f, 0.0f },
        { AsymTanhClipper::Practical, finf, 0.0f, 0.0f },
        { AsymTanhClipper::Accurate, -finf, 0.0f, 0.0f },
        { AsymTanhClipper::Accurate, fnan, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto clip = loadedClipper (c.mode);
        const float y = clip.processSample (c.x);
        EXPECT_NEAR (y, c.expected, c.tol) << "mode " << c.mode << " x " << c.x;
        EXPECT_TRUE (std::isfinite (y));
    }
}

// Over a dense sweep the curve is odd (the fit is symmetric), monotonic, bounded by the rail
// and continuous where the formula switches from the small-signal to the large-signal form.
TEST (AsymTanhClipper, CurveIsMonotonicBoundedAndContinuous)
{
    for (auto mode : { AsymTanhClipper::Practical, AsymTanhClipper::Accurate })
    {
        const auto clip = loadedClipper (mode);
        const float rail = static_cast<float> (clip.getRail());
        float prev = clip.processSample (-40.0f);
        for (float x = -40.0f; x <= 40.0f; x += 0.001f)
        {
            const float y = clip.processSample (x);
            ASSERT_GE (y, prev - 1e-6f) << x;
            ASSERT_LE (std::abs (y), rail) << x;
            ASSERT_NEAR (y, -clip.processSample (-x), 1e-6f) << x;
            prev = y;
        }
        const float below = clip.processSample (std::nextafter (rail, 0.0f));
        const float above = clip.processSample (std::nextafter (rail, 10.0f));
        EXPECT_NEAR (below, above, 1e-5f);
    }
}

// Exponents above ~26 would overflow (|x|/R)^N in single precision if computed directly; the
// curve must still hold hot signals at the rail instead of dropping them to silence.
TEST (AsymTanhClipper, SteepFitsStayAtTheRailForHotSignals)
{
    AsymTanhClipper c;
    ASSERT_TRUE (
        c.loadFromJsonString (fitJson (R"({"R":0.9,"N_pos":200,"N_neg":60})", R"({"R":2.0,"N_pos":500,"N_neg":40})")));
    for (auto mode : { AsymTanhClipper::Practical, AsymTanhClipper::Accurate })
    {
        c.setMode (mode);
        const float rail = static_cast<float> (c.getRail());
        for (float x : { 5.0f, 20.0f, 29.0f, 31.0f, 100.0f, 1e20f })
        {
            EXPECT_NEAR (c.processSample (x), rail, 1e-5f * rail) << x;
            EXPECT_NEAR (c.processSample (-x), -rail, 1e-5f * rail) << x;
        }
    }
}

TEST (AsymTanhClipper, BlockReportsGainReductionAndCleansNonFinite)
{
    const auto clip = loadedClipper (AsymTanhClipper::Practical);
    float quiet[4] = { 0.0f, 1e-7f, -1e-7f, 0.0f };
    EXPECT_EQ (clip.processBlock (quiet, 4), 0.0f);

    float hot[5] = { 0.1f, fnan, 2.0f, -finf, -0.2f };
    const float gr = clip.processBlock (hot, 5);
    // 2.0 -> 1.0 with s = 2^(1/24): reduction 1 - 1 / (2 s); the non-finite samples add nothing.
    EXPECT_NEAR (gr, 1.0f - 1.0f / (2.0f * std::pow (2.0f, 1.0f / 24.0f)), 1e-6f);
    EXPECT_EQ (hot[1], 0.0f);
    EXPECT_EQ (hot[3], 0.0f);
    EXPECT_EQ (hot[2], 1.0f);
}

// A rejected fit changes nothing: neither stored fit, nor the active values.
TEST (AsymTanhClipper, RejectedJsonKeepsThePreviousFit)
{
    const std::string good = R"({"R":1.5,"N_pos":10,"N_neg":12})";
    const std::string bad[] = {
        "{ not json",
        R"({"practical_mode":{"R":1.0,"N_pos":24,"N_neg":24}})", // no accurate_mode
        fitJson (good, R"({"R":1.0,"N_pos":24})"),               // missing N_neg
        fitJson (good, R"({"R":"1.0","N_pos":24,"N_neg":24})"),  // not a number
        fitJson (good, R"({"R":0,"N_pos":24,"N_neg":24})"),      // rail not above 0
        fitJson (good, R"({"R":-1,"N_pos":24,"N_neg":24})"),
        fitJson (R"({"R":1,"N_pos":0,"N_neg":24})", good), // exponent not above 0
        fitJson (R"({"R":1,"N_pos":24,"N_neg":-3})", good),
        fitJson (R"({"R":1e999,"N_pos":24,"N_neg":24})", good), // overflows to inf
        fitJson (R"({"R":1,"N_pos":0.001,"N_neg":24})", good),  // 2^(1/N) would overflow a float
        fitJson (good, R"({"R":1e9,"N_pos":24,"N_neg":24})"),   // rail beyond any signal
        fitJson (good, "[1,2,3]"),
    };

    AsymTanhClipper c;
    ASSERT_TRUE (c.loadFromJsonString (embeddedFit()));
    c.setMode (AsymTanhClipper::Accurate);
    for (const auto& json : bad)
    {
        SCOPED_TRACE (json);
        EXPECT_FALSE (c.loadFromJsonString (json));
        EXPECT_EQ (c.getPracticalFit().R, 1.0);
        EXPECT_EQ (c.getPracticalFit().nNeg, 24.0);
        EXPECT_EQ (c.getAccurateFit().R, 2.5119);
        EXPECT_EQ (c.getAccurateFit().nPos, 24.0);
        EXPECT_EQ (c.getRail(), 2.5119);
        EXPECT_EQ (c.getMode(), AsymTanhClipper::Accurate);
    }

    // Extra keys, also inside the mode objects, are descriptive and ignored.
    EXPECT_TRUE (c.loadFromJsonString (
        fitJson (R"({"R":1.5,"N_pos":10,"N_neg":12,"rmse":0.01})", good).insert (1, R"("fit_date":"x",)")));
    EXPECT_EQ (c.getNNeg(), 12.0);
    EXPECT_EQ (c.getRail(), 1.5);
}

TEST (AsymTanhClipper, AsymmetricExponentsUseThePolarityOfTheSample)
{
    AsymTanhClipper c;
    ASSERT_TRUE (c.loadFromJsonString (fitJson (R"({"R":1,"N_pos":4,"N_neg":16})", R"({"R":1,"N_pos":4,"N_neg":16})")));
    c.setMode (AsymTanhClipper::Accurate);
    // At x = R the accurate curve gives R * 2^(-1/N) of its own polarity.
    EXPECT_NEAR (c.processSample (1.0f), std::pow (2.0f, -1.0f / 4.0f), 1e-6f);
    EXPECT_NEAR (c.processSample (-1.0f), -std::pow (2.0f, -1.0f / 16.0f), 1e-6f);
    c.setMode (AsymTanhClipper::Practical);
    EXPECT_FLOAT_EQ (c.scaleFor (0.3f), std::pow (2.0f, 1.0f / 4.0f));
    EXPECT_FLOAT_EQ (c.scaleFor (-0.3f), std::pow (2.0f, 1.0f / 16.0f));
}

// The block transfer evaluates the curve without library powers; it must stay within 1e-6
// relative of the exact curve (worked out in long double from the fit) for every input, in both
// modes, for the shipped fit and for fits at the edges of what loads, and treat 0, NaN and
// infinity as the per-sample transfer does, with the same samples from the four- and eight-lane
// code. Exponents below 1 keep the per-sample transfer.
// An odd block length covers the tail.
TEST (AsymTanhClipper, BlockTransferMatchesTheExactCurve)
{
    const std::string fits[] = {
        embeddedFit(),
        fitJson (R"({"R":1,"N_pos":1,"N_neg":2.5})", R"({"R":0.0001,"N_pos":1000,"N_neg":1})"),
        fitJson (R"({"R":1000,"N_pos":8,"N_neg":100})", R"({"R":3.7,"N_pos":0.5,"N_neg":0.01})"),
    };
    std::vector<float> xs;
    for (double e = -12.0; e <= 7.0; e += 0.0005)
    {
        xs.push_back (static_cast<float> (std::pow (10.0, e)));
        xs.push_back (-static_cast<float> (std::pow (10.0, e)));
    }
    for (float x : { 0.0f, -0.0f, fnan, finf, -finf, std::numeric_limits<float>::max(),
                     -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), 1.0f, -1.0f })
        xs.push_back (x);
    xs.push_back (0.5f); // odd length: the last group is partial

    for (const auto& fit : fits)
        for (auto mode : { AsymTanhClipper::Practical, AsymTanhClipper::Accurate })
        {
            AsymTanhClipper c;
            ASSERT_TRUE (c.loadFromJsonString (fit));
            c.setMode (mode);
            std::vector<float> ys = xs;
            const float reduction = c.processBlock (ys.data(), static_cast<int> (ys.size()));
            // The four-lane code of processors without AVX2 gives the very same samples.
            {
                const bool wide = AsymTanhClipper::wideVectors;
                AsymTanhClipper::wideVectors = false;
                std::vector<float> narrow = xs;
                const float narrowReduction = c.processBlock (narrow.data(), static_cast<int> (narrow.size()));
                AsymTanhClipper::wideVectors = wide;
                ASSERT_EQ (narrowReduction, reduction);
                for (size_t i = 0; i < xs.size(); ++i)
                    ASSERT_EQ (narrow[i], ys[i]) << "x " << xs[i];
            }
            for (size_t i = 0; i < xs.size(); ++i)
            {
                const float x = xs[i];
                if (! std::isfinite (x))
                {
                    ASSERT_EQ (ys[i], 0.0f) << x;
                    continue;
                }
                if (c.getNPos() < 1.0 || c.getNNeg() < 1.0)
                {
                    // Exponents below 1 keep the per-sample transfer.
                    ASSERT_EQ (ys[i], c.processSample (x)) << x;
                    continue;
                }
                const bool neg = x < 0.0f;
                const long double n = static_cast<float> (neg ? c.getNNeg() : c.getNPos());
                const long double s = c.scaleFor (x), r = static_cast<float> (c.getRail());
                const long double a = std::fabs (static_cast<long double> (x));
                const long double u = a / r;
                long double y = u <= 1.0L ? a * s * std::pow (std::pow (u, n) + 1.0L, -1.0L / n)
                                          : r * s * std::pow (std::pow (1.0L / u, n) + 1.0L, -1.0L / n);
                y = std::min (y, r);
                if (neg)
                    y = -y;
                ASSERT_LE (std::fabs (static_cast<long double> (ys[i]) - y), 1e-6L * std::fabs (y))
                    << "x " << x << " mode " << mode << " fit " << fit;
            }
        }
}
