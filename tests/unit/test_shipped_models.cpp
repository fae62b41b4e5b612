// The shipped neural models (resources/models, built by tools/model_builder) and the input-stage
// reference with memory that they are fitted to.
//
// Every model is loaded from the embedded text through the engine the processor uses for it and
// checked for what a user relies on: silence stays silence, low levels pass at unity, full scale
// and DC neither blow up nor produce NaN, the harmonics of a -6 dBFS tone sit where the
// reference puts them, and the output stays within the documented error of the reference
// (resources/models/REPORT.md gives each model's measured figures).
#include <gtest/gtest.h>

#include "SkipUnderTsan.h"

#include "BinaryData.h"
#include "dsp/InputStageReference.h"
#include "dsp/WaveNetEngine.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using rindle::InputStageReference;
using rindle::SoftSatLUT;
using rindle::WaveNetEngine;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fs = 48000.0;

enum class Kind
{
    Small,
    SmallV10,
    Big,
    Lstm
};

// The documented error of the shipped models (resources/models/REPORT.md): the error energy on
// unseen material stays below this share of the reference's own departure from the input, and
// the harmonics of a -6 dBFS tone sit within these distances of the reference's. The bounds say
// what the shipped recipes reach, not what the architectures could.
constexpr double kResidualEsrBound = 0.6;
constexpr double kHarmonicAboveDb = 11.0;
constexpr double kHarmonicBelowDb = 15.0;

// The line path's small models are held to more: a lower error on the same material and unity
// within a finer margin at -40 dBFS.
constexpr double kSmallResidualEsrBound = 0.25;
constexpr double kSmallGainDb = 0.05;

// Every model is fitted on steady sines with the harmonic term (REPORT.md gives the recipe), so
// none adds a harmonic the stage does not make: harmonics H2..H7 of 100 Hz and 1 kHz at 0, -6
// and -20 dBFS stay within kAddedHarmonicDb above the reference's wherever those are above
// -80 dBc, and below -80 dBc plus that wherever the reference's are below -90 dBc (before that
// term, models added H3 to H5 up to 34 dB above the stage's). The models listed here keep every
// harmonic within kHeldHarmonicDb either way; the others miss some by falling short (most often
// H5 of 100 Hz at full scale, where the stage makes about -73 dBc).
constexpr double kAddedHarmonicDb = 9.0;
constexpr double kHeldHarmonicDb = 5.5;
const char* const kHarmonicsHeld[] = {
    "wavenet_mic_lo_small_l_json",   "wavenet_mic_lo_small_r_json",     "wavenet_mic_hi_small_r_json",
    "wavenet_line_small_r_json",     "wavenet_mic_lo_small_v10_l_json", "wavenet_line_small_v10_l_json",
    "wavenet_line_small_v10_r_json", "wavenet_mic_lo_big_l_json",       "wavenet_mic_lo_big_r_json",
    "wavenet_line_big_r_json",       "lstm_mic_lo_h48_r_json",          "lstm_line_h48_l_json",
    "lstm_line_h48_r_json",
};

struct Shipped
{
    const char* data;
    int size;
    Kind kind;
    SoftSatLUT::Path path;
    SoftSatLUT::Ch ch;
    const char* name;
};

#define RINDLE_MODEL(id, kind, path, ch)                                                                               \
 {                                                                                                                     \
  BinaryData::id, BinaryData::id##Size, kind, path, ch, #id                                                            \
 }
