// The EQ curve view's fixed rules: editing limits, hit radius, spectrum analysis and drawing
// scale, channel views and the value texts.
#include "ui/panels/EQFreqViewRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace rindle;
using namespace rindle::eqview;

// Pins the numbers that turn vertical mouse movement into gain. In each row the span is twice the
// range, since the plot shows the range above and below 0 dB: scale 12 shows 18 dB each way, 36 dB
// in all.
TEST (EqViewRules, ScalesSpansAndGainLimits)
{
    struct Case
    {
        int dbScale;
        float range, span;
    };
    // The range is 1.5 times the scale for 3, 6, 12 and 18. A scale of 5 is not one of these and
    // gets the values of 18, not 7.5 and 15.
    for (auto c : { Case { 3, 4.5f, 9.0f }, Case { 6, 9.0f, 18.0f }, Case { 12, 18.0f, 36.0f },
                    Case { 18, 27.0f, 54.0f }, Case { 5, 27.0f, 54.0f } })
    {
        EXPECT_FLOAT_EQ (dbRangeFor (c.dbScale), c.range) << c.dbScale;
        EXPECT_FLOAT_EQ (dragSpanDb (c.dbScale), c.span) << c.dbScale;
    }
    // 149 px up at scale 12 over a 298 px plot: +18 dB.
    EXPECT_FLOAT_EQ (149.0f * dragSpanDb (12) / 298.0f, 18.0f);

    // Indexed by version, so the order of this array matters: versions 1 and 2 stop at 15 dB,
    // versions 0 and 4 at 22 dB.
    const float limits[] { 22.0f, 15.0f, 15.0f, 18.0f, 22.0f };
    for (int v = 0; v < 5; ++v)
        EXPECT_FLOAT_EQ (gainLimitDb (v), limits[v]) << v;

    EXPECT_EQ (versionIndex (2.5f), 3); // halves away from zero
    EXPECT_EQ (versionIndex (1.49f), 1);

    // These values fit width / 1100 held within 0.72 to 2. Here 500 / 1100 is about 0.45 and is
    // raised to the floor, 1650 / 1100 gives 1.5 unchanged, and 5000 / 1100 is about 4.5 and is
    // cut to 2.
    EXPECT_FLOAT_EQ (viewScale (500.0f), 0.72f);
    EXPECT_FLOAT_EQ (viewScale (1650.0f), 1.5f);
    EXPECT_FLOAT_EQ (viewScale (5000.0f), 2.0f);
}

