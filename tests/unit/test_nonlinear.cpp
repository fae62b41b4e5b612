// The non-linear section through the processor: embedded models, drive, low-end cut,
// oversampling against aliasing, impedance morph, analog expansion, clipper modes and
// robustness against non-finite input.
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "dsp/InputStage.h"
#include "processor/PluginProcessor.h"

#include "ProcessorFixture.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using rindle::AsymTanhClipper;
using rindle::SoftSatLUT;
using rindle::TamselProcessor;
using namespace rindle::test;
namespace ids = rindle::ids;

using Params = ParamList;

// A processor with everything that colours the signal off, then the given settings, prepared.
struct Rig : ProcessorRig
{
    TamselProcessor& p = proc;
    double sr;

    explicit Rig (const Params& params, double sampleRate = 48000.0, int blockSize = 512, bool morph = false)
        : sr (sampleRate)
    {
        set (neutralChain());
        set (params);
        p.impMorphVariable.store (morph);
        prepare (sr, blockSize);
    }

    template <typename Gen>
    std::vector<std::vector<float>> run (int total, Gen gen, int block = 512, int channels = 2)
    {
        return ProcessorRig::run (total, block, gen, channels);
    }

    std::vector<float> sine (double freq, float amp, int total, int channels = 2)
    {
        return run (total, sineGenerator (freq, amp, sr), 512, channels)[0];
    }
};

// Amplitude of the component at freq over [start, start + len): len must hold whole cycles of
// every frequency asked for, so a plain DFT bin is exact.
double toneAmp (const std::vector<float>& x, int start, int len, double freq, double sr)
{
    double re = 0.0, im = 0.0;
    const double w = 2.0 * kPi * freq / sr;
    for (int i = 0; i < len; ++i)
    {
        re += x[(size_t) (start + i)] * std::cos (w * i);
        im += x[(size_t) (start + i)] * std::sin (w * i);
    }
    return 2.0 * std::sqrt (re * re + im * im) / len;
}

double db (double v) { return 20.0 * std::log10 (std::max (v, 1.0e-20)); }

float peakAbs (const std::vector<float>& x, int start)
{
    float m = 0.0f;
    for (size_t i = (size_t) start; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}
} // namespace

//==================================================================================================
// Embedded resources: a broken embedding would silently change the sound (and the default gain).

TEST (NonLinearResources, EveryEmbeddedTableAndTheClipperFitLoad)
{
    rindle::InputStage stage;
    EXPECT_EQ (stage.embeddedLoadFailures(), 0);

    const auto& lut = stage.residualTables();
    for (int path = 0; path < SoftSatLUT::numPaths; ++path)
        for (int ch = 0; ch < SoftSatLUT::numChannels; ++ch)
        {
            SCOPED_TRACE (testing::Message() << "path " << path << " ch " << ch);
            const auto& t = lut.getTable ((SoftSatLUT::Path) path, (SoftSatLUT::Ch) ch);
            ASSERT_TRUE (t.isLoaded());
            ASSERT_EQ (t.x.size(), 4097u);
            EXPECT_DOUBLE_EQ (t.x.front(), -1.0);
            EXPECT_DOUBLE_EQ (t.x.back(), 1.0);
            EXPECT_DOUBLE_EQ (t.residual[2048], 0.0);
            double peak = 0.0;
            for (double r : t.residual)
                peak = std::max (peak, std::abs (r));
            EXPECT_GT (peak, 1.0e-3);
            EXPECT_LT (peak, 0.03);
        }

    // The clipper carries the embedded fit, not its built-in one (exponents 8).
    const auto& c = stage.clipper();
    EXPECT_DOUBLE_EQ (c.getPracticalFit().R, 1.0);
    EXPECT_DOUBLE_EQ (c.getPracticalFit().nPos, 24.0);
    EXPECT_DOUBLE_EQ (c.getPracticalFit().nNeg, 24.0);
    EXPECT_DOUBLE_EQ (c.getAccurateFit().R, 2.5119);
    EXPECT_DOUBLE_EQ (c.getAccurateFit().nPos, 24.0);

    // Every JSON table resource in the module loads on its own, under its own name.
    int tables = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const std::string name = BinaryData::namedResourceList[i];
        int size = 0;
        const char* data = BinaryData::getNamedResource (name.c_str(), size);
        ASSERT_NE (data, nullptr) << name;
        if (name.size() > 9 && name.compare (name.size() - 9, 9, "_lut_json") == 0)
        {
            SoftSatLUT fresh;
            EXPECT_TRUE (
                fresh.loadFromJsonString (std::string (data, (size_t) size), SoftSatLUT::Line, SoftSatLUT::Left))
                << name;
            ++tables;
        }
        else if (name == "clipper_fit_asym_json")
        {
            AsymTanhClipper fresh;
            EXPECT_TRUE (fresh.loadFromJsonString (std::string (data, (size_t) size))) << name;
        }
    }
    EXPECT_EQ (tables, 6);
}

