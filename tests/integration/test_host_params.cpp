// The 60 parameters as a host sees them through VST3: order, IDs, names, defaults, ranges (the
// texts at both ends), step counts, and the text conversions in both directions, including the
// stepped frequency ranges.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using itest::runHost;

namespace
{
struct ParamRow
{
    std::string id;
    std::string name;
    double defaultNorm;
    const char* defaultText; // nullptr: not checked (see hmfQ below)
    const char* textAt0;
    const char* textAt1;
    int steps; // 0: continuous
};

// Normalised defaults of the stepped frequency ranges: 1000 Hz on 50..2500 Hz and 3000 Hz on
// 600..18000 Hz are logarithmic positions.
const double lmfDefault = std::log (1000.0 / 50.0) / std::log (2500.0 / 50.0);
const double hmfDefault = std::log (3000.0 / 600.0) / std::log (18000.0 / 600.0);

// The EQ band rows, written once and checked for both channels.
struct BandRow
{
    const char* id;
    const char* name;
    double defaultNorm;
    const char* defaultText;
    const char* at0;
    const char* at1;
    int steps;
};
const BandRow bandRows[] = {
    { "hpfStep", "HPF Freq", 0.0, "0.00 Hz", "0.00 Hz", "350 Hz", 0 },
    { "lpfStep", "LPF Freq", 1.0, "24000 Hz", "3000 Hz", "24000 Hz", 0 },
    { "lfStep", "LF Freq", 0.5, "200 Hz", "30.0 Hz", "450 Hz", 0 },
    { "lfGain", "LF Gain", 0.5, "0.00 dB", "-22.00 dB", "22.00 dB", 0 },
    { "lmfFreq", "LMF Freq", lmfDefault, "1000 Hz", "50.0 Hz", "2500 Hz", 0 },
    { "lmfQ", "LMF Q", (0.71 - 0.1) / 3.4, "0.71", "0.1", "3.5", 0 },
    { "lmfGain", "LMF Gain", 0.5, "0.00 dB", "-22.00 dB", "22.00 dB", 0 },
    { "hmfFreq", "HMF Freq", hmfDefault, "3000 Hz", "600 Hz", "18000 Hz", 0 },
    // The default Q of 0.7071 sits between two 0.01 steps of its range, and the framework snaps
    // a default onto the range before a host sees it (position and text of 0.71). The check
    // accepts either position and leaves the text out.
    { "hmfQ", "HMF Q", (0.7071 - 0.1) / 3.4, nullptr, "0.1", "3.5", 0 },
    { "hmfGain", "HMF Gain", 0.5, "0.00 dB", "-22.00 dB", "22.00 dB", 0 },
    { "hfStep", "HF Freq", 0.5, "8000 Hz", "1500 Hz", "16000 Hz", 0 },
    { "hfGain", "HF Gain", 0.5, "0.00 dB", "-22.00 dB", "22.00 dB", 0 },
    { "lfShelfBell", "LF Bell", 0.0, "Off", "Off", "On", 2 },
    { "hfShelfBell", "HF Bell", 0.0, "Off", "Off", "On", 2 },
};

std::vector<ParamRow> expectedLayout()
{
    std::vector<ParamRow> rows {
        { "bypass", "Bypass", 0.0, "Off", "Off", "On", 2 },
        { "polarity", "Polarity", 0.0, "Off", "Off", "On", 2 },
        { "mode", "Mode", 0.0, "Standard", "Standard", "Hybrid", 2 },
        { "hybridMode", "Hybrid Model", 0.0, "Hybrid-", "Hybrid-", "Professional", 3 },
        { "presetAB", "Preset A/B", 0.0, "Off", "Off", "On", 2 },
        { "input", "Input", 0.0, "Mic", "Mic", "Line", 2 },
        { "micImpedance", "Impedance Hi", 0.0, "Off", "Off", "On", 2 },
        { "eqVersion", "EQ Version", 0.0, "Pink", "Pink", "Black", 4 },
        { "driveMic", "Drive (Mic)", 0.0, "OFF", "OFF", "100.00 %", 0 },
        { "driveLine", "Drive (Line)", 0.0, "OFF", "OFF", "100.00 %", 0 },
        { "lecfFreq", "LECF", 0.0, "0.00", "0.00", "10.00", 0 },
        { "clipper", "Clipper Mode", 0.5, "Practical", "OFF", "Accurate", 3 },
        { "clipperDrive", "Clipper Drive", 0.5, "0.00 dB", "-36.00 dB", "36.00 dB", 0 },
        { "oversample", "Oversample", 0.0, "x1", "x1", "x4", 3 },
        { "eqOn", "EQ In", 1.0, "On", "Off", "On", 2 },
        { "stereoLink", "Stereo Link", 1.0, "On", "Off", "On", 2 },
    };

    // Channel B: the same entry with "B" after the ID and " (R)" after the name.
    auto addBand = [&] (const BandRow& b, bool channelB)
    {
        rows.push_back ({ std::string (b.id) + (channelB ? "B" : ""), std::string (b.name) + (channelB ? " (R)" : ""),
                          b.defaultNorm, b.defaultText, b.at0, b.at1, b.steps });
    };

    for (int i = 0; i <= 6; ++i)
        addBand (bandRows[i], false);
    rows.push_back ({ "lmfDiv3", "LMF Range Ext", 0.0, "Off", "Off", "On", 2 });
    for (int i = 7; i <= 9; ++i)
        addBand (bandRows[i], false);
    rows.push_back ({ "hmfX3", "HMF Range Ext", 0.0, "Off", "Off", "On", 2 });
    for (int i = 10; i <= 13; ++i)
        addBand (bandRows[i], false);
    rows.push_back ({ "analogExpansion", "Analog Expansion", 0.0, "OFF", "OFF", "100.00 %", 0 });
    rows.push_back ({ "eqOnB", "EQ In (R)", 1.0, "On", "Off", "On", 2 });
    for (const auto& b : bandRows)
        addBand (b, true);

    const std::vector<ParamRow> tail {
        { "inputTrim", "Input Trim", 0.5, "0.00 dB", "-36.00 dB", "36.00 dB", 0 },
        { "outputTrim", "Output Trim", 0.5, "0.00 dB", "-36.00 dB", "36.00 dB", 0 },
        { "unityGain", "Unity Gain", 0.0, "Off", "Off", "On", 2 },
        { "unityToClip", "Unity To Clip", 0.0, "Off", "Off", "On", 2 },
        { "refCal", "Ref Cal", 0.0, "Off", "Off", "On", 2 },
        { "msStereoMode", "M/S Stereo Mode", 1.0, "On", "Off", "On", 2 },
        { "digitalF", "Digital F", 0.0, "Off", "Off", "On", 2 },
        { "digitalQ", "Digital Q", 0.0, "Off", "Off", "On", 2 },
        { "digitalG", "Digital G", 0.0, "Off", "Off", "On", 2 },
        { "v10Mode", "v1.0 Mode", 0.0, "Off", "Off", "On", 2 },
        { "gpuProcessing", "GPU", 0.0, "Off", "Off", "On", 2 },
        { "impMorph", "Impedance Morph", 0.0, "0.00 %", "0.00 %", "100.00 %", 0 },
    };
    rows.insert (rows.end(), tail.begin(), tail.end());
    return rows;
}
} // namespace

