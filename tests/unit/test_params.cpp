/*
 * Pins down what a host sees of the plug-in's parameters, and how a value travels between its
 * three forms: normalised position from 0 to 1, plain value and text. Tests on the fixture ask a
 * live processor and go through its parameter objects, so range, formatter and parser are checked
 * together. The StepFreqRange tests need no processor: they call the range factories directly,
 * some in float and double, and check both directions of the mapping as well as the snapping. The
 * text tests rest on that mapping, so a fault in a range can fail both groups.
 */
#include <gtest/gtest.h>

#include "params/ParameterLayout.h"
#include "params/StepFreqRange.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <limits>
#include "ProcessorInternals.h"

using rindle::test::ProcessorInternals;

using rindle::CookbookEQ;

namespace
{
struct ProcessorFixture : ::testing::Test
{
    // googletest builds a new fixture for each test, so no test sees values left by another. The
    // processor is not prepared for playback here: what is checked must hold right after
    // construction.
    rindle::TamselProcessor proc;

    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = proc.apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Goes from plain to normalised first, because JUCE's getText takes the normalised position.
    // The length of 1024 is far above what the texts need.
    juce::String textAt (const char* id, float plain)
    {
        auto& p = param (id);
        return p.getText (p.convertTo0to1 (plain), 1024);
    }

    // The reverse path: getValueForText yields a normalised position, which convertFrom0to1 turns
    // back into a legal plain value. A typed number may therefore come back changed, as 50 dB on
    // lfGain comes back as 22.
    float plainFromText (const char* id, const juce::String& text)
    {
        auto& p = param (id);
        return p.convertFrom0to1 (p.getValueForText (text));
    }
};
} // namespace

TEST_F (ProcessorFixture, HostListsSixtyParametersInLayoutOrder)
{
    // The order matters as much as the names: a parameter inserted before the end shifts the index
    // of those after it.
    const char* expected[] = { "bypass",          "polarity",     "mode",          "hybridMode",
                               "presetAB",        "input",        "micImpedance",  "eqVersion",
                               "driveMic",        "driveLine",    "lecfFreq",      "clipper",
                               "clipperDrive",    "oversample",   "eqOn",          "stereoLink",
                               "hpfStep",         "lpfStep",      "lfStep",        "lfGain",
                               "lmfFreq",         "lmfQ",         "lmfGain",       "lmfDiv3",
                               "hmfFreq",         "hmfQ",         "hmfGain",       "hmfX3",
                               "hfStep",          "hfGain",       "lfShelfBell",   "hfShelfBell",
                               "analogExpansion", "eqOnB",        "hpfStepB",      "lpfStepB",
                               "lfStepB",         "lfGainB",      "lmfFreqB",      "lmfQB",
                               "lmfGainB",        "hmfFreqB",     "hmfQB",         "hmfGainB",
                               "hfStepB",         "hfGainB",      "lfShelfBellB",  "hfShelfBellB",
                               "inputTrim",       "outputTrim",   "unityGain",     "unityToClip",
                               "refCal",          "msStereoMode", "digitalF",      "digitalQ",
                               "digitalG",        "v10Mode",      "gpuProcessing", "impMorph" };

    const auto& params = proc.getParameters();
    ASSERT_EQ (params.size(), 60);
    int switches = 0, choices = 0, floats = 0;
    for (int i = 0; i < 60; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (expected[i])) << "index " << i;
        EXPECT_TRUE (p->isAutomatable());
        // The texts already carry their unit, as in "100.00 %", so a label would make a host that
        // appends it show the unit twice.
        EXPECT_TRUE (p->getLabel().isEmpty());
        // JUCE's meta flag tells the host that moving this parameter may move others. Exactly
        // these two may carry it.
        EXPECT_EQ (p->isMetaParameter(), p->getParameterID() == "inputTrim" || p->getParameterID() == "unityToClip");
        switches += dynamic_cast<rindle::SwitchParameter*> (p) != nullptr;
        choices += dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr;
        floats += dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr;
    }
    // The three counts add up to 60, the whole list, so changing a parameter's type shows up here
    // even when its ID and index stay the same.
    EXPECT_EQ (switches, 22);
    EXPECT_EQ (choices, 6);
    EXPECT_EQ (floats, 32);

    EXPECT_EQ (param ("hfShelfBellB").getName (100), "HF Bell (R)");
    EXPECT_EQ (param ("lmfQB").getName (100), "LMF Q (R)");
    EXPECT_EQ (param ("eqOnB").getName (100), "EQ In (R)");
    // Compares addresses: the host's bypass must be the same object as the listed parameter, not a
    // second one that could hold another value.
    EXPECT_EQ (proc.getBypassParameter(), &param ("bypass"));
}