//==================================================================================================
// Drive

// The residual stage adds drive x residual, so every harmonic grows in proportion to the drive:
// a constant harmonic-per-drive ratio over the whole range shows there is no step anywhere.
TEST (NonLinearDrive, HarmonicsGrowInProportionToDriveWithoutSteps)
{
    const double f = 1000.0;
    const int start = 4800, len = 9600; // after the fade-in; whole cycles of 1, 2 and 3 kHz
    double ratio2 = 0.0, ratio3 = 0.0;
    double lastH2 = -1.0;
    for (int drive = 100; drive >= 0; drive -= 5)
    {
        SCOPED_TRACE (drive);
        Rig rig ({ { ids::driveMic, (float) drive } });
        const auto y = rig.sine (f, 0.7f, start + len);
        const double h2 = toneAmp (y, start, len, 2 * f, rig.sr);
        const double h3 = toneAmp (y, start, len, 3 * f, rig.sr);
        EXPECT_NEAR (toneAmp (y, start, len, f, rig.sr), 0.7, 0.02);
        if (drive == 0)
        {
            EXPECT_LT (h2, 1.0e-6);
            EXPECT_LT (h3, 1.0e-6);
            continue;
        }
        if (drive == 100)
        {
            ratio2 = h2 / drive;
            ratio3 = h3 / drive;
            EXPECT_GT (h2 + h3, 1.0e-4); // clearly audible harmonics at full drive
        }
        EXPECT_NEAR (h2 / drive, ratio2, ratio2 * 0.02 + 1.0e-9);
        EXPECT_NEAR (h3 / drive, ratio3, ratio3 * 0.02 + 1.0e-9);
        if (lastH2 >= 0.0)
        {
            EXPECT_LT (h2, lastH2);
        }
        lastH2 = h2;
    }
}

// A drive change glides over 5 ms instead of stepping at the block boundary.
TEST (NonLinearDrive, DriveChangeGlidesOverFiveMilliseconds)
{
    Rig rig ({ { ids::driveMic, 0.0f } }, 48000.0, 256);
    // An alternating +-0.5 signal: the DC blocker passes its alternation unchanged, so the
    // half difference of neighbouring samples is 0.5 plus the drive's odd-order deviation.
    auto alt = [] (int i, int) { return (i & 1) ? -0.5f : 0.5f; };
    rig.run (4096, alt, 256);
    setParam (rig.p, ids::driveMic, 100.0f);
    const auto y = rig.run (1024, alt, 256)[0];

    std::vector<double> dev;
    for (size_t i = 0; i + 1 < y.size(); i += 2)
        dev.push_back (0.5 * (y[i] - y[i + 1]) - 0.5);
    const double full = dev.back();
    ASSERT_GT (std::abs (full), 1.0e-4);
    // First pair: a few per cent of the way; halfway at about 2.5 ms (60 pairs); there at 5 ms.
    EXPECT_LT (std::abs (dev[0]), 0.05 * std::abs (full));
    EXPECT_NEAR (dev[60] / full, 0.5, 0.05);
    EXPECT_NEAR (dev[125] / full, 1.0, 0.01);
}

//==================================================================================================
// Low-end cut

