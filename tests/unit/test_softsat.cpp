#include <gtest/gtest.h>

#include "dsp/EmbeddedTables.h"
#include "dsp/InputStageReference.h"
#include "dsp/SoftSatLUT.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using rindle::InputStageReference;
using rindle::SoftSatLUT;

namespace
{
constexpr double qNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double posInf = std::numeric_limits<double>::infinity();
constexpr double pi = 3.14159265358979323846;

using Embedded = rindle::EmbeddedResidualTable;
const auto& embeddedTables = rindle::embeddedResidualTables();

std::string text (const Embedded& e) { return e.text(); }

// Loads the six tables the way the processor's constructor does.
SoftSatLUT loadEmbedded()
{
    SoftSatLUT lut;
    for (const auto& e : embeddedTables)
        EXPECT_TRUE (lut.loadFromJsonString (text (e), e.path, e.ch))
            << InputStageReference::assetFileName (e.path, e.ch);
    return lut;
}

// A small hand-made table: axis -1, 0, 1 with residuals -0.2, 0, 0.4.
const std::string smallTable = R"({"format":"standard_static_waveshaper_1d",
                                   "x_axis":[-1,0,1],"residual":[-0.2,0,0.4],"fit":"ignored"})";
} // namespace

TEST (SoftSatLUT, EveryEmbeddedTableLoadsWithTheShippedShape)
{
    const auto lut = loadEmbedded();
    for (const auto& e : embeddedTables)
    {
        SCOPED_TRACE (InputStageReference::assetFileName (e.path, e.ch));
        const auto& t = lut.getTable (e.path, e.ch);
        ASSERT_EQ (t.x.size(), 4097u);
        EXPECT_DOUBLE_EQ (t.x.front(), -1.0);
        EXPECT_DOUBLE_EQ (t.x.back(), 1.0);
        EXPECT_DOUBLE_EQ (t.x[1] - t.x[0], 1.0 / 2048.0);
        EXPECT_DOUBLE_EQ (t.maxAbs, 1.0);
        EXPECT_EQ (t.residual[2048], 0.0);
        double maxAbs = 0.0;
        for (double r : t.residual)
            maxAbs = std::max (maxAbs, std::abs (r));
        EXPECT_GT (maxAbs, 0.005);
        EXPECT_LE (maxAbs, 0.021);
    }
}

// The committed JSON must be exactly what the generator renders from the reference model.
TEST (SoftSatLUT, RegeneratedTablesMatchTheEmbeddedFiles)
{
    for (const auto& e : embeddedTables)
    {
        SCOPED_TRACE (InputStageReference::assetFileName (e.path, e.ch));
        const auto committed = nlohmann::json::parse (text (e));
        const auto fresh = nlohmann::json::parse (InputStageReference::residualTableJson (e.path, e.ch));
        EXPECT_EQ (committed.at ("format"), fresh.at ("format"));
        for (const char* key : { "x_axis", "residual" })
        {
            const auto& a = committed.at (key);
            const auto& b = fresh.at (key);
            ASSERT_EQ (a.size(), b.size()) << key;
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_NEAR (a[i].get<double>(), b[i].get<double>(), 1e-11) << key << "[" << i << "]";
        }
    }
}