TEST (HostParams, SixtyParametersInHostOrder)
{
    const auto run = runHost ("params", { "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.describe();

    const auto params = run.records ("param");
    const auto expected = expectedLayout();
    ASSERT_EQ (expected.size(), 60u);
    ASSERT_EQ (params.size(), expected.size()) << run.describe();

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        const auto& p = params[i];
        SCOPED_TRACE ("#" + std::to_string (i) + " " + e.id + ": " + p.dump());

        EXPECT_EQ (p.value ("index", -1), (int) i);
        EXPECT_EQ (p.value ("vst3Id", ""), std::to_string (itest::vst3IdFor (e.id))) << "string ID differs";
        EXPECT_EQ (p.value ("name", ""), e.name);
        EXPECT_EQ (p.value ("label", "?"), "") << "units belong in the value text, not in a label";
        EXPECT_NEAR (p.value ("default", -1.0), e.defaultNorm, e.defaultText != nullptr ? 2.0e-6 : 1.0e-3);
        if (e.defaultText != nullptr)
            EXPECT_EQ (p.value ("defaultText", ""), e.defaultText);
        EXPECT_EQ (p.value ("textAt0", ""), e.textAt0);
        EXPECT_EQ (p.value ("textAt1", ""), e.textAt1);
        EXPECT_TRUE (p.value ("automatable", false));
        EXPECT_EQ (p.value ("bypass", true), i == 0);
        if (e.steps > 0)
        {
            EXPECT_TRUE (p.value ("discrete", false));
            EXPECT_EQ (p.value ("numSteps", 0), e.steps);
        }
        else
        {
            EXPECT_FALSE (p.value ("discrete", true));
        }
    }

    // Distinct VST3 IDs: two string IDs hashing alike would leave a host unable to address one.
    std::set<std::string> ids;
    for (const auto& p : params)
        ids.insert (p.value ("vst3Id", ""));
    EXPECT_EQ (ids.size(), params.size());

    // Choice texts, every position.
    const std::map<std::string, std::vector<std::string>> choices {
        { "hybridMode", { "Hybrid-", "Hybrid+", "Professional" } },
        { "eqVersion", { "Pink", "Brown", "Orange", "Black" } },
        { "clipper", { "OFF", "Practical", "Accurate" } },
        { "oversample", { "x1", "x2", "x4" } },
    };
    for (const auto& p : params)
        for (const auto& [id, texts] : choices)
            if (p.value ("vst3Id", "") == std::to_string (itest::vst3IdFor (id)))
                EXPECT_EQ (p.value ("valueTexts", std::vector<std::string>()), texts) << id;
}

namespace
{
struct ToTextCase
{
    const char* key;
    double value;
    const char* text;
};
struct FromTextCase
{
    const char* key;
    const char* text;
    double value;
    double tolerance;
};

// Runs all cases through one host process and checks each answer.
void checkConversions (const std::vector<ToTextCase>& toText, const std::vector<FromTextCase>& fromText)
{
    std::vector<std::string> args { "--json" };
    for (auto& c : toText)
    {
        char v[64];
        std::snprintf (v, sizeof (v), "%.9g", c.value);
        args.push_back ("--to-text");
        args.push_back (std::string (c.key) + "=" + v);
    }
    for (auto& c : fromText)
    {
        args.push_back ("--from-text");
        args.push_back (std::string (c.key) + "=" + c.text);
    }

    const auto run = runHost ("convert", args);
    ASSERT_EQ (run.exitCode, 0) << run.describe();

    const auto to = run.records ("toText");
    ASSERT_EQ (to.size(), toText.size()) << run.describe();
    for (size_t i = 0; i < toText.size(); ++i)
    {
        SCOPED_TRACE (std::string (toText[i].key) + " @ " + std::to_string (toText[i].value));
        EXPECT_EQ (to[i].value ("text", "?"), toText[i].text);
    }

    const auto from = run.records ("fromText");
    ASSERT_EQ (from.size(), fromText.size()) << run.describe();
    for (size_t i = 0; i < fromText.size(); ++i)
    {
        SCOPED_TRACE (std::string (fromText[i].key) + " \"" + fromText[i].text + "\"");
        ASSERT_TRUE (from[i].value ("finite", false)) << from[i].dump();
        EXPECT_NEAR (from[i].value ("value", -1.0), fromText[i].value, fromText[i].tolerance);
    }
}

constexpr double tight = 2.0e-6;
} // namespace

TEST (HostParams, TextConversionsBothWays)
{
    checkConversions (
        {
            { "driveMic", 0.0, "OFF" }, // percent rule: OFF exactly at 0
            { "driveMic", 0.0001, "0.01 %" },
            { "driveMic", 1.0, "100.00 %" },
            { "analogExpansion", 0.375, "37.50 %" },
            { "impMorph", 0.0, "0.00 %" },          // float rule: no OFF
            { "lmfQ", (0.71 - 0.1) / 3.4, "0.71" }, // Q form drops trailing zeros
            { "lmfQ", (1.0 - 0.1) / 3.4, "1" },
            { "hmfQB", 1.0, "3.5" },
            { "lfGain", (-3.5 + 22.0) / 44.0, "-3.50 dB" },
            { "lecfFreq", 0.25, "2.50" },  // no unit, nothing appended
            { "hpfStep", 0.0, "0.00 Hz" }, // the Off position has no OFF text
            { "lpfStep", 1.0, "24000 Hz" },
            { "lpfStep", 0.0, "3000 Hz" },
            { "eqVersion", 2.0 / 3.0, "Orange" },
            { "bypass", 1.0, "On" },
        },
        {
            { "driveMic", "off", 0.0, tight }, // "off" in any case, with blanks
            { "driveMic", "  OfF  ", 0.0, tight },
            { "driveLine", "42.5%", 0.425, tight },
            { "lpfStep", "off", 1.0, tight },      // off value 24000: the top
            { "hpfStep", "OFF", 0.0, tight },      // off value 0: the bottom
            { "lfStep", "off", 0.0, tight },       // 0 Hz lies below the range: 30 Hz
            { "lfGain", "no number", 0.5, tight }, // no number gives 0 dB
            { "lfGain", "50", 1.0, tight },        // clamped to 22 dB
            { "outputTrim", "-6", 30.0 / 72.0, tight },
            { "outputTrim", "-6.00 dB", 30.0 / 72.0, tight },
            { "eqVersion", "Brown", 1.0 / 3.0, tight },
            { "clipper", "Accurate", 1.0, tight },
        });
}

TEST (HostParams, NonFiniteAndOutOfRangeTextStaysInRange)
{
    // Whatever is typed, the value a host receives is finite and within 0..1.
    const std::vector<std::string> keys { "lfGain", "driveMic", "hpfStep", "lpfStep", "lmfQ", "inputTrim" };
    const std::vector<std::string> texts { "nan", "NaN dB", "inf", "-inf", "1e39", "-1e39", "1e400", "" };
    std::vector<std::string> args { "--json" };
    for (auto& k : keys)
        for (auto& t : texts)
        {
            args.push_back ("--from-text");
            args.push_back (k + "=" + t);
        }

    const auto run = runHost ("convert", args);
    EXPECT_EQ (run.exitCode, 0) << run.describe();
    const auto from = run.records ("fromText");
    ASSERT_EQ (from.size(), keys.size() * texts.size()) << run.describe();
    for (auto& r : from)
    {
        SCOPED_TRACE (r.dump());
        ASSERT_TRUE (r.value ("finite", false));
        EXPECT_TRUE (r.value ("inRange", false));
    }
}

TEST (HostParams, SteppedFrequencyRanges)
{
    std::vector<ToTextCase> toText {
        { "lfStep", 0.25, "70.7 Hz" }, // log inside the 50..100 Hz segment, snapped
        { "lmfFreq", 0.5, "354 Hz" },    { "hpfStep", 0.000001, "5.00 Hz" }, // the smallest step above Off is 5 Hz
        { "hpfStep", 0.2, "20.0 Hz" },   { "hpfStep", 0.5, "72.5 Hz" },
        { "hpfStep", 1.0, "350 Hz" },                                         // the top is a step, not Off
        { "lpfStep", 0.8, "16000 Hz" },  { "lpfStep", 0.999999, "22000 Hz" }, // just below the top is the last step
        { "lpfStepB", 0.8, "16000 Hz" }, { "hpfStepB", 0.5, "72.5 Hz" },
    };
    // Every entry of the seven-entry tables sits at j/6, for both channels.
    const char* lf[] = { "30.0 Hz", "50.0 Hz", "100 Hz", "200 Hz", "300 Hz", "400 Hz", "450 Hz" };
    const char* hf[] = { "1500 Hz", "2000 Hz", "5000 Hz", "8000 Hz", "10000 Hz", "14000 Hz", "16000 Hz" };
    for (int j = 0; j < 7; ++j)
    {
        toText.push_back ({ "lfStep", j / 6.0, lf[j] });
        toText.push_back ({ "hfStepB", j / 6.0, hf[j] });
    }

    std::vector<FromTextCase> fromText {
        { "lfStep", "200", 0.5, tight },
        { "lfStep", "70.7 Hz", 0.249964, 1.0e-6 },
        { "lfStep", "20", 0.0, tight }, // below the table: its first entry
        { "lfStep", "500", 1.0, tight },
        { "hfStep", "8000", 0.5, tight },
        { "lmfFreq", "1000", 0.765776, 1.0e-6 },
        { "hmfFreq", "3000", 0.473197, 1.0e-6 },
        { "hpfStep", "0", 0.0, 0.0 },
        { "hpfStep", "2", 1.0e-6, 1.0e-7 }, // below the first step but not Off
        { "hpfStep", "5", 1.0e-6, 1.0e-7 },
        { "hpfStep", "20", 0.2, tight },
        { "hpfStep", "400", 1.0, tight },
        { "lpfStep", "2000", 0.0, tight },
        { "lpfStep", "16000", 0.8, tight },
        { "lpfStep", "23000", 0.999999, 1.0e-7 }, // above the last step but not Off
        { "lpfStep", "22000", 0.999999, 1.0e-7 },
        { "lpfStep", "30000", 1.0, 0.0 },
        { "lfStepB", "70.7", 0.249964, 1.0e-6 },
    };
    for (int j = 0; j < 7; ++j)
    {
        fromText.push_back ({ "lfStepB", lf[j], j / 6.0, tight });
        fromText.push_back ({ "hfStep", hf[j], j / 6.0, tight });
    }

    checkConversions (toText, fromText);
}