TEST (NonLinearLecf, CornerMappingAndButterworthResponse)
{
    EXPECT_NEAR (rindle::lowEndCutCornerHz (0.0), 20.0, 1e-9);
    EXPECT_NEAR (rindle::lowEndCutCornerHz (5.0), 100.0, 1e-9);
    EXPECT_NEAR (rindle::lowEndCutCornerHz (10.0), 500.0, 1e-9);
    EXPECT_NEAR (rindle::lowEndCutCornerHz (1.0e-3), 20.0, 0.01);
    // The corner never exceeds 0.45 x fs.
    EXPECT_NEAR (rindle::lowEndCutWarpedCorner (10.0, 1000.0), std::tan (kPi * 0.45), 1e-12);

    // At v = 10 and 48 kHz: a 500 Hz second-order Butterworth high-pass.
    const double fs = 48000.0;
    struct Case
    {
        double f;
        double gain;
    };
    for (const auto& c :
         { Case { 500.0, std::sqrt (0.5) }, Case { 125.0, 0.0625 / std::sqrt (1.0 + 0.0625 * 0.0625) },
           Case { 50.0, 0.01 / std::sqrt (1.0 + 1.0e-4) }, Case { 2000.0, 16.0 / std::sqrt (1.0 + 256.0) } })
    {
        rindle::LowEndCutSection s;
        s.setCorner (rindle::lowEndCutWarpedCorner (10.0, fs));
        const int settle = 48000, len = 48000; // whole cycles of each frequency
        std::vector<float> y;
        for (int i = 0; i < settle + len; ++i)
            y.push_back ((float) s.process (std::sin (2.0 * kPi * c.f * i / fs)));
        EXPECT_NEAR (toneAmp (y, settle, len, c.f, fs), c.gain, c.gain * 0.01) << c.f;
    }
}

// The cut only shapes what the models see: a low tone keeps its own level but loses the
// harmonics the drive would add; a high tone's harmonics stay.
TEST (NonLinearLecf, LowEndPassesTheStageClean)
{
    const int start = 9600, len = 48000;
    auto measure = [&] (float lecf, bool mute, double f)
    {
        Rig rig ({ { ids::driveMic, 100.0f }, { ids::lecfFreq, lecf } });
        rig.p.lecfMute.store (mute);
        const auto y = rig.sine (f, 0.8f, start + len);
        return std::vector<double> { toneAmp (y, start, len, f, rig.sr), toneAmp (y, start, len, 2 * f, rig.sr),
                                     toneAmp (y, start, len, 3 * f, rig.sr) };
    };

    const auto lowOff = measure (0.0f, false, 50.0);
    const auto lowOn = measure (10.0f, false, 50.0);
    const auto lowMuted = measure (10.0f, true, 50.0);
    EXPECT_NEAR (lowOn[0], lowOff[0], lowOff[0] * 0.01); // the fundamental passes
    const double off = std::hypot (lowOff[1], lowOff[2]), on = std::hypot (lowOn[1], lowOn[2]);
    std::cout << "[ figures  ] 50 Hz harmonics, cut off " << db (off) << " dB, cut at 500 Hz " << db (on) << " dB\n";
    EXPECT_GT (off, 1.0e-4);
    EXPECT_LT (on, off * 0.03);                             // more than 30 dB less
    EXPECT_NEAR (lowMuted[1], lowOff[1], lowOff[1] * 0.01); // the mute turns the cut off

    const auto highOff = measure (0.0f, false, 4000.0);
    const auto highOn = measure (10.0f, false, 4000.0);
    EXPECT_NEAR (highOn[1], highOff[1], highOff[1] * 0.05);
    EXPECT_NEAR (highOn[2], highOff[2], highOff[2] * 0.05);
}

//==================================================================================================
// Oversampling

// A 15 kHz tone driven hard into the clipper: at 48 kHz its harmonics fold back onto
// multiples of 3 kHz. Oversampling must lower those folded lines clearly.
TEST (NonLinearOversampling, LowersAliasingOfAHighSine)
{
    const double f = 15000.0;
    const int start = 9600, len = 9600;
    double aliasDb[3] {};
    for (int os = 0; os < 3; ++os)
    {
        Rig rig ({ { ids::oversample, (float) os },
                   { ids::driveMic, 100.0f },
                   { ids::clipper, 1.0f },
                   { ids::clipperDrive, 12.0f } });
        ASSERT_EQ (ProcessorInternals::nlOsIndex (rig.p), os);
        const auto y = rig.sine (f, 0.5f, start + len);
        const double fund = toneAmp (y, start, len, f, rig.sr);
        double power = 0.0;
        for (double a : { 3000.0, 6000.0, 9000.0, 12000.0, 18000.0, 21000.0 })
            power += std::pow (toneAmp (y, start, len, a, rig.sr), 2.0);
        aliasDb[os] = db (std::sqrt (power) / fund);
    }
    std::cout << "[ figures  ] folded harmonics of a clipped 15 kHz tone re fundamental: x1 " << aliasDb[0]
              << " dB, x2 " << aliasDb[1] << " dB, x4 " << aliasDb[2] << " dB\n";
    EXPECT_GT (aliasDb[0], -40.0); // the test really clips
    EXPECT_LT (aliasDb[1], aliasDb[0] - 10.0);
    EXPECT_LT (aliasDb[2], aliasDb[0] - 20.0);
}