TEST (SoftSatLUT, LookupCases)
{
    SoftSatLUT lut;
    ASSERT_TRUE (lut.loadFromJsonString (smallTable, SoftSatLUT::Line, SoftSatLUT::Left));
    const auto& t = lut.getTable (SoftSatLUT::Line, SoftSatLUT::Left);

    struct Case
    {
        double x;
        double expected;
    };
    const Case cases[] = {
        { -1.0, -0.2 },                 // on the first axis point
        { 0.0, 0.0 },                   // on an inner point
        { 1.0, 0.4 },                   // on the last point
        { 0.25, 0.1 },                  // between points
        { -0.5, -0.1 }, { -3.0, -0.2 }, // below the axis: held, not extrapolated
        { 7.0, 0.4 },                   // above the axis
        { qNaN, 0.0 },  { posInf, 0.0 }, { -posInf, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (SoftSatLUT::lookupSampledResidual (c.x, t), c.expected) << "x = " << c.x;

    // An empty table reads as 0.
    EXPECT_EQ (SoftSatLUT::lookupSampledResidual (0.5, SoftSatLUT::LUTTable {}), 0.0);
}

TEST (SoftSatLUT, LookupOnEmbeddedTablesHoldsEndsAndRejectsNonFinite)
{
    const auto lut = loadEmbedded();
    const auto& t = lut.getTable (SoftSatLUT::MicLo, SoftSatLUT::Left);
    EXPECT_EQ (SoftSatLUT::lookupSampledResidual (-1.5, t), t.residual.front());
    EXPECT_EQ (SoftSatLUT::lookupSampledResidual (2.0, t), t.residual.back());
    EXPECT_EQ (SoftSatLUT::lookupSampledResidual (qNaN, t), 0.0);
    EXPECT_EQ (SoftSatLUT::lookupSampledResidual (posInf, t), 0.0);
    EXPECT_EQ (lut.lookupResidual (qNaN, SoftSatLUT::MicLo, SoftSatLUT::Left, 1.0), 0.0);

    // Between grid points the lookup follows the reference curve closely (linear
    // interpolation error of a smooth curve on a 1/2048 grid).
    const auto ref = InputStageReference::forPath (SoftSatLUT::MicLo, SoftSatLUT::Left);
    for (double x = -0.9997; x < 1.0; x += 0.0173)
        ASSERT_NEAR (SoftSatLUT::lookupSampledResidual (x, t), ref.staticResidual (x), 1e-8) << x;
}

TEST (SoftSatLUT, ExpansionBlendsBetweenMeanAndOwnTable)
{
    const auto lut = loadEmbedded();
    const double x = 0.8;
    const double rl = SoftSatLUT::lookupSampledResidual (x, lut.getTable (SoftSatLUT::MicHi, SoftSatLUT::Left));
    const double rr = SoftSatLUT::lookupSampledResidual (x, lut.getTable (SoftSatLUT::MicHi, SoftSatLUT::Right));
    ASSERT_NE (rl, rr); // the two measured channels differ

    const double mean = 0.5 * (rl + rr);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (x, SoftSatLUT::MicHi, SoftSatLUT::Left, 0.0), mean);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (x, SoftSatLUT::MicHi, SoftSatLUT::Right, 0.0), mean);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (x, SoftSatLUT::MicHi, SoftSatLUT::Left, 1.0), rl);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (x, SoftSatLUT::MicHi, SoftSatLUT::Right, 1.0), rr);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (x, SoftSatLUT::MicHi, SoftSatLUT::Right, 0.5), mean + 0.5 * (rr - mean));
    // Out-of-range expansion is held to 0..1; NaN counts as 0.
    EXPECT_DOUBLE_EQ (lut.lookupResidual (x, SoftSatLUT::MicHi, SoftSatLUT::Right, 3.0), rr);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (x, SoftSatLUT::MicHi, SoftSatLUT::Right, qNaN), mean);
}

TEST (SoftSatLUT, PathWithOneTableOrNoneFallsBackToZero)
{
    SoftSatLUT lut;
    EXPECT_FALSE (lut.pathHasTables (SoftSatLUT::MicLo));
    EXPECT_EQ (lut.lookupResidual (1.0, SoftSatLUT::MicLo, SoftSatLUT::Left, 1.0), 0.0);

    ASSERT_TRUE (lut.loadFromJsonString (smallTable, SoftSatLUT::MicLo, SoftSatLUT::Left));
    EXPECT_TRUE (lut.pathHasTables (SoftSatLUT::MicLo));
    EXPECT_FALSE (lut.isLoaded (SoftSatLUT::MicLo, SoftSatLUT::Right));
    // The missing right table counts as 0.
    EXPECT_DOUBLE_EQ (lut.lookupResidual (1.0, SoftSatLUT::MicLo, SoftSatLUT::Left, 0.0), 0.2);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (1.0, SoftSatLUT::MicLo, SoftSatLUT::Left, 1.0), 0.4);
    EXPECT_DOUBLE_EQ (lut.lookupResidual (1.0, SoftSatLUT::MicLo, SoftSatLUT::Right, 1.0), 0.0);
    // Out-of-range path or channel values (a cast of a bad integer) read as no table.
    EXPECT_EQ (lut.lookupResidual (1.0, static_cast<SoftSatLUT::Path> (7), SoftSatLUT::Left, 1.0), 0.0);
    EXPECT_FALSE (lut.getTable (SoftSatLUT::MicLo, static_cast<SoftSatLUT::Ch> (-1)).isLoaded());
}