const Shipped shipped[] = {
    RINDLE_MODEL (wavenet_mic_lo_small_l_json, Kind::Small, SoftSatLUT::MicLo, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_mic_lo_small_r_json, Kind::Small, SoftSatLUT::MicLo, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_mic_hi_small_l_json, Kind::Small, SoftSatLUT::MicHi, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_mic_hi_small_r_json, Kind::Small, SoftSatLUT::MicHi, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_line_small_l_json, Kind::Small, SoftSatLUT::Line, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_line_small_r_json, Kind::Small, SoftSatLUT::Line, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_mic_lo_small_v10_l_json, Kind::SmallV10, SoftSatLUT::MicLo, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_mic_lo_small_v10_r_json, Kind::SmallV10, SoftSatLUT::MicLo, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_mic_hi_small_v10_l_json, Kind::SmallV10, SoftSatLUT::MicHi, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_mic_hi_small_v10_r_json, Kind::SmallV10, SoftSatLUT::MicHi, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_line_small_v10_l_json, Kind::SmallV10, SoftSatLUT::Line, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_line_small_v10_r_json, Kind::SmallV10, SoftSatLUT::Line, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_mic_lo_big_l_json, Kind::Big, SoftSatLUT::MicLo, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_mic_lo_big_r_json, Kind::Big, SoftSatLUT::MicLo, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_mic_hi_big_l_json, Kind::Big, SoftSatLUT::MicHi, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_mic_hi_big_r_json, Kind::Big, SoftSatLUT::MicHi, SoftSatLUT::Right),
    RINDLE_MODEL (wavenet_line_big_l_json, Kind::Big, SoftSatLUT::Line, SoftSatLUT::Left),
    RINDLE_MODEL (wavenet_line_big_r_json, Kind::Big, SoftSatLUT::Line, SoftSatLUT::Right),
    RINDLE_MODEL (lstm_mic_lo_h48_l_json, Kind::Lstm, SoftSatLUT::MicLo, SoftSatLUT::Left),
    RINDLE_MODEL (lstm_mic_lo_h48_r_json, Kind::Lstm, SoftSatLUT::MicLo, SoftSatLUT::Right),
    RINDLE_MODEL (lstm_mic_hi_h48_l_json, Kind::Lstm, SoftSatLUT::MicHi, SoftSatLUT::Left),
    RINDLE_MODEL (lstm_mic_hi_h48_r_json, Kind::Lstm, SoftSatLUT::MicHi, SoftSatLUT::Right),
    RINDLE_MODEL (lstm_line_h48_l_json, Kind::Lstm, SoftSatLUT::Line, SoftSatLUT::Left),
    RINDLE_MODEL (lstm_line_h48_r_json, Kind::Lstm, SoftSatLUT::Line, SoftSatLUT::Right),
};
#undef RINDLE_MODEL

bool lineSmall (const Shipped& s) { return s.kind == Kind::Small && s.path == SoftSatLUT::Line; }

bool harmonicsHeld (const Shipped& s)
{
    for (const char* n : kHarmonicsHeld)
        if (std::string (n) == s.name)
            return true;
    return false;
}

std::unique_ptr<WaveNetEngine> loadShipped (const Shipped& s)
{
    const auto size = s.kind == Kind::Lstm ? WaveNetEngine::LstmH48
                                           : (s.kind == Kind::Big ? WaveNetEngine::Big : WaveNetEngine::Small);
    auto e = WaveNetEngine::create (size, WaveNetEngine::Cpu);
    if (! e->loadFromJsonString (std::string (s.data, static_cast<size_t> (s.size))))
        return nullptr;
    e->prepare (fs, 256, 1);
    e->setDilationScale (1);
    e->setFilmSmoothingRate (fs);
    e->reset();
    return e;
}

std::vector<float> run (WaveNetEngine& e, const std::vector<float>& x)
{
    e.reset();
    std::vector<float> y (x.size(), 0.0f);
    for (size_t i = 0; i < x.size(); i += 256)
        e.processChannel (x.data() + i, y.data() + i, static_cast<int> (std::min<size_t> (256, x.size() - i)));
    return y;
}

InputStageReference::Dynamic::Options referenceOptions (Kind k)
{
    InputStageReference::Dynamic::Options o;
    o.biasShift = k != Kind::SmallV10; // the first-generation models were fitted without bias shift
    return o;
}