//==================================================================================================
// Impedance morph and analog expansion

// Everything after the residual stage is linear, so halfway through the morph the output is
// exactly the mean of the two impedances' outputs.
TEST (NonLinearMorph, HalfwayAveragesBothImpedances)
{
    const int total = 4800;
    auto render = [&] (bool morph, float morphPos, float hi)
    {
        Rig rig ({ { ids::driveMic, 100.0f }, { ids::impMorph, morphPos }, { ids::micImpedance, hi } }, 48000.0, 512,
                 morph);
        return rig.sine (700.0, 0.9f, total);
    };
    const auto lo = render (false, 0.0f, 0.0f);
    const auto hi = render (false, 0.0f, 1.0f);
    const auto mid = render (true, 50.0f, 0.0f);
    double diffLoHi = 0.0;
    for (int i = 1200; i < total; ++i)
    {
        diffLoHi = std::max (diffLoHi, (double) std::abs (lo[(size_t) i] - hi[(size_t) i]));
        EXPECT_NEAR (mid[(size_t) i], 0.5f * (lo[(size_t) i] + hi[(size_t) i]), 2.0e-6f) << i;
    }
    EXPECT_GT (diffLoHi, 1.0e-4); // the two impedances really differ

    // At the ends the morph runs one path only.
    const auto atLo = render (true, 0.0f, 1.0f);
    for (int i = 1200; i < total; ++i)
        ASSERT_NEAR (atLo[(size_t) i], lo[(size_t) i], 1.0e-6f);
}

// Without expansion both channels share the mean table; with it each channel moves toward its
// own measured table, so identical inputs come out different.
TEST (NonLinearExpansion, ExpansionSeparatesTheChannels)
{
    auto spread = [] (float expansion, float ms)
    {
        Rig rig ({ { ids::driveMic, 100.0f }, { ids::analogExpansion, expansion }, { ids::msStereoMode, ms } });
        const auto y =
            rig.run (4800, [] (int i, int) { return (float) (0.9 * std::sin (2.0 * kPi * 700.0 * i / 48000.0)); });
        double d = 0.0;
        for (size_t i = 1200; i < y[0].size(); ++i)
            d = std::max (d, (double) std::abs (y[0][i] - y[1][i]));
        return d;
    };
    EXPECT_LT (spread (0.0f, 0.0f), 1.0e-7);
    EXPECT_GT (spread (100.0f, 0.0f), 1.0e-4);
    EXPECT_LT (spread (100.0f, 1.0f), 1.0e-7); // in M/S an identical pair has no side to spread
}

// In M/S an identical pair is all mid, and the mid channel takes the second measured channel's
// table: its output equals the right channel of the same pair processed as left/right.
TEST (NonLinearExpansion, MidChannelUsesTheRightTable)
{
    auto render = [] (float ms)
    {
        Rig rig ({ { ids::driveMic, 100.0f }, { ids::analogExpansion, 100.0f }, { ids::msStereoMode, ms } });
        return rig.run (4800, [] (int i, int) { return (float) (0.9 * std::sin (2.0 * kPi * 700.0 * i / 48000.0)); });
    };
    const auto lr = render (0.0f);
    const auto ms = render (1.0f);
    for (size_t i = 1200; i < lr[1].size(); ++i)
        ASSERT_NEAR (ms[0][i], lr[1][i], 1.0e-6f) << i;
}

// The hybrid settings are served by the neural stage, never by the residual tables.
TEST (NonLinearDrive, HybridSettingsLeaveTheResidualTablesOut)
{
    auto render = [] (float mode)
    {
        Rig rig ({ { ids::driveMic, 100.0f }, { ids::mode, mode } });
        return rig.sine (700.0, 0.9f, 4800);
    };
    const auto standard = render (0.0f);
    const auto hybrid = render (1.0f);
    int differing = 0;
    for (size_t i = 1200; i < standard.size(); ++i)
        differing += hybrid[i] != standard[i] ? 1 : 0;
    EXPECT_GT (differing, 1000);
}

//==================================================================================================
// Clipper