// Every rejected file leaves the table as it was: a fresh table stays unloaded, a loaded one
// keeps working.
TEST (SoftSatLUT, RejectedJsonKeepsThePreviousTable)
{
    const std::string bad[] = {
        "not json",
        R"([1,2,3])",
        R"({"x_axis":[-1,1],"residual":[0,0]})",                                                  // no format
        R"({"format":"other","x_axis":[-1,1],"residual":[0,0]})",                                 // wrong format
        R"({"format":"standard_static_waveshaper_1d","residual":[0,0]})",                         // no axis
        R"({"format":"standard_static_waveshaper_1d","x_axis":"abc","residual":[0,0]})",          // not an array
        R"({"format":"standard_static_waveshaper_1d","x_axis":[-1,"a"],"residual":[0,0]})",       // not a number
        R"({"format":"standard_static_waveshaper_1d","x_axis":[0],"residual":[0]})",              // one point
        R"({"format":"standard_static_waveshaper_1d","x_axis":[-1,0,1],"residual":[0,0]})",       // lengths differ
        R"({"format":"standard_static_waveshaper_1d","x_axis":[1,0,-1],"residual":[0,0,0]})",     // descending
        R"({"format":"standard_static_waveshaper_1d","x_axis":[-1,0,0,1],"residual":[0,0,0,0]})", // repeated point
        R"({"format":"standard_static_waveshaper_1d","x_axis":[-1,1e999],"residual":[0,0]})", // overflows to infinity
        R"({"format":"standard_static_waveshaper_1d","x_axis":[-1,1],"residual":[0,-1e400]})",
        R"({"format":"standard_static_waveshaper_1d","x_axis":[0,0],"residual":[0,0]})", // no extent
    };

    SoftSatLUT fresh;
    SoftSatLUT loaded;
    ASSERT_TRUE (loaded.loadFromJsonString (smallTable, SoftSatLUT::MicHi, SoftSatLUT::Right));
    for (const auto& json : bad)
    {
        SCOPED_TRACE (json);
        EXPECT_FALSE (fresh.loadFromJsonString (json, SoftSatLUT::MicHi, SoftSatLUT::Right));
        EXPECT_FALSE (fresh.isLoaded (SoftSatLUT::MicHi, SoftSatLUT::Right));
        EXPECT_FALSE (loaded.loadFromJsonString (json, SoftSatLUT::MicHi, SoftSatLUT::Right));
        ASSERT_TRUE (loaded.isLoaded (SoftSatLUT::MicHi, SoftSatLUT::Right));
        EXPECT_DOUBLE_EQ (loaded.lookupResidual (0.25, SoftSatLUT::MicHi, SoftSatLUT::Right, 1.0), 0.1);
    }
    EXPECT_FALSE (fresh.loadFromJsonString (smallTable, static_cast<SoftSatLUT::Path> (3), SoftSatLUT::Left));
}

// The character the reference promises: unity small-signal gain, low-order harmonics that
// fall off with level, second order ahead at low level, the two channels close but not equal.
TEST (InputStageReference, StaticCurveHasPlausibleLowOrderCharacter)
{
    auto harmonic = [] (const InputStageReference& ref, double a, int k)
    {
        constexpr int n = 2048;
        double re1 = 0, im1 = 0, rek = 0, imk = 0;
        for (int i = 0; i < n; ++i)
        {
            const double ph = 2.0 * pi * i / n;
            const double y = ref.staticTransfer (a * std::sin (ph));
            re1 += y * std::cos (ph);
            im1 += y * std::sin (ph);
            rek += y * std::cos (k * ph);
            imk += y * std::sin (k * ph);
        }
        return 20.0 * std::log10 (std::hypot (rek, imk) / std::hypot (re1, im1) + 1e-300);
    };

    for (int p = 0; p < SoftSatLUT::numPaths; ++p)
    {
        for (int c = 0; c < SoftSatLUT::numChannels; ++c)
        {
            const auto path = static_cast<SoftSatLUT::Path> (p);
            const auto ch = static_cast<SoftSatLUT::Ch> (c);
            SCOPED_TRACE (InputStageReference::assetFileName (path, ch));
            const auto ref = InputStageReference::forPath (path, ch);

            EXPECT_EQ (ref.staticResidual (0.0), 0.0);
            EXPECT_NEAR ((ref.staticTransfer (1e-6) - ref.staticTransfer (-1e-6)) / 2e-6, 1.0, 1e-6);

            const double h2Full = harmonic (ref, 1.0, 2), h3Full = harmonic (ref, 1.0, 3);
            const double h2Low = harmonic (ref, 0.1, 2), h3Low = harmonic (ref, 0.1, 3);
            // Audible but gentle at full scale, clean at -20 dBFS.
            EXPECT_GT (h2Full, -56.0);
            EXPECT_LT (h2Full, -44.0);
            EXPECT_GT (h3Full, -60.0);
            EXPECT_LT (h3Full, -46.0);
            EXPECT_LT (h2Low, h2Full - 15.0);
            EXPECT_LT (h3Low, h3Full - 30.0);
            EXPECT_GT (h2Low, h3Low + 10.0);
            // Nothing above the fifth harmonic worth hearing.
            for (int k = 6; k <= 9; ++k)
                EXPECT_LT (harmonic (ref, 1.0, k), -85.0) << "H" << k;
        }

        const auto l = InputStageReference::forPath (static_cast<SoftSatLUT::Path> (p), SoftSatLUT::Left);
        const auto r = InputStageReference::forPath (static_cast<SoftSatLUT::Path> (p), SoftSatLUT::Right);
        const double diff = std::abs (l.staticResidual (0.9) - r.staticResidual (0.9));
        EXPECT_GT (diff, 1e-4);
        EXPECT_LT (diff, 0.2 * std::abs (l.staticResidual (0.9)));
    }
}