std::vector<float> runReference (SoftSatLUT::Path p, SoftSatLUT::Ch c, const std::vector<float>& x,
                                 InputStageReference::Dynamic::Options o = {})
{
    const auto ref = InputStageReference::forPath (p, c);
    InputStageReference::Dynamic d (ref, fs, o);
    std::vector<float> y (x.size());
    d.process (x.data(), y.data(), static_cast<int> (x.size()));
    return y;
}

std::vector<float> sine (double f, double a, int n)
{
    std::vector<float> s (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t> (i)] = static_cast<float> (a * std::sin (2.0 * pi * f * i / fs));
    return s;
}

// Amplitude at frequency f over the second half of y (a whole number of periods for the
// frequencies used here).
double amplitude (const std::vector<float>& y, double f)
{
    const size_t n = y.size() / 2;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double ph = 2.0 * pi * f * static_cast<double> (i) / fs;
        re += y[n + i] * std::cos (ph);
        im += y[n + i] * std::sin (ph);
    }
    return 2.0 * std::hypot (re, im) / static_cast<double> (n);
}

double harmonicDb (const std::vector<float>& y, double f, int k)
{
    return 20.0 * std::log10 (amplitude (y, f * k) / amplitude (y, f) + 1e-30);
}

// A second of music-like material the builder never used: a bass line with harmonics, a chord,
// a noise burst and a loud low note, with a quiet gap.
std::vector<float> programme()
{
    const int n = static_cast<int> (fs);
    std::vector<float> x (static_cast<size_t> (n), 0.0f);
    uint32_t seed = 12345u;
    auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double> (seed >> 8) / 8388608.0 - 1.0;
    };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        double v = 0.0;
        const double bassF = t < 0.5 ? 55.0 : 73.4;
        const double env = std::exp (-std::fmod (t, 0.25) * 6.0);
        for (int k = 1; k <= 4; ++k)
            v += 0.35 * env * std::sin (2.0 * pi * bassF * k * t) / k;
        for (double f : { 261.6, 329.6, 392.0 })
            v += 0.08 * std::sin (2.0 * pi * f * t) * (1.0 - std::exp (-t * 30.0));
        if (t > 0.6 && t < 0.75)
            v += 0.3 * noise() * std::exp (-(t - 0.6) * 20.0);
        if (t > 0.8 && t < 0.82)
            v = 0.0;
        if (t >= 0.82)
            v += 0.5 * std::sin (2.0 * pi * 41.2 * t);
        x[static_cast<size_t> (i)] = static_cast<float> (std::max (-1.0, std::min (1.0, v)));
    }
    return x;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The reference with memory

TEST (InputStageDynamic, QuasiStaticLimitIsTheTableCurveAndSilenceStaysSilent)
{
    for (int p = 0; p < SoftSatLUT::numPaths; ++p)
        for (int c = 0; c < SoftSatLUT::numChannels; ++c)
        {
            const auto ref =
                InputStageReference::forPath (static_cast<SoftSatLUT::Path> (p), static_cast<SoftSatLUT::Ch> (c));
            InputStageReference::Dynamic q (ref, fs, InputStageReference::Dynamic::quasiStatic());
            for (double x : { -1.0, -0.5, -0.01, 0.0, 0.3, 0.99 })
                EXPECT_DOUBLE_EQ (q.process (x), ref.staticTransfer (x));

            InputStageReference::Dynamic d (ref, fs);
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (d.process (0.0), 0.0);
            // Not-a-number in, finite out, and the state survives.
            EXPECT_TRUE (std::isfinite (d.process (std::nan (""))));
            EXPECT_EQ (d.process (0.0), 0.0);
        }
}