TEST (NonLinearClipper, ModesDriveAndGainReduction)
{
    struct Case
    {
        float mode;
        float driveDb;
        float amp;
        float expectPeak;
        bool reduces;
    };
    AsymTanhClipper ref;
    ASSERT_TRUE (ref.loadFromJsonString (
        std::string (BinaryData::clipper_fit_asym_json, (size_t) BinaryData::clipper_fit_asym_jsonSize)));
    auto through = [&] (AsymTanhClipper::Mode m, float x)
    {
        ref.setMode (m);
        return ref.processSample (x);
    };
    const float g6 = std::pow (10.0f, 6.0f / 20.0f), g12 = std::pow (10.0f, 12.0f / 20.0f);
    const Case cases[] = {
        { 0.0f, 6.0f, 0.8f, 0.8f * g6, false },                                  // off: raised, not clipped
        { 1.0f, 0.0f, 0.5f, through (AsymTanhClipper::Practical, 0.5f), false }, // 0.51465
        { 1.0f, 12.0f, 0.8f, 1.0f, true },                                       // held at the rail
        { 2.0f, 0.0f, 1.0f, through (AsymTanhClipper::Accurate, 1.0f), false },  // unity below the rail
        { 2.0f, 12.0f, 0.8f, through (AsymTanhClipper::Accurate, 0.8f * g12), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " drive " << c.driveDb << " amp " << c.amp);
        Rig rig ({ { ids::clipper, c.mode }, { ids::clipperDrive, c.driveDb } });
        rig.sine (1000.0, c.amp, 4800);
        rig.p.takeClipGainReduction (0);
        // 1 kHz at 48 kHz samples the crest exactly.
        const auto y = rig.sine (1000.0, c.amp, 4800);
        // Within half a per cent: the DC blocker after the section tilts a flattened crest slightly.
        EXPECT_NEAR (peakAbs (y, 0), c.expectPeak, 5.0e-3f * c.expectPeak);
        const float gr = rig.p.takeClipGainReduction (0);
        if (c.reduces)
        {
            EXPECT_GT (gr, 0.15f);
        }
        else
        {
            EXPECT_LT (gr, 0.01f);
        }
    }

    // A chunk that stays below 1e-6 at the clipper reports no gain reduction.
    Rig quiet ({ { ids::clipper, 1.0f } });
    quiet.run (2048, [] (int i, int) { return (i & 1) ? 5.0e-7f : -5.0e-7f; });
    EXPECT_EQ (quiet.p.takeClipGainReduction (0), 0.0f);
    EXPECT_EQ (quiet.p.takeClipGainReduction (1), 0.0f);
}

//==================================================================================================
// Robustness

// NaN, infinities and absurd levels in the input never reach the output, and do not leave any
// filter, oversampler or model state poisoned: clean audio afterwards sounds as before.
TEST (NonLinearSafety, NonFiniteInputNeverPoisonsTheSection)
{
    const Params settings { { ids::driveMic, 100.0f },  { ids::lecfFreq, 5.0f },         { ids::clipper, 1.0f },
                            { ids::oversample, 2.0f },  { ids::analogExpansion, 60.0f }, { ids::msStereoMode, 1.0f },
                            { ids::clipperDrive, 6.0f } };
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -1.0e30f,
                              1.0e20f };

    auto clean = [] (int i, int ch) { return (float) (0.6 * std::sin (2.0 * kPi * 440.0 * i / 48000.0 + ch)); };

    Rig reference (settings);
    reference.run (4800, clean);
    const auto expected = reference.run (9600, clean);

    Rig rig (settings);
    rig.run (2400, clean);
    const auto bad =
        rig.run (2400, [&] (int i, int ch) { return (i % 7 == ch) ? hostile[(i / 7) % 6] : clean (i, ch); });
    for (const auto& ch : bad)
        for (float v : ch)
            ASSERT_TRUE (std::isfinite (v));
    const auto after = rig.run (9600, clean);
    // Once the section has settled again (the DC blocker takes longest), the output matches.
    for (int ch = 0; ch < 2; ++ch)
    {
        const double a = toneAmp (after[(size_t) ch], 4800, 4800, 440.0, 48000.0);
        const double e = toneAmp (expected[(size_t) ch], 4800, 4800, 440.0, 48000.0);
        EXPECT_NEAR (a, e, e * 0.01) << ch;
        for (float v : after[(size_t) ch])
            ASSERT_TRUE (std::isfinite (v));
    }
}