TEST_F (ProcessorFixture, DefaultsAndNormalisedDefaults)
{
    struct Case
    {
        const char* id;
        float plain;
    };
    const Case cases[] = {
        { "clipper", 1.0f },     { "eqOn", 1.0f },       { "stereoLink", 1.0f }, { "msStereoMode", 1.0f },
        { "lpfStep", 24000.0f }, { "hpfStep", 0.0f },    { "lfStep", 200.0f },   { "lmfFreq", 1000.0f },
        { "lmfQ", 0.71f },       { "hmfFreq", 3000.0f }, { "hfStep", 8000.0f },  { "eqOnB", 1.0f },
        { "mode", 0.0f },        { "driveMic", 0.0f },
    };
    // The raw value in the tree is the plain one, not the 0 to 1 position: lpfStep reads 24000,
    // its off value, and not 1.
    for (const auto& c : cases)
        EXPECT_NEAR (proc.apvts.getRawParameterValue (c.id)->load(), c.plain, 1e-4f) << c.id;

    // Both defaults are the middle entry of a seven-step table: index 3 of 0 to 6 gives 3 / 6 =
    // 0.5, which is 200 Hz for lfStep and 8000 Hz for hfStep.
    EXPECT_FLOAT_EQ (param ("lfStep").getDefaultValue(), 0.5f);
    EXPECT_FLOAT_EQ (param ("hfStep").getDefaultValue(), 0.5f);
}