TEST (InputStageDynamic, CoreSaturatesAtLowFrequenciesAndTheTransformerBlocksDc)
{
    // Third harmonic (the core's) of a -6 dBFS tone falls as the frequency rises.
    const int n = 48000;
    double prev = 0.0;
    bool first = true;
    for (double f : { 25.0, 50.0, 100.0, 1000.0 })
    {
        const auto y = runReference (SoftSatLUT::MicLo, SoftSatLUT::Left, sine (f, 0.5, n));
        const double h3 = harmonicDb (y, f, 3);
        if (! first)
        {
            EXPECT_LT (h3, prev - 4.0) << f << " Hz";
        }
        prev = h3;
        first = false;
    }
    // DC: the output returns to zero (the core's low-frequency corner is a few hertz).
    const auto y = runReference (SoftSatLUT::Line, SoftSatLUT::Left, std::vector<float> (96000, 0.5f));
    EXPECT_LT (std::abs (y.back()), 1e-3);
    EXPECT_GT (y.front(), 0.45f);
}

TEST (InputStageDynamic, BiasShiftsWithLevelAndRecovers)
{
    // A quiet tone after a loud burst. Its second harmonic is compared with that of the same
    // stage with the bias held at rest: the moving bias lowers it most right after the burst
    // and less once the bias has recovered (the transformer's own settling cancels out).
    std::vector<float> x = sine (200.0, 1.0, 24000);
    const auto quiet = sine (200.0, 0.3, 48000);
    x.insert (x.end(), quiet.begin(), quiet.end());
    const auto moving = runReference (SoftSatLUT::MicLo, SoftSatLUT::Left, x);
    const auto rest = runReference (SoftSatLUT::MicLo, SoftSatLUT::Left, x, referenceOptions (Kind::SmallV10));
    auto h2 = [] (const std::vector<float>& y, size_t start)
    {
        std::vector<float> seg (y.begin() + static_cast<long> (start),
                                y.begin() + static_cast<long> (start + 2 * 1200));
        return harmonicDb (seg, 200.0, 2);
    };
    const double shiftJustAfter = h2 (moving, 24000) - h2 (rest, 24000);
    const double shiftLater = h2 (moving, 24000 + 40000) - h2 (rest, 24000 + 40000);
    EXPECT_LT (shiftJustAfter, -1.0);
    EXPECT_LT (shiftJustAfter, shiftLater - 1.0);
}

TEST (InputStageDynamic, InputPathsAndChannelsDiffer)
{
    const auto x = sine (10000.0, 0.1, 9600);
    const double lo = amplitude (runReference (SoftSatLUT::MicLo, SoftSatLUT::Left, x), 10000.0);
    const double hi = amplitude (runReference (SoftSatLUT::MicHi, SoftSatLUT::Left, x), 10000.0);
    const double line = amplitude (runReference (SoftSatLUT::Line, SoftSatLUT::Left, x), 10000.0);
    // The coil's loss on the low-impedance input, next to nothing on the others.
    EXPECT_LT (20.0 * std::log10 (lo / 0.1), -0.15);
    EXPECT_GT (20.0 * std::log10 (hi / 0.1), -0.05);
    EXPECT_NEAR (20.0 * std::log10 (line / 0.1), 0.0, 0.01);

    const auto s = sine (100.0, 0.5, 48000);
    const double l = harmonicDb (runReference (SoftSatLUT::MicLo, SoftSatLUT::Left, s), 100.0, 2);
    const double r = harmonicDb (runReference (SoftSatLUT::MicLo, SoftSatLUT::Right, s), 100.0, 2);
    EXPECT_GT (std::abs (l - r), 0.1);
    EXPECT_LT (std::abs (l - r), 3.0);
}

// ---------------------------------------------------------------------------------------------
// The shipped models