// The block path's segment form agrees with the searching lookup on every
// shipped path, both channels and any expansion, including beyond the axis ends and with only
// one table of a path loaded; non-finite input gives 0. An uneven axis has no fast form.
TEST (SoftSatLUT, FastFormAgreesWithTheLookup)
{
    const auto lut = loadEmbedded();
    SoftSatLUT onlyRight;
    ASSERT_TRUE (onlyRight.loadFromJsonString (text (embeddedTables[1]), SoftSatLUT::MicLo, SoftSatLUT::Right));

    for (const SoftSatLUT* t : { &lut, static_cast<const SoftSatLUT*> (&onlyRight) })
        for (auto path : { SoftSatLUT::MicLo, SoftSatLUT::MicHi, SoftSatLUT::Line })
        {
            if (! t->pathHasTables (path))
                continue;
            ASSERT_TRUE (t->hasFastPath (path));
            for (double x = -1.3; x <= 1.3; x += 0.000731)
                for (double e : { 0.0, 0.37, 1.0 })
                    for (auto ch : { SoftSatLUT::Left, SoftSatLUT::Right })
                    {
                        const double w = ch == SoftSatLUT::Right ? -e : e;
                        ASSERT_NEAR (t->fastResidual (x, path, w), t->lookupResidual (x, path, ch, e), 1e-14)
                            << "x " << x << " path " << path << " ch " << ch << " e " << e;
                    }
            EXPECT_EQ (t->fastResidual (qNaN, path, 1.0), 0.0);
            EXPECT_EQ (t->fastResidual (-posInf, path, 0.0), 0.0);
        }

    SoftSatLUT uneven;
    ASSERT_TRUE (uneven.loadFromJsonString (
        R"({"format":"standard_static_waveshaper_1d","x_axis":[-1,0.5,1],"residual":[0,0,0]})", SoftSatLUT::Line,
        SoftSatLUT::Left));
    EXPECT_FALSE (uneven.hasFastPath (SoftSatLUT::Line));
    SoftSatLUT even;
    ASSERT_TRUE (even.loadFromJsonString (smallTable, SoftSatLUT::Line, SoftSatLUT::Left));
    EXPECT_TRUE (even.hasFastPath (SoftSatLUT::Line));
    EXPECT_NEAR (even.fastResidual (0.5, SoftSatLUT::Line, 1.0), 0.2, 1e-15);
}

// The stage's block form gives bit for bit the samples of the per-sample loop it replaces, on
// every shipped path and at both expansion signs, for samples inside and beyond the axis, exact
// grid points and non-finite ones (passed on untouched), and for a length that leaves a tail.
TEST (SoftSatLUT, BlockFormMatchesThePerSampleLoopExactly)
{
    const auto lut = loadEmbedded();
    std::vector<float> xs;
    for (float x = -1.7f; x <= 1.7f; x += 0.000613f)
        xs.push_back (x);
    const float finf = std::numeric_limits<float>::infinity();
    for (float x :
         { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), finf, -finf, 1.0e30f, -1.0e30f })
        xs.push_back (x);
    xs.push_back (0.25f); // leaves a tail of the four-sample groups
    ASSERT_NE (xs.size() % 4, 0u);

    for (auto path : { SoftSatLUT::MicLo, SoftSatLUT::MicHi, SoftSatLUT::Line })
        for (double w : { 0.0, 0.37, -1.0 })
        {
            const double drive = 0.83;
            std::vector<float> block = xs;
            lut.addFastResiduals (block.data(), static_cast<int> (block.size()), path, w, drive);
            for (size_t i = 0; i < xs.size(); ++i)
            {
                const double x = xs[i];
                const float expected = static_cast<float> (x + drive * lut.fastResidual (x, path, w));
                if (std::isnan (expected))
                    ASSERT_TRUE (std::isnan (block[i])) << i;
                else
                    ASSERT_EQ (block[i], expected) << "x " << xs[i] << " path " << path << " w " << w;
            }
        }
}