TEST_F (ProcessorFixture, ValueToTextRules)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // Only an exact zero drive reads OFF, as 0.01 already shows a number, and impMorph shows 0.00
    // % at zero. Stepped frequencies show two decimals at 5, one at 72.5 and none from 3000.
    const Case cases[] = {
        { "driveMic", 0.0f, "OFF" },
        { "driveMic", 0.01f, "0.01 %" },
        { "driveMic", 100.0f, "100.00 %" },
        { "analogExpansion", 37.5f, "37.50 %" },
        { "impMorph", 0.0f, "0.00 %" },
        { "lmfQ", 0.71f, "0.71" },
        { "lmfQ", 1.0f, "1" },
        { "hmfQB", 3.5f, "3.5" },
        { "lmfQ", 2.5f, "2.5" },
        { "hpfStep", 0.0f, "0.00 Hz" },
        { "hpfStep", 5.0f, "5.00 Hz" },
        { "hpfStep", 72.5f, "72.5 Hz" },
        { "lpfStep", 24000.0f, "24000 Hz" },
        { "lpfStep", 3000.0f, "3000 Hz" },
        { "lmfFreq", 1000.0f, "1000 Hz" },
        { "lfGain", -3.5f, "-3.50 dB" },
        { "lecfFreq", 2.5f, "2.50" },
        { "clipperDrive", 12.0f, "12.00 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textAt (c.id, c.plain), juce::String (c.text)) << c.id << " at " << c.plain;

    // The Q form trims trailing zeros of a 4-decimal text. (A Q parameter itself snaps to the
    // range's 0.01 grid, so the tree holds hmfQ's 0.7071 default as 0.71.)
    EXPECT_EQ (rindle::formatParamValue (0.7071f, {}, true), "0.7071");
    // The four-decimal text "2.0000" loses its zeros and then the bare decimal point too.
    EXPECT_EQ (rindle::formatParamValue (2.0f, {}, true), "2");
    EXPECT_FLOAT_EQ (param ("hmfQ").getNormalisableRange().convertFrom0to1 (param ("hmfQ").getDefaultValue()), 0.71f);

    // Texts are never shortened, whatever length the caller allows.
    auto& drive = param ("driveMic");
    EXPECT_EQ (drive.getText (1.0f, 2), "100.00 %");
}

TEST_F (ProcessorFixture, TextToValueRules)
{
    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    // "off" depends on the parameter: the low-pass goes to its top, the high-pass to its bottom,
    // and lfStep, whose table starts at 30 Hz, to that start. Numbers are pulled to what the range
    // allows: "2" becomes the lowest high-pass step of 5 Hz rather than off, and "23000" the
    // highest low-pass step of 22000.
    const Case cases[] = {
        { "driveMic", "off", 0.0f },
        { "driveMic", "  OfF ", 0.0f },
        { "driveMic", "42.5%", 42.5f },
        { "lpfStep", "off", 24000.0f },
        { "hpfStep", "OFF", 0.0f },
        { "lfStep", "off", 30.0f },
        { "hpfStep", "2", 5.0f },
        { "lpfStep", "23000", 22000.0f },
        { "lfGain", "loud", 0.0f },
        { "lfGain", "50", 22.0f },
        { "lfGain", "-3.5 dB", -3.5f },
        { "clipperDrive", " 6", 6.0f },
        // Text that names no finite number must never reach the audio as NaN or infinity.
        { "lfGain", "nan", 0.0f },
        { "lfGain", "inf", 0.0f },
        { "driveMic", "-inf", 0.0f },
        { "lfGain", "1e999", 0.0f },
    };
    for (const auto& c : cases)
    {
        const float v = plainFromText (c.id, c.text);
        EXPECT_TRUE (std::isfinite (v)) << c.id << " '" << c.text << "'";
        EXPECT_NEAR (v, c.plain, 1e-3f) << c.id << " '" << c.text << "'";
    }
    // The two filters are off at opposite ends of the normalised range, so "off" cannot be parsed
    // to one fixed position.
    EXPECT_FLOAT_EQ (param ("lpfStep").getValueForText ("off"), 1.0f);
    EXPECT_FLOAT_EQ (param ("hpfStep").getValueForText ("off"), 0.0f);
}

TEST_F (ProcessorFixture, SanitisedValuesAreFiniteAndInRange)
{
    auto& gain = param ("lfGain");
    // Infinity is replaced like NaN and not clamped: it gives 0 dB, whereas the finite 99 below is
    // limited to the top of 22.
    EXPECT_FLOAT_EQ (rindle::sanitisedParamValue (gain, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_FLOAT_EQ (rindle::sanitisedParamValue (gain, std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_FLOAT_EQ (rindle::sanitisedParamValue (gain, 99.0f), 22.0f);
    // The fallback is not zero everywhere: for the low-pass it is 24000, which is also its default
    // and leaves the filter off.
    EXPECT_FLOAT_EQ (rindle::sanitisedParamValue (param ("lpfStep"), std::nanf ("")), 24000.0f);
}

//==================================================================================================
// Stepped frequency ranges, in both precisions.

TEST (StepFreqRange, TablePositionsAndInterpolation)
{
    const auto lf = rindle::makeStepFreqRange (CookbookEQ::LF_PANEL_HZ, 7);
    const auto lfD = rindle::makeStepFreqRange<double> (CookbookEQ::LF_PANEL_HZ, 7);

    struct FromCase
    {
        float a;
        float hz;
    };
    // Entries sit at equal distances of 1/6. Position 0.25 is 1.5 steps in, halfway from 50 to 100
    // Hz on a logarithmic scale: sqrt (50 * 100) = 70.71, snapped to 70.7. A linear scale would
    // give 75.
    const FromCase from[] = {
        { 0.0f, 30.0f }, { 1.0f / 6.0f, 50.0f }, { 0.5f, 200.0f }, { 1.0f, 450.0f }, { 0.25f, 70.7f }
    };
    for (const auto& c : from)
    {
        EXPECT_NEAR (lf.snapToLegalValue (lf.convertFrom0to1 (c.a)), c.hz, 1e-3f) << c.a;
        EXPECT_NEAR (lfD.snapToLegalValue (lfD.convertFrom0to1 (c.a)), c.hz, 1e-3) << c.a;
    }
    // Without snapping the raw 70.71 comes through, so convertFrom0to1 alone does not return a
    // legal value.
    EXPECT_NEAR (lf.convertFrom0to1 (0.25f), 70.71f, 0.005f);

    EXPECT_EQ (lf.convertTo0to1 (200.0f), 0.5f);
    // Starting from the snapped 70.7 gives slightly less than 0.25: (1 + log2 (70.7 / 50)) / 6 =
    // 0.249964.
    EXPECT_NEAR (lf.convertTo0to1 (70.7f), 0.249964f, 1e-6f);
    // Input beyond either end of the table is clamped, so the position stays within 0 to 1.
    EXPECT_EQ (lf.convertTo0to1 (20.0f), 0.0f);
    EXPECT_EQ (lf.convertTo0to1 (500.0f), 1.0f);

    const auto hf = rindle::makeStepFreqRange (CookbookEQ::HF_PANEL_HZ, 7);
    EXPECT_EQ (hf.convertTo0to1 (8000.0f), 0.5f);
    const auto lmf = rindle::makeStepFreqRange (CookbookEQ::LMF_HZ, 2);
    // With two entries the whole range is one logarithmic sweep. The figures fit ends of 50 and
    // 2500 Hz: ln (20) / ln (50) = 0.765776, and the midpoint sqrt (50 * 2500) = 353.55 snaps to
    // 354.
    EXPECT_NEAR (lmf.convertTo0to1 (1000.0f), 0.765776f, 1e-6f);
    EXPECT_EQ (lmf.snapToLegalValue (lmf.convertFrom0to1 (0.5f)), 354.0f);
    const auto hmf = rindle::makeStepFreqRange (CookbookEQ::HMF_HZ, 2);
    EXPECT_NEAR (hmf.convertTo0to1 (3000.0f), 0.473197f, 1e-6f);

    for (const float* table :
         { CookbookEQ::LF_PANEL_HZ, CookbookEQ::HF_PANEL_HZ, CookbookEQ::LMF_BASE_HZ, CookbookEQ::HMF_BASE_HZ })
    {
        const auto r = rindle::makeStepFreqRange (table, 7);
        const auto rD = rindle::makeStepFreqRange<double> (table, 7);
        for (int j = 0; j < 7; ++j)
        {
            EXPECT_NEAR (r.convertTo0to1 (table[j]), (float) j / 6.0f, 1e-6f);
            // Exact equality holds because the snap removes the rounding error of the logarithmic
            // trip there and back. A table entry that is off the snap grid would fail here.
            EXPECT_EQ (r.snapToLegalValue (r.convertFrom0to1 (r.convertTo0to1 (table[j]))), table[j]);
            EXPECT_EQ (rD.snapToLegalValue (rD.convertFrom0to1 (rD.convertTo0to1 (table[j]))), (double) table[j]);
        }
    }
}

TEST (StepFreqRange, HighPassOffAtBottom)
{
    // The arguments are range start, range end, the steps, the off value and whether off lies at
    // the top. Off is not part of the step list.
    const auto hp =
        rindle::makeOffStepFreqRange (0.0f, 350.0f, { 5.0f, 20.0f, 50.0f, 105.0f, 200.0f, 350.0f }, 0.0f, false);
    const auto hpD = rindle::makeOffStepFreqRange (0.0, 350.0, { 5.0, 20.0, 50.0, 105.0, 200.0, 350.0 }, 0.0, false);

    struct FromCase
    {
        float a;
        float hz;
    };
    // Position 0 is kept for off, and the smallest position above it already means the 5 Hz step.
    // The six steps lie 0.2 apart, so 0.5 falls midway between 50 and 105: sqrt (50 * 105) =
    // 72.46, snapped to 72.5.
    const FromCase from[] = { { 0.0f, 0.0f }, { 0.000001f, 5.0f }, { 0.2f, 20.0f }, { 0.5f, 72.5f }, { 1.0f, 350.0f } };
    for (const auto& c : from)
    {
        EXPECT_NEAR (hp.snapToLegalValue (hp.convertFrom0to1 (c.a)), c.hz, 1e-4f) << c.a;
        EXPECT_NEAR (hpD.snapToLegalValue (hpD.convertFrom0to1 (c.a)), c.hz, 1e-9) << c.a;
    }

    EXPECT_EQ (hp.convertTo0to1 (0.0f), 0.0f);
    // A value between off and the lowest step counts as that step, so 2 Hz lands on the same
    // position as 5 Hz and does not switch the filter off.
    EXPECT_EQ (hp.convertTo0to1 (2.0f), 0.000001f);
    EXPECT_EQ (hp.convertTo0to1 (5.0f), 0.000001f);
    EXPECT_EQ (hpD.convertTo0to1 (5.0), 0.000001);
    EXPECT_NEAR (hp.convertTo0to1 (20.0f), 0.2f, 1e-6f);
    EXPECT_EQ (hp.convertTo0to1 (350.0f), 1.0f);
    EXPECT_EQ (hp.convertTo0to1 (400.0f), 1.0f);
}

TEST (StepFreqRange, LowPassOffAtTop)
{
    const auto lp = rindle::makeOffStepFreqRange (
        3000.0f, 24000.0f, { 3000.0f, 5600.0f, 8200.0f, 12000.0f, 16000.0f, 22000.0f }, 24000.0f, true);

    EXPECT_EQ (lp.snapToLegalValue (lp.convertFrom0to1 (0.0f)), 3000.0f);
    EXPECT_EQ (lp.snapToLegalValue (lp.convertFrom0to1 (0.8f)), 16000.0f);
    // The mirror image of the high-pass: the highest step sits just below 1, and only 1 itself is
    // off.
    EXPECT_EQ (lp.snapToLegalValue (lp.convertFrom0to1 (0.999999f)), 22000.0f);
    EXPECT_EQ (lp.convertFrom0to1 (1.0f), 24000.0f);

    EXPECT_EQ (lp.convertTo0to1 (2000.0f), 0.0f);
    EXPECT_EQ (lp.convertTo0to1 (3000.0f), 0.0f);
    EXPECT_NEAR (lp.convertTo0to1 (16000.0f), 0.8f, 1e-6f);
    EXPECT_EQ (lp.convertTo0to1 (22000.0f), 0.999999f);
    // 23000 lies between the top step and the off value and stays on the step. Only from 24000
    // upwards does the position become 1.
    EXPECT_EQ (lp.convertTo0to1 (23000.0f), 0.999999f);
    EXPECT_EQ (lp.convertTo0to1 (24000.0f), 1.0f);
    EXPECT_EQ (lp.convertTo0to1 (30000.0f), 1.0f);
}

TEST (StepFreqRange, SnapResolution)
{
    struct Case
    {
        float in, out;
    };
    // The grid grows with the value: tenths at 72.46, whole hertz at 123.4. Snapping only rounds
    // and does not clamp, since 5.004 becomes 5 although this table starts at 30.
    const Case cases[] = { { 5.004f, 5.0f },  { 9.996f, 10.0f },  { 10.04f, 10.0f },
                           { 72.46f, 72.5f }, { 123.4f, 123.0f }, { 123.5f, 124.0f } };
    const auto r = rindle::makeStepFreqRange (CookbookEQ::LF_PANEL_HZ, 7);
    const auto rD = rindle::makeStepFreqRange<double> (CookbookEQ::LF_PANEL_HZ, 7);
    for (const auto& c : cases)
    {
        EXPECT_NEAR (r.snapToLegalValue (c.in), c.out, 1e-5f) << c.in;
        EXPECT_NEAR (rD.snapToLegalValue ((double) c.in), (double) c.out, 1e-5) << c.in;
    }
}

TEST_F (ProcessorFixture, ListensToEveryParameterButThoseReadWhereUsed)
{
    int listened = 0;
    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr)
            listened += ProcessorInternals::isListenedParam (ranged->paramID) ? 1 : 0;
    // Of the 60 parameters four have no listener. A new parameter changes this count unless it is
    // left out of listening too.
    EXPECT_EQ (listened, 56);

    for (auto id : rindle::ids::readWhereUsed)
    {
        // The ID must exist, or a misspelt one could pass the next check simply because nothing
        // listens to it.
        EXPECT_NE (proc.apvts.getParameter (id), nullptr) << id.text;
        EXPECT_FALSE (ProcessorInternals::isListenedParam (id)) << id.text;
    }
}