TEST (ShippedModels, LoadWithTheirGeometry)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    for (const auto& s : shipped)
    {
        SCOPED_TRACE (s.name);
        ASSERT_NE (loadShipped (s), nullptr);
        const auto j = nlohmann::json::parse (std::string (s.data, static_cast<size_t> (s.size)));
        const auto& m = j.at ("__metadata__");
        EXPECT_EQ (m.at ("norm_factor").get<float>(), 0.7943f);
        EXPECT_EQ (m.at ("output_gain").get<double>(), 1.0);
        if (s.kind == Kind::Lstm)
        {
            EXPECT_EQ (m.at ("model_type"), "LSTM");
            EXPECT_EQ (m.at ("hidden_size"), 48);
            EXPECT_EQ (m.at ("sample_rate"), 48000);
        }
        else
        {
            const bool big = s.kind == Kind::Big;
            EXPECT_EQ (m.at ("model_type"), "WaveNetFiLM");
            EXPECT_EQ (m.at ("channels"), big ? 16 : 8);
            EXPECT_EQ (m.at ("use_skip"), big);
            std::vector<int> dil;
            for (int d = 2; d <= (big ? 4096 : 1024); d *= 2)
                dil.push_back (d);
            EXPECT_EQ (m.at ("dilations").get<std::vector<int>>(), dil);
        }
    }
}

TEST (ShippedModels, SilenceUnityAndRobustness)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    for (const auto& s : shipped)
    {
        SCOPED_TRACE (s.name);
        auto e = loadShipped (s);
        ASSERT_NE (e, nullptr);

        // Silence in, silence out.
        const auto z = run (*e, std::vector<float> (4096, 0.0f));
        for (float v : z)
            ASSERT_LT (std::abs (v), 1e-5f);

        // Unity at low level (-40 dBFS), at 100 Hz and 1 kHz.
        for (double f : { 100.0, 1000.0 })
        {
            const double g = amplitude (run (*e, sine (f, 0.01, 9600)), f) / 0.01;
            EXPECT_NEAR (20.0 * std::log10 (g), 0.0, 0.1) << f << " Hz";
        }

        // Full scale, beyond it, and DC: finite and bounded.
        std::vector<std::vector<float>> hard;
        hard.push_back (sine (30.0, 1.0, 24000));
        hard.push_back (std::vector<float> (24000, 1.0f));
        hard.push_back (std::vector<float> (24000, -1.0f));
        std::vector<float> sq (24000);
        for (size_t i = 0; i < sq.size(); ++i)
            sq[i] = (i / 37) % 2 ? 1.5f : -1.5f;
        hard.push_back (sq);
        for (const auto& x : hard)
        {
            const auto y = run (*e, x);
            float peak = 0.0f;
            for (float v : y)
            {
                ASSERT_TRUE (std::isfinite (v));
                peak = std::max (peak, std::abs (v));
            }
            EXPECT_LT (peak, 3.0f);
        }
    }
}

TEST (ShippedModels, HarmonicsAndErrorFollowTheReference)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    const auto prog = programme();
    for (const auto& s : shipped)
    {
        SCOPED_TRACE (s.name);
        auto e = loadShipped (s);
        ASSERT_NE (e, nullptr);
        const auto opt = referenceOptions (s.kind);

        // Harmonics of a -6 dBFS tone at 100 Hz (where the transformer colours most).
        const auto x = sine (100.0, 0.5, 48000);
        const auto y = run (*e, x);
        const auto r = runReference (s.path, s.ch, x, opt);
        for (int k = 2; k <= 3; ++k)
        {
            const double hm = harmonicDb (y, 100.0, k), hr = harmonicDb (r, 100.0, k);
            EXPECT_LT (hm, hr + kHarmonicAboveDb) << "H" << k;
            EXPECT_LT (hm, -40.0) << "H" << k;
            // A harmonic the reference puts below -65 dBc is inaudible; the model need not
            // reproduce it, only not exceed it by more than the bound above.
            if (hr > -65.0)
            {
                EXPECT_GT (hm, hr - kHarmonicBelowDb) << "H" << k;
            }
        }

        // Error on unseen material, relative to the reference's own departure from the input.
        const auto ym = run (*e, prog);
        const auto yr = runReference (s.path, s.ch, prog, opt);
        double e2 = 0, r2 = 0;
        for (size_t i = 0; i < prog.size(); ++i)
        {
            e2 += (static_cast<double> (ym[i]) - yr[i]) * (static_cast<double> (ym[i]) - yr[i]);
            r2 += (static_cast<double> (yr[i]) - prog[i]) * (static_cast<double> (yr[i]) - prog[i]);
        }
        EXPECT_LT (e2 / r2, lineSmall (s) ? kSmallResidualEsrBound : kResidualEsrBound);
    }
}