TEST (EqViewRules, FrequencyLimitsByNodeVersionAndExtensions)
{
    struct Case
    {
        // The two flags widen one band each, and only for version 0: div3 lowers the lmf minimum
        // from 200 to 50 Hz, x3 raises the hmf maximum from 7000 to 18000 Hz.
        int node, version;
        bool div3, x3;
        float in, out;
    };
    // Inputs lie mostly outside a band, so the output shows the limit itself; rows whose output
    // equals the input show a value passed through.
    const Case cases[] {
        { hpf, 0, false, false, 0.0f, 5.0f }, // a drag never switches the filter off
        { hpf, 2, false, false, 1000.0f, 350.0f },
        { lpf, 0, false, false, 24000.0f, 22000.0f },
        { lpf, 3, false, false, 100.0f, 3000.0f },
        { lf, 0, false, false, 12.0f, 12.0f }, // Pink: not limited
        { lf, 1, false, false, 12.0f, 30.0f },
        { lf, 1, false, false, 900.0f, 450.0f },
        { lmf, 0, false, false, 60.0f, 200.0f },
        { lmf, 0, true, false, 60.0f, 60.0f },
        { lmf, 0, true, false, 10.0f, 50.0f },
        { lmf, 2, true, false, 60.0f, 200.0f }, // the extension belongs to Pink only
        { lmf, 0, false, false, 9000.0f, 2500.0f },
        { hmf, 0, false, false, 20000.0f, 7000.0f },
        { hmf, 0, false, true, 20000.0f, 18000.0f },
        { hmf, 1, false, true, 20000.0f, 7000.0f },
        { hmf, 3, false, false, 100.0f, 600.0f },
        { hf, 0, false, false, 100000.0f, 100000.0f },
        { hf, 1, false, false, 100000.0f, 16000.0f },
        { hf, 1, false, false, 10.0f, 1500.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (freqLimitsFor (c.node, c.version, c.div3, c.x3).apply (c.in), c.out)
            << "node " << c.node << " version " << c.version << " in " << c.in;
}

// The radius is 14.4 px at a width of 1100 and grows in proportion, so 1650 gives 14.4 * 1.5 =
// 21.6. It stops at 28.8 from 2200 up. The floor of 10.8 corresponds to a scale of 0.75, higher
// than the 0.72 floor of viewScale. A negative width counts as scale 1.
TEST (EqViewRules, HitRadiusFollowsTheWindowScaleWithItsFloor)
{
    EXPECT_FLOAT_EQ (hitRadiusFor (825.0f), 10.8f);
    EXPECT_FLOAT_EQ (hitRadiusFor (1100.0f), 14.4f);
    EXPECT_FLOAT_EQ (hitRadiusFor (1650.0f), 21.6f);
    EXPECT_FLOAT_EQ (hitRadiusFor (2200.0f), 28.8f);
    EXPECT_FLOAT_EQ (hitRadiusFor (4400.0f), 28.8f);
    EXPECT_FLOAT_EQ (hitRadiusFor (700.0f), 10.8f);
    EXPECT_FLOAT_EQ (hitRadiusFor (-1.0f), 14.4f);
}

// The steps share one spectrum buffer, because runFFT blends each new level into the one already
// there. Their order therefore matters: silence must leave -120 dB in place for the expected rise
// to start from it.
TEST (EqViewRules, RunFftOfSilenceAndOfASineOnABin)
{
    constexpr int n = 4096;
    // The order 12 must match n, as 2^12 = 4096; the spectrum then has n / 2 + 1 = 2049 bins, from
    // DC to Nyquist.
    RealFFT fft (12);
    std::vector<float> work (n), spectrum (n / 2 + 1, -120.0f), input (n, 0.0f);

    runFFT (fft, work.data(), spectrum.data(), input.data());
    for (float v : spectrum)
        EXPECT_FLOAT_EQ (v, -120.0f);

    // Exactly 100 whole cycles fit in the block, so the sine is centred on bin 100 and its level
    // there can be predicted.
    for (int i = 0; i < n; ++i)
        input[(size_t) i] = std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / n);

    // Each call closes a fifth of the gap to the final -6.02 dB. From -120 the gap is 113.98, so
    // the first step adds 22.8 and gives -97.2; the next adds 0.2 * 91.18 = 18.2 and gives -79.0.
    const float expected[] { -97.2f, -79.0f, -64.4f };
    for (float e : expected)
    {
        runFFT (fft, work.data(), spectrum.data(), input.data());
        EXPECT_NEAR (spectrum[100], e, 0.05f);
    }
    // After 60 more calls the remaining gap of about 58 dB has shrunk by 0.8^60 to roughly 0.0001
    // dB, well within the tolerance below.
    for (int k = 0; k < 60; ++k)
        runFFT (fft, work.data(), spectrum.data(), input.data());
    EXPECT_NEAR (spectrum[100], -6.02f, 0.01f);
    // A bin far from the sine must stay low, which bounds the leakage.
    EXPECT_LE (spectrum[400], -100.0f);

    // An old level that is not finite restarts from -120; levels are capped at 0 dB.
    spectrum[100] = std::numeric_limits<float>::quiet_NaN();
    // Blending with NaN would give NaN again on each later call, so the bin would never recover
    // without the restart. One step from -120 gives the same -97.2 as above.
    runFFT (fft, work.data(), spectrum.data(), input.data());
    EXPECT_NEAR (spectrum[100], -97.2f, 0.05f);
    EXPECT_FLOAT_EQ (binLevelDb (1.0e9f, n), 0.0f);
    EXPECT_FLOAT_EQ (binLevelDb (std::numeric_limits<float>::quiet_NaN(), n), -120.0f);
}

TEST (EqViewRules, SpectrumScaleSlopeAndCutCurve)
{
    const float h = 298.0f;
    struct Case
    {
        float level, offset;
    };
    // The plot covers 0 dB at the top to -90 dB at the bottom, so -45 dB lies at 298 * 45 / 90 =
    // 149 px. Levels beyond either end stick to that edge, and NaN goes to the bottom.
    for (auto c : { Case { 0.0f, 0.0f }, Case { 12.0f, 0.0f }, Case { -45.0f, 149.0f }, Case { -90.0f, h },
                    Case { -90.5f, h }, Case { -400.0f, h }, Case { std::numeric_limits<float>::quiet_NaN(), h },
                    Case { std::numeric_limits<float>::infinity(), 0.0f } })
        EXPECT_FLOAT_EQ (spectrumOffset (c.level, h), c.offset) << c.level;

    // The slope is in dB per octave around 1 kHz: 2000 Hz is one octave above and gains 3 dB, 500
    // Hz one below and loses 3 dB.
    EXPECT_NEAR (slopeCorrectionDb (3.0f, 2000.0f), 3.0f, 1e-5f);
    EXPECT_NEAR (slopeCorrectionDb (3.0f, 500.0f), -3.0f, 1e-5f);
    EXPECT_FLOAT_EQ (slopeCorrectionDb (3.0f, 1000.0f), 0.0f);
    EXPECT_FLOAT_EQ (slopeCorrectionDb (0.0f, 5000.0f), 0.0f);

    float curve[numCurvePoints];
    // With each point holding its own index, curveAt returns the position it read, which makes the
    // frequency mapping directly visible.
    for (int k = 0; k < numCurvePoints; ++k)
        curve[k] = (float) k;
    EXPECT_FLOAT_EQ (curveAt (curve, 20.0f), 0.0f);
    EXPECT_FLOAT_EQ (curveAt (curve, 20000.0f), 511.0f);
    EXPECT_FLOAT_EQ (curveAt (curve, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ (curveAt (curve, 30000.0f), 511.0f);
    // This is the geometric middle of 20 Hz to 20 kHz, about 632 Hz. On a log axis it falls
    // half-way along 0 to 511, between points 255 and 256, so it also checks the interpolation.
    EXPECT_NEAR (curveAt (curve, 20.0f * std::sqrt (1000.0f)), 255.5f, 1e-3f);
}

TEST (EqViewRules, ChannelViewsAndEditLabels)
{
    struct Case
    {
        bool mono, ms, linked;
        // The meaning of cycle depends on linked. Linked, 0 shows both channels, 1 the first and 2
        // the second. Unlinked, 0 shows the channel picked by second and 1 shows both.
        int cycle, second;
        const char* label;
        int source;
        const char* edit;
    };
    // Source is 0 for the first channel, 1 for the second and 2 for both. Mono overrides all other
    // inputs, and an unlinked cycle of 2 behaves like 0.
    const Case cases[] {
        { true, false, true, 2, 0, "Mono", 0, "Mono" }, { true, true, false, 1, 1, "Mono", 0, "Mono" },
        { false, false, true, 0, 0, "L+R", 2, "L&R" },  { false, false, true, 1, 0, "L", 0, "L&R" },
        { false, false, true, 2, 0, "R", 1, "L&R" },    { false, true, true, 0, 0, "M+S", 2, "M&S" },
        { false, true, true, 1, 0, "M", 0, "M&S" },     { false, true, true, 2, 0, "S", 1, "M&S" },
        { false, false, false, 0, 0, "L", 0, "L" },     { false, false, false, 2, 1, "R", 1, "R" },
        { false, true, false, 0, 1, "S", 1, "S" },      { false, true, false, 1, 1, "M+S", 2, "S" },
        { false, false, false, 1, 0, "L+R", 2, "L" },
    };
    for (const auto& c : cases)
    {
        const auto v = channelViewFor (c.mono, c.ms, c.linked, c.cycle, c.second);
        EXPECT_STREQ (v.label, c.label) << c.mono << c.ms << c.linked << c.cycle << c.second;
        EXPECT_EQ (v.source, c.source) << c.label;
        EXPECT_STREQ (editLabelFor (c.mono, c.ms, c.linked, c.second), c.edit);
    }

    // Linked: forward 0 -> 1 -> 2 -> 0, a popup-click goes back; unlinked toggles 0 and 1.
    EXPECT_EQ (nextFftCycle (0, true, false), 1);
    EXPECT_EQ (nextFftCycle (2, true, false), 0);
    EXPECT_EQ (nextFftCycle (0, true, true), 2);
    EXPECT_EQ (nextFftCycle (1, true, true), 0);
    EXPECT_EQ (nextFftCycle (0, false, false), 1);
    EXPECT_EQ (nextFftCycle (1, false, true), 0);
    // A cycle of 2 can remain from linked use; unlinked it counts as 0, so the next is 1.
    EXPECT_EQ (nextFftCycle (2, false, false), 1);
}

TEST (EqViewRules, GridAndValueTexts)
{
    EXPECT_EQ (dbGridLabel (6.0f), "+6dB");
    EXPECT_EQ (dbGridLabel (-12.0f), "-12dB");
    EXPECT_EQ (dbGridLabel (1.5f), "+1.5dB");
    EXPECT_EQ (dbGridLabel (-1.5f), "-1.5dB");
    // Zero carries no sign on the grid, whereas gainValueText below writes it as +0.00 dB.
    EXPECT_EQ (dbGridLabel (0.0f), "0dB");

    const std::pair<float, const char*> freqLabels[] {
        { 20.0f, "20" }, { 500.0f, "500" }, { 1000.0f, "1k" }, { 2000.0f, "2k" }, { 20000.0f, "20k" }
    };
    for (auto [hz, text] : freqLabels)
        EXPECT_EQ (freqGridLabel (hz), text);

    EXPECT_EQ (freqValueText (120.4f), "120 Hz");
    EXPECT_EQ (freqValueText (999.4f), "999 Hz");
    EXPECT_EQ (freqValueText (1500.0f), "1.500 kHz");
    EXPECT_EQ (qValueText (0.71f), "0.71");
    EXPECT_EQ (gainValueText (3.0f), "+3.00 dB");
    EXPECT_EQ (gainValueText (0.0f), "+0.00 dB");
    EXPECT_EQ (gainValueText (-1.25f), "-1.25 dB");

    // Editor texts have no unit and no needless decimals, but zeros belonging to a whole number
    // stay, as in 1000.
    EXPECT_EQ (editorText (1000.0), "1000");
    EXPECT_EQ (editorText (0.71), "0.71");
    EXPECT_EQ (editorText (1.25), "1.25");
    EXPECT_EQ (editorText (0.0), "0");
    EXPECT_EQ (editorText (-3.5), "-3.5");
    EXPECT_EQ (editorText (24000.0), "24000");
}

// A bare number is read as Hz unless it lies below the range and its thousandfold falls inside; a
// k suffix in either case settles the unit.
TEST (EqViewRules, TypedFrequencies)
{
    struct Case
    {
        const char* text;
        double lo, hi, out;
    };
    const Case cases[] {
        { "2.5k", 50.0, 2500.0, 2500.0 },
        { "2.5K", 50.0, 2500.0, 2500.0 },
        { " 1.5 kHz ", 600.0, 18000.0, 1500.0 },
        { "1.2", 600.0, 18000.0, 1200.0 }, // below the range start, its thousandfold inside
        { "5", 0.0, 24000.0, 5.0 },        // inside the range: Hz
        { "5", 3000.0, 24000.0, 5000.0 },
        { "100000", 50.0, 2500.0, 100000.0 }, // limited later by the band
        { "30", 50.0, 2500.0, 30.0 },         // its thousandfold is out of range: Hz
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (parseTypedFrequency (c.text, c.lo, c.hi), c.out) << c.text;

    // Words such as nan and inf, and an overflowing 1e999, are rejected like plain nonsense. The
    // check uses isnan because NaN never compares equal, even to itself.
    for (const char* text : { "nan", "NaN", "inf", "-inf", "1e999", "", "   ", "abc", "k" })
        EXPECT_TRUE (std::isnan (parseTypedFrequency (text, 50.0, 2500.0))) << '"' << text << '"';
}