TEST (ShippedModels, LineSmallModelsKeepUnityClosely)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    for (const auto& s : shipped)
    {
        if (! lineSmall (s))
            continue;
        SCOPED_TRACE (s.name);
        auto e = loadShipped (s);
        ASSERT_NE (e, nullptr);
        for (double f : { 100.0, 1000.0 })
        {
            const double g = amplitude (run (*e, sine (f, 0.01, 9600)), f) / 0.01;
            EXPECT_NEAR (20.0 * std::log10 (g), 0.0, kSmallGainDb) << f << " Hz";
        }
    }
}

TEST (ShippedModels, ModelsKeepTheReferencesHarmonics)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    for (const auto& s : shipped)
    {
        SCOPED_TRACE (s.name);
        const bool held = harmonicsHeld (s);
        const double above = held ? kHeldHarmonicDb : kAddedHarmonicDb;
        auto e = loadShipped (s);
        ASSERT_NE (e, nullptr);
        const auto opt = referenceOptions (s.kind);
        for (double f : { 100.0, 1000.0 })
            for (double db : { 0.0, -6.0, -20.0 })
            {
                const auto x = sine (f, std::pow (10.0, db / 20.0), 48000);
                const auto y = run (*e, x);
                const auto r = runReference (s.path, s.ch, x, opt);
                for (int k = 2; k <= 7; ++k)
                {
                    const double hm = harmonicDb (y, f, k), hr = harmonicDb (r, f, k);
                    if (hr > -80.0)
                    {
                        EXPECT_LT (hm, hr + above) << "H" << k << " of " << f << " Hz at " << db << " dBFS";
                        if (held)
                        {
                            EXPECT_GT (hm, hr - kHeldHarmonicDb)
                                << "H" << k << " of " << f << " Hz at " << db << " dBFS";
                        }
                    }
                    else if (hr < -90.0)
                    {
                        EXPECT_LT (hm, -80.0 + (held ? 0.0 : kAddedHarmonicDb))
                            << "H" << k << " of " << f << " Hz at " << db << " dBFS";
                    }
                }
            }
    }
}

// "Hybrid+" is the bigger model with the longer memory (8191 samples against 2047): it sees
// whole periods of the lowest notes and so follows the transformer core's low-frequency
// saturation, where the small model only sees part of a period. At 20 Hz and -6 dBFS the big
// models of the microphone paths stay closer to the reference than the small ones (error 0.117
// against 0.131 on mic_lo, 0.027 against 0.053 on mic_hi). On the line path, where the
// transformer leaks more than the big model's memory reaches, they do not.
TEST (ShippedModels, BigModelsFollowLowFrequencySaturationBetter)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    const auto x = sine (20.0, 0.5, 96000);
    auto pathError = [&] (Kind kind, SoftSatLUT::Path path)
    {
        double e2 = 0.0, r2 = 0.0;
        for (const auto& s : shipped)
        {
            if (s.kind != kind || s.path != path)
                continue;
            auto e = loadShipped (s);
            const auto y = run (*e, x);
            const auto r = runReference (s.path, s.ch, x);
            for (size_t i = 48000; i < x.size(); ++i) // the second second, settled
            {
                e2 += (static_cast<double> (y[i]) - r[i]) * (static_cast<double> (y[i]) - r[i]);
                r2 += (static_cast<double> (r[i]) - x[i]) * (static_cast<double> (r[i]) - x[i]);
            }
        }
        return e2 / r2;
    };
    for (auto path : { SoftSatLUT::MicLo, SoftSatLUT::MicHi })
    {
        SCOPED_TRACE (static_cast<int> (path));
        EXPECT_LT (pathError (Kind::Big, path), 0.95 * pathError (Kind::Small, path));
    }
}
