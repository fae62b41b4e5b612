// Meters, spectrum rings, clip amounts, CPU load and the automatic level measurement, driven
// directly through the metering part with fixed signals; then what the processor does with a
// finished measurement, and metering through the block path.
#include <gtest/gtest.h>

#include "processor/Metering.h"
#include "processor/PluginProcessor.h"

#include "ProcessorFixture.h"

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace juce
{
// Delivers one pending message of the message thread's queue (the test thread is the message
// thread). Defined by the framework's Linux message loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using rindle::Metering;
using rindle::TamselProcessor;
using namespace rindle::test;
namespace ids = rindle::ids;
using Signal = std::vector<float>;

constexpr double pi = kPi;

void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Pink-ish noise (three-pole filtered white noise), scaled to the wanted RMS.
Signal pinkNoise (int n, unsigned seed, double rms)
{
    std::mt19937 gen (seed);
    std::normal_distribution<double> white (0.0, 1.0);
    Signal s ((size_t) n);
    double b0 = 0, b1 = 0, b2 = 0, sum = 0;
    for (int i = 0; i < n; ++i)
    {
        const double w = white (gen);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        const double p = b0 + b1 + b2 + w * 0.1848;
        s[(size_t) i] = (float) p;
        sum += p * p;
    }
    const double scale = rms / std::sqrt (sum / n);
    for (auto& x : s)
        x = (float) (x * scale);
    return s;
}

Signal scaled (const Signal& s, double g)
{
    Signal out (s);
    for (auto& x : out)
        x = (float) (x * g);
    return out;
}

double meanSquare (const Signal& s, size_t from = 0)
{
    double sum = 0;
    for (size_t i = from; i < s.size(); ++i)
        sum += (double) s[i] * s[i];
    return sum / (double) (s.size() - from);
}

double sineCalDb (double ms) { return 10.0 * std::log10 (2.0 * ms); }

// Independent loudness weighting (textbook shelf and high-pass biquads) for cross-checks.
struct RefBiquad
{
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    double run (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

RefBiquad refShelf (double sr)
{
    const double A = std::pow (10.0, 4.0 / 40.0), w = 2 * pi * 1500.0 / sr, c = std::cos (w);
    const double alpha = std::sin (w) / (2 * 0.707107), k = 2 * std::sqrt (A) * alpha;
    const double a0 = (A + 1) - (A - 1) * c + k;
    return { A * ((A + 1) + (A - 1) * c + k) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
             A * ((A + 1) + (A - 1) * c - k) / a0, 2 * ((A - 1) - (A + 1) * c) / a0, ((A + 1) - (A - 1) * c - k) / a0 };
}

RefBiquad refHighPass (double sr)
{
    const double w = 2 * pi * 60.0 / sr, c = std::cos (w), alpha = std::sin (w) / (2 * 0.5), a0 = 1 + alpha;
    return { (1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0 };
}

double refLoudness (const Signal& l, const Signal& r, double sr, size_t n)
{
    RefBiquad s[2] = { refShelf (sr), refShelf (sr) }, h[2] = { refHighPass (sr), refHighPass (sr) };
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double a = h[0].run (s[0].run (l[i])), b = h[1].run (s[1].run (r[i]));
        sum += a * a + b * b;
    }
    return 10.0 * std::log10 (sum / (double) n);
}

// Runs the measurement's two accumulation points over stereo input and output material as the
// block path does, chunk by chunk, with the state read once per chunk. Returns how many chunks
// reported the finish.
int measureInto (Metering& m, const Signal& inL, const Signal& inR, const Signal& outL, const Signal& outR,
                 int chunk = 512, int numCh = 2)
{
    juce::AudioBuffer<float> in (2, chunk), out (2, chunk);
    int finishes = 0;
    for (size_t start = 0; start < inL.size(); start += (size_t) chunk)
    {
        const int n = (int) std::min ((size_t) chunk, inL.size() - start);
        for (int i = 0; i < n; ++i)
        {
            in.setSample (0, i, inL[start + (size_t) i]);
            in.setSample (1, i, inR[start + (size_t) i]);
            out.setSample (0, i, outL[start + (size_t) i]);
            out.setSample (1, i, outR[start + (size_t) i]);
        }
        const int snapshot = m.measureState.load();
        m.accumulateMeasurementInput (in, n, numCh, snapshot);
        if (m.accumulateMeasurementOutput (out, n, numCh, snapshot))
            ++finishes;
    }
    return finishes;
}

// The metering part alone, as the processor owns it (constructed, not yet prepared).
struct MeteringTest : ::testing::Test
{
    std::unique_ptr<Metering> m = std::make_unique<Metering>();

    void feed (Metering::MeterPair& meter, const Signal& l, const Signal& r, int block)
    {
        for (size_t start = 0; start < l.size(); start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, l.size() - start);
            m->updateMeterPair (l.data() + start, r.data() + start, n, meter);
        }
    }

    int measure (const Signal& inL, const Signal& inR, const Signal& outL, const Signal& outR, int chunk = 512,
                 int numCh = 2)
    {
        return measureInto (*m, inL, inR, outL, outR, chunk, numCh);
    }

    void startRMSCal() { m->startMeasurement (Metering::referenceLevel); }
    void startLoudnessMatch() { m->startMeasurement (Metering::loudnessMatch); }

    // The trim a finished measurement asks for (the test fails when it asks for none).
    float finalizeTrim()
    {
        const auto result = m->finalizeMeasurement();
        EXPECT_TRUE (result.has_value());
        return result ? result->trimDb : 0.0f;
    }

    uint32_t run() const { return Metering::MeasureStateCell::runOf (m->measureState.raw()); }
};

// A processor whose measurement is fed directly, for what it does with the results.
struct MeasurementResultTest : ::testing::Test
{
    PrivateAppDataFolder appData;
    std::unique_ptr<TamselProcessor> proc = std::make_unique<TamselProcessor>();

    Metering& metering() { return ProcessorInternals::metering (*proc); }

    void measure (const Signal& inL, const Signal& inR, const Signal& outL, const Signal& outR, int chunk = 512,
                  int numCh = 2)
    {
        measureInto (metering(), inL, inR, outL, outR, chunk, numCh);
    }

    float param (rindle::ParamId id) { return proc->apvts.getRawParameterValue (id)->load(); }
};

//==================================================================================================
// Meters

TEST_F (MeteringTest, ConstructionAndPrepareStartFromTheFloor)
{
    for (auto* meter : { &m->inputMeter, &m->outputMeter })
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (meter->rmsDb[c].load(), -80.0f);
            EXPECT_EQ (meter->peakDb[c].load(), -80.0f);
            EXPECT_EQ (meter->meanSquare[c], 1.0e-10);
            EXPECT_EQ (meter->peakLinear[c], 0.0f);
        }

    // Prepare resets the averages and held peaks but leaves the shown levels.
    const Signal loud = sine (1000, 1.0, 48000, 48000);
    feed (m->inputMeter, loud, loud, 512);
    const float shown = m->inputMeter.rmsDb[0].load();
    m->prepare (96000);
    EXPECT_EQ (m->inputMeter.rmsDb[0].load(), shown);
    EXPECT_EQ (m->inputMeter.meanSquare[0], 1.0e-10);
    EXPECT_EQ (m->inputMeter.peakLinear[0], 0.0f);
    EXPECT_DOUBLE_EQ (m->getMeterCoeff(), 1.0 - std::exp (-10.0 / 96000.0));
    EXPECT_FLOAT_EQ (m->getPeakRelease(), (float) std::pow (10.0, -1.0 / 96000.0));
}

TEST_F (MeteringTest, KnownSignalsReadTheirSineCalibratedLevelAtEveryRate)
{
    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sr);
        const int n = (int) (2.0 * sr);
        const Signal silence ((size_t) n, 0.0f);

        // Full-scale sine on the first channel, silence on the second.
        m->prepare (sr);
        feed (m->inputMeter, sine (997, 1.0, sr, n), silence, 512);
        EXPECT_NEAR (m->inputMeter.rmsDb[0].load(), 0.0, 0.05);
        EXPECT_NEAR (m->inputMeter.peakDb[0].load(), 0.0, 0.01);
        EXPECT_EQ (m->inputMeter.peakDb[1].load(), -80.0f);
        // The silent channel has no floor: it keeps falling while its average decays.
        const float quiet = m->inputMeter.rmsDb[1].load();
        EXPECT_LT (quiet, -150.0f);
        feed (m->inputMeter, silence, silence, 512);
        EXPECT_LT (m->inputMeter.rmsDb[1].load(), quiet - 50.0f);

        // -20 dB sine and pink noise at -23 dB RMS (-20 dB sine-calibrated) on both channels.
        m->prepare (sr);
        const Signal s20 = sine (440, 0.1, sr, n);
        feed (m->outputMeter, s20, s20, 256);
        EXPECT_NEAR (m->outputMeter.rmsDb[0].load(), -20.0, 0.05);
        EXPECT_NEAR (m->outputMeter.rmsDb[1].load(), -20.0, 0.05);

        m->prepare (sr);
        const Signal pink = pinkNoise (n, 7, std::pow (10.0, -23.0103 / 20.0));
        feed (m->outputMeter, pink, scaled (pink, 0.5), 512);
        EXPECT_NEAR (m->outputMeter.rmsDb[0].load(), -20.0, 1.0);
        EXPECT_NEAR (m->outputMeter.rmsDb[1].load(), -26.02, 1.0);
        EXPECT_NEAR (m->outputMeter.rmsDb[0].load() - m->outputMeter.rmsDb[1].load(), 6.02, 0.01);
    }
}

TEST_F (MeteringTest, BallisticsFollowTheTimeConstantAndTheTwentyDbPerSecondFall)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sr);
        m->prepare (sr);
        // After one time constant (100 ms) of a full-scale sine the average is 1 - 1/e of its end value.
        const Signal step = sine (1000, 1.0, sr, (int) std::lround (0.1 * sr));
        feed (m->inputMeter, step, step, 64);
        EXPECT_NEAR (m->inputMeter.rmsDb[0].load(), 10.0 * std::log10 (1.0 - std::exp (-1.0)), 0.05);

        // A single full-scale click falls by 20 dB per second of following blocks.
        m->prepare (sr);
        Signal click ((size_t) 480, 0.0f);
        click[10] = 1.0f;
        feed (m->inputMeter, click, click, 480);
        EXPECT_EQ (m->inputMeter.peakDb[0].load(), 0.0f);
        const Signal oneSecond ((size_t) sr, 0.0f);
        // The float release constant is off by up to 0.1 % of the fall rate (see below), which
        // amounts to a few hundredths of a dB after four seconds.
        for (double expected : { -20.0, -40.0, -60.0, -80.0 })
        {
            feed (m->inputMeter, oneSecond, oneSecond, 480);
            EXPECT_NEAR (m->inputMeter.peakDb[0].load(), expected, 0.1);
        }
    }
}

// 10^(-1/sr) rounded to float is not exactly the release the round numbers assume: at 48 kHz
// it is a little smaller, so the held peak reaches 1e-7 (-140 dB, after which it reads -80)
// about 1.8 ms before 7 s (it reads -80 at 6.999 s); at 96 kHz it is a little larger and the
// crossing comes about 7 ms after 7 s (-80 from 7.008 s). These are the figures the float
// arithmetic gives, checked on a 1 ms grid.
TEST_F (MeteringTest, PeakFallCrossesTheFloorWhereTheFloatReleaseTakesIt)
{
    struct Case
    {
        double sr;
        double firstAtFloor;
    };
    for (const Case c : { Case { 48000.0, 6.999 }, Case { 96000.0, 7.008 } })
    {
        SCOPED_TRACE (c.sr);
        m->prepare (c.sr);
        const int block = (int) (c.sr / 1000.0); // 1 ms
        Signal buf ((size_t) block, 0.0f);
        buf[0] = 1.0f;
        m->updateMeterPair (buf.data(), buf.data(), block, m->inputMeter);
        buf[0] = 0.0f;

        double lastAboveSeconds = 0.0, floorSeconds = 0.0;
        float lastAboveDb = 0.0f;
        // After k further blocks the peak has fallen for k milliseconds.
        for (int ms = 1; ms <= 7100; ++ms)
        {
            m->updateMeterPair (buf.data(), buf.data(), block, m->inputMeter);
            const float db = m->inputMeter.peakDb[0].load();
            if (db == -80.0f && ms > 4500)
            {
                floorSeconds = ms / 1000.0;
                break;
            }
            lastAboveSeconds = ms / 1000.0;
            lastAboveDb = db;
        }
        EXPECT_NEAR (floorSeconds, c.firstAtFloor, 0.0002);
        EXPECT_NEAR (lastAboveSeconds, c.firstAtFloor - 0.001, 0.0002);
        EXPECT_EQ (floorSeconds < 7.0, c.sr == 48000.0);
        EXPECT_NEAR (lastAboveDb, -140.0, 0.05);
        EXPECT_GT (lastAboveDb, -140.0f);
    }
}

// The meter takes its blocks four samples at a time; it must agree with the plain per-sample
// smoothing for every block length, mono and stereo.
TEST_F (MeteringTest, BlockSmoothingAgreesWithThePerSampleRecursion)
{
    std::mt19937 gen (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::uniform_int_distribution<int> len (0, 37);
    for (double sr : { 44100.0, 192000.0 })
    {
        m->prepare (sr);
        const double c = m->getMeterCoeff();
        double ref[2] = { 1.0e-10, 1.0e-10 };
        for (int block = 0; block < 400; ++block)
        {
            const int n = block < 38 ? block : len (gen);
            const bool mono = block % 3 == 0;
            const float gain = block % 50 < 25 ? 1.0f : 1.0e-4f; // loud and quiet stretches
            Signal l ((size_t) n + 1), r ((size_t) n + 1);
            for (int i = 0; i < n; ++i)
                l[(size_t) i] = gain * u (gen), r[(size_t) i] = mono ? l[(size_t) i] : gain * u (gen);
            m->updateMeterPair (l.data(), mono ? l.data() : r.data(), n, m->inputMeter);
            for (int i = 0; i < n; ++i)
            {
                ref[0] += ((double) (l[(size_t) i] * l[(size_t) i]) - ref[0]) * c;
                ref[1] += ((double) (r[(size_t) i] * r[(size_t) i]) - ref[1]) * c;
            }
            ASSERT_NEAR (m->inputMeter.meanSquare[0], ref[0], 1.0e-12 * ref[0]) << "block " << block;
            ASSERT_NEAR (m->inputMeter.meanSquare[1], ref[1], 1.0e-12 * ref[1]) << "block " << block;
        }
    }
}

TEST_F (MeteringTest, NonFiniteSamplesAndEmptyBlocksLeaveTheMeterUsable)
{
    m->prepare (48000);
    const Signal tone = sine (1000, 0.5, 48000, 4800);
    feed (m->inputMeter, tone, tone, 480);
    const float peakBefore = m->inputMeter.peakDb[0].load();

    // An empty block recomputes the levels and keeps the held peak.
    m->updateMeterPair (tone.data(), tone.data(), 0, m->inputMeter);
    EXPECT_EQ (m->inputMeter.peakDb[0].load(), peakBefore);

    Signal bad ((size_t) 480, 0.0f);
    bad[3] = std::numeric_limits<float>::quiet_NaN();
    bad[7] = std::numeric_limits<float>::infinity();
    feed (m->inputMeter, bad, bad, 480);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (m->inputMeter.meanSquare[c], 1.0e-10);
        EXPECT_TRUE (std::isfinite (m->inputMeter.rmsDb[c].load()));
        EXPECT_TRUE (std::isfinite (m->inputMeter.peakDb[c].load()));
        EXPECT_LT (m->inputMeter.peakDb[c].load(), peakBefore + 0.001f);
    }

    // Normal signal reads normally again.
    feed (m->inputMeter, sine (1000, 1.0, 48000, 96000), sine (1000, 1.0, 48000, 96000), 480);
    EXPECT_NEAR (m->inputMeter.rmsDb[1].load(), 0.0, 0.05);
}

//==================================================================================================
// Spectrum rings

TEST_F (MeteringTest, RingsReadTheNewestSamplesOldestFirstAndClampLongRequests)
{
    std::vector<float> dst (8192, 123.0f);
    m->getFFTRingSamples (dst.data(), 8192);
    for (float x : dst)
        ASSERT_EQ (x, 0.0f);

    // 20000 samples 1, 2, 3, ... through chunks of 300: the ring wraps.
    juce::AudioBuffer<float> b (2, 300);
    int value = 0;
    for (int chunk = 0; chunk < 67; ++chunk)
    {
        for (int i = 0; i < 300; ++i)
            b.setSample (0, i, (float) ++value), b.setSample (1, i, 0.0f);
        m->pushFftPre (b, 300, 0);
    }
    ASSERT_EQ (value, 20100);
    EXPECT_EQ (m->preRingWriteIndex(), 20100 & 0x3FFF);

    dst.assign (4096, -1.0f);
    m->getFFTRingSamples (dst.data(), 4096);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (dst[(size_t) i], (float) (20100 - 4096 + 1 + i));

    // More than the ring holds: silence first, then the whole ring with the newest sample last.
    dst.assign (20000, -1.0f);
    m->getFFTRingSamples (dst.data(), 20000);
    for (int i = 0; i < 20000 - 16384; ++i)
        ASSERT_EQ (dst[(size_t) i], 0.0f);
    for (int i = 0; i < 16384; ++i)
        ASSERT_EQ (dst[(size_t) (20000 - 16384 + i)], (float) (20100 - 16384 + 1 + i));

    // Nothing happens for an empty request; the post-EQ ring is separate.
    m->getFFTRingSamples (nullptr, 10);
    m->getFFTRingSamples (dst.data(), -5);
    dst.assign (16, 9.0f);
    m->getFFTPostEQRingSamples (dst.data(), 16);
    for (float x : dst)
        EXPECT_EQ (x, 0.0f);
}

TEST_F (MeteringTest, RingSourceFollowsTheSelectionAndShowsTheLeftRightMeanInMidSide)
{
    const float L = 0.8f, R = 0.2f;
    struct Case
    {
        int select;
        int numCh;
        bool midSide;
        float expectPre;
    };
    const Case cases[] = {
        { 0, 2, false, L },
        { 1, 2, false, R },
        { 2, 2, false, 0.5f * (L + R) },
        { 7, 2, false, L },
        { 1, 1, false, L },
        { 2, 1, false, L },             // mono: channel 0
        { 2, 2, true, 0.5f * (L + R) }, // mid = L/R mean
        { 0, 2, true, 0.5f * (L + R) },
        { 1, 2, true, 0.5f * (L - R) }, // M and S themselves
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "select " << c.select << " ch " << c.numCh << " ms " << c.midSide);
        m->fftSourceSelect.store (c.select);
        juce::AudioBuffer<float> b (c.numCh, 64);
        for (int i = 0; i < 64; ++i)
        {
            b.setSample (0, i, L);
            if (c.numCh > 1)
                b.setSample (1, i, R);
        }
        if (c.midSide)
            for (int i = 0; i < 64; ++i)
            {
                const float l = b.getSample (0, i), r = b.getSample (1, i);
                b.setSample (0, i, (l + r) * 0.5f);
                b.setSample (1, i, (l - r) * 0.5f);
            }

        const int source = m->fftSourceForChunk (c.numCh, c.midSide);
        m->pushFftPre (b, 64, source);
        b.applyGain (2.0f); // stands in for the EQ
        m->pushFftPost (b, 64, source);

        float pre[64], post[64];
        m->getFFTRingSamples (pre, 64);
        m->getFFTPostEQRingSamples (post, 64);
        EXPECT_FLOAT_EQ (pre[0], c.expectPre);
        EXPECT_FLOAT_EQ (pre[63], c.expectPre);
        EXPECT_FLOAT_EQ (post[63], 2.0f * c.expectPre);
    }
}

//==================================================================================================
// Clip amounts and CPU load

TEST_F (MeteringTest, ClipAmountsHoldTheLargestUntilTakenAndCpuLoadSmooths)
{
    m->noteClipGainReduction (0, 0.3f);
    m->noteClipGainReduction (0, 0.2f);
    m->noteClipGainReduction (1, std::numeric_limits<float>::quiet_NaN());
    m->noteClipGainReduction (2, 5.0f);
    EXPECT_FLOAT_EQ (m->takeClipGainReduction (0), 0.3f);
    EXPECT_EQ (m->takeClipGainReduction (0), 0.0f);
    EXPECT_EQ (m->takeClipGainReduction (1), 0.0f);
    m->noteClipGainReduction (0, 0.1f);
    EXPECT_FLOAT_EQ (m->clipGainReduction[0].load(), 0.1f);

    m->cpuLoad.store (0.0f);
    m->updateCpuLoad (0.005, 0.010);
    EXPECT_FLOAT_EQ (m->cpuLoad.load(), 0.05f);
    m->updateCpuLoad (0.005, 0.0);
    EXPECT_FLOAT_EQ (m->cpuLoad.load(), 0.045f);
}

//==================================================================================================
// Level measurement

// What the processor does with a finished "Auto Input": the input trim (or, with reference
// calibration on, the reference offset), then the loudness match starts.
TEST_F (MeasurementResultTest, AutoInputSetsTheTrimThenStartsTheLoudnessMatch)
{
    struct Case
    {
        double sr;
        double levelDb;
        bool refCal;
        float expectTrim;
        bool expectChange;
    };
    const Case cases[] = {
        { 48000.0, -30.0, false, 12.0f, true },
        { 44100.0, -30.0, true, 12.0f, true },  // reference calibration takes the offset instead
        { 96000.0, -68.0, false, 36.0f, true }, // +50 is limited to +36
        { 48000.0, -10.0, false, -8.0f, true },
        { 48000.0, -999.0, false, 0.0f, false }, // silence: nothing changes, no loudness match
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sr << " Hz, " << c.levelDb << " dB, refCal " << c.refCal);
        proc = std::make_unique<TamselProcessor>();
        metering().prepare (c.sr);
        setParam (*proc, ids::refCal, c.refCal ? 1.0f : 0.0f);
        pumpMessages();

        proc->startRMSCal();
        ASSERT_EQ (proc->measureState.load(), 1);
        EXPECT_EQ (proc->measureKind.load(), 1);
        EXPECT_EQ (proc->measureTarget.load(), (int) std::lround (3.0 * c.sr));

        const int n = (int) (3.1 * c.sr);
        const double amp = c.levelDb < -900 ? 0.0 : std::pow (10.0, c.levelDb / 20.0);
        const Signal tone = sine (1000, amp, c.sr, n), quiet = scaled (tone, 0.25);
        EXPECT_EQ (measureInto (metering(), tone, quiet, tone, quiet), 1); // the finish is reported once
        ASSERT_EQ (proc->measureState.load(), 2);
        EXPECT_GE (proc->measureCount.load(), proc->measureTarget.load());

        proc->finalizeMeasurement();
        EXPECT_EQ (proc->measureState.load(), 0);
        pumpMessages();

        const float trim = c.refCal ? proc->refCalInDb.load() : param (ids::inputTrim);
        EXPECT_NEAR (trim, c.expectTrim, 0.011);
        if (c.refCal)
        {
            EXPECT_EQ (param (ids::inputTrim), 0.0f);
        }
        EXPECT_EQ (proc->measureState.load(), c.expectChange ? 1 : 0);
        if (c.expectChange)
        {
            EXPECT_EQ (proc->measureKind.load(), 2);
        }
    }
}

TEST_F (MeteringTest, AutoInputOnNoiseLandsWithinATenthOfADbOfTheReference)
{
    const double sr = 48000;
    const int n = (int) (3.0 * sr);
    for (double rmsDb : { -41.0, -27.3, -12.0 })
    {
        SCOPED_TRACE (rmsDb);
        m = std::make_unique<Metering>();
        m->prepare (sr);
        const Signal left = pinkNoise (n, 11, 0.3 * std::pow (10.0, rmsDb / 20.0));
        const Signal right = pinkNoise (n, 12, std::pow (10.0, rmsDb / 20.0)); // the louder channel
        startRMSCal();
        measure (left, right, left, right);
        const double trim = finalizeTrim();

        const double louder = std::max (meanSquare (left), meanSquare (right));
        EXPECT_NEAR (sineCalDb (louder) + trim, -18.0, 0.1);
    }
}

TEST_F (MeteringTest, LoudnessMatchSetsTheOutputTrimThatRestoresTheInputLoudness)
{
    const double sr = 48000;
    const int n = (int) (3.0 * sr);
    const Signal inL = pinkNoise (n, 21, 0.05), inR = pinkNoise (n, 22, 0.04);

    // A chain that raises the level by 6 dB gives about -6 dB.
    m->prepare (sr);
    startLoudnessMatch();
    measure (inL, inR, scaled (inL, 2.0), scaled (inR, 2.0));
    EXPECT_NEAR (finalizeTrim(), -6.02, 0.02);
    EXPECT_EQ (m->measureState.load(), 0);

    // A tilting chain (bright boost): the trim brings the weighted loudness back within 0.1 dB,
    // checked with an independent weighting filter.
    Signal outL (inL), outR (inR);
    double zl = 0, zr = 0;
    for (size_t i = 0; i < outL.size(); ++i)
    {
        const double hl = inL[i] - zl, hr = inR[i] - zr; // first difference: a strong treble tilt
        zl = inL[i];
        zr = inR[i];
        outL[i] = (float) (0.7 * inL[i] + 2.5 * hl);
        outR[i] = (float) (0.7 * inR[i] + 2.5 * hr);
    }
    startLoudnessMatch();
    measure (inL, inR, outL, outR);
    const double trim = finalizeTrim();
    const double g = std::pow (10.0, trim / 20.0);
    EXPECT_NEAR (refLoudness (scaled (outL, g), scaled (outR, g), sr, (size_t) n),
                 refLoudness (inL, inR, sr, (size_t) n), 0.1);
}

TEST_F (MeteringTest, WeightingMatchesTheShelfAndHighPassAtTheirCorners)
{
    // The weighting's gain relative to the plain level: the 60 Hz high-pass with Q 0.5 gives
    // -6.02 dB at its corner, the +4 dB shelf gives +2 dB at 1500 Hz and close to +4 dB far above.
    struct Case
    {
        double sr, freq, expectDb, tol;
    };
    const Case cases[] = {
        { 48000, 60, -6.02, 0.05 },         { 96000, 60, -6.02, 0.05 },  { 48000, 1500, 2.0 - 0.014, 0.03 },
        { 96000, 1500, 2.0 - 0.014, 0.03 }, { 96000, 16000, 4.0, 0.15 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sr << " Hz rate, " << c.freq << " Hz");
        m = std::make_unique<Metering>();
        m->prepare (c.sr);
        startLoudnessMatch();
        const Signal s = sine (c.freq, 0.5, c.sr, (int) (3.0 * c.sr));
        measure (s, s, s, s);
        ASSERT_EQ (m->measureState.load(), 2);
        const auto& sums = m->getSums();
        const double weighted = sums.inputK[0] / sums.inputSquares[0];
        EXPECT_NEAR (10.0 * std::log10 (weighted), c.expectDb, c.tol);
        EXPECT_DOUBLE_EQ (sums.inputK[1], sums.outputK[1]);
    }
}

TEST_F (MeteringTest, RestartedMeasurementNeverFinishesFromTheEarlierRunsSums)
{
    const double sr = 48000;
    m->prepare (sr);
    const Signal loud = sine (1000, 1.0, sr, (int) (2.99 * sr));
    startRMSCal();
    const uint32_t firstRun = run();
    measure (loud, loud, loud, loud);
    ASSERT_EQ (m->measureState.load(), 1);

    // The audio thread has run the input side of a chunk; the editor cancels and restarts
    // before the output side of that chunk runs.
    juce::AudioBuffer<float> chunk (2, 4800);
    chunk.clear();
    const int snapshot = m->measureState.load();
    m->accumulateMeasurementInput (chunk, 4800, 2, snapshot);
    m->cancelMeasurement();
    startRMSCal();
    EXPECT_EQ (run(), firstRun + 1);
    EXPECT_FALSE (m->accumulateMeasurementOutput (chunk, 4800, 2, snapshot));
    EXPECT_EQ (m->measureState.load(), 1) << "the earlier run's count must not finish the new run";

    // The new run measures its own three seconds only.
    const Signal tone = sine (1000, std::pow (10.0, -30.0 / 20.0), sr, (int) (3.0 * sr));
    measure (tone, tone, tone, tone);
    ASSERT_EQ (m->measureState.load(), 2);
    EXPECT_EQ (m->measureCount.load(), (int) (3.0 * sr));
    EXPECT_NEAR (finalizeTrim(), 12.0f, 0.011);
}

TEST_F (MeteringTest, StartsWhileBusyAreIgnoredAndCancelStopsEverything)
{
    m->prepare (48000);
    startRMSCal();
    const uint32_t r = run();
    startLoudnessMatch();
    EXPECT_EQ (m->measureKind.load(), 1);
    EXPECT_EQ (run(), r);

    // Cancelled: a chunk that still carries the old snapshot accumulates nothing, and a late
    // finalize changes nothing.
    const Signal tone = sine (1000, 0.5, 48000, 48000);
    measure (tone, tone, tone, tone);
    const int counted = m->measureCount.load();
    EXPECT_EQ (counted, 48000);
    m->cancelMeasurement();
    EXPECT_EQ (m->measureState.load(), 0);
    EXPECT_FALSE (m->measureResetPending.load());
    juce::AudioBuffer<float> chunk (2, 512);
    chunk.clear();
    m->accumulateMeasurementInput (chunk, 512, 2, 1);
    EXPECT_FALSE (m->accumulateMeasurementOutput (chunk, 512, 2, 1));
    EXPECT_EQ (m->measureCount.load(), counted);
    EXPECT_FALSE (m->finalizeMeasurement().has_value());
    EXPECT_EQ (m->measureState.load(), 0);

    // Before any prepare the target is three seconds at 48 kHz.
    auto fresh = std::make_unique<Metering>();
    fresh->startMeasurement (Metering::loudnessMatch);
    EXPECT_EQ (fresh->measureTarget.load(), 144000);
}

// Through the processor: the loudness match that the reference level starts must not be
// poisoned by a mono chunk's unused channel or by non-finite samples either.
TEST_F (MeasurementResultTest, MonoChunksAndNonFiniteSamplesMeasureCleanly)
{
    const double sr = 48000;
    metering().prepare (sr);
    Signal tone = sine (1000, std::pow (10.0, -30.0 / 20.0), sr, (int) (3.0 * sr));
    const Signal other = scaled (tone, 4.0); // channel 1 must be ignored on a mono chunk
    tone[1000] = std::numeric_limits<float>::quiet_NaN();
    tone[2000] = std::numeric_limits<float>::infinity();
    proc->startRMSCal();
    measure (tone, other, tone, other, 512, 1);
    proc->finalizeMeasurement();
    pumpMessages();
    EXPECT_NEAR (param (ids::inputTrim), 12.0f, 0.011);

    // The loudness match that followed is not poisoned either.
    ASSERT_EQ (proc->measureState.load(), 1);
    measure (tone, tone, scaled (tone, 0.5), scaled (tone, 0.5));
    proc->finalizeMeasurement();
    pumpMessages();
    EXPECT_NEAR (param (ids::outputTrim), 6.02f, 0.02);
}

TEST_F (MeasurementResultTest, PostedResultDoesNothingAfterTheProcessorIsGone)
{
    metering().prepare (48000);
    proc->startRMSCal();
    const Signal tone = sine (1000, 0.1, 48000, 150000);
    measure (tone, tone, tone, tone);
    proc->finalizeMeasurement();
    proc.reset(); // the posted trim change must not touch freed memory
    pumpMessages();
    SUCCEED();
}

} // namespace

//==================================================================================================
// The audio thread feeds meters, rings, clip amounts and measurement while the message thread
// starts, cancels and finishes measurements and the editor side reads everything. Meant to run
// under ThreadSanitizer as well.
TEST (MeteringThreads, AudioAndMessageThreadsShareMeteringWithoutRaces)
{
    PrivateAppDataFolder appData;
    auto proc = std::make_unique<TamselProcessor>();
    auto& m = ProcessorInternals::metering (*proc); // the audio thread's side
    m.prepare (48000.0);
    proc->fftFeedEnabled.store (true);

    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> b (2, 256);
            float phase = 0.0f;
            while (! stop.load())
            {
                for (int i = 0; i < 256; ++i, phase += 0.07f)
                {
                    b.setSample (0, i, 0.1f * std::sin (phase));
                    b.setSample (1, i, 0.05f * std::sin (1.3f * phase));
                }
                const int snapshot = m.measureState.load();
                m.accumulateMeasurementInput (b, 256, 2, snapshot);
                m.updateMeterPair (b.getReadPointer (0), b.getReadPointer (1), 256, m.inputMeter);
                const int source = m.fftSourceForChunk (2, false);
                m.pushFftPre (b, 256, source);
                m.pushFftPost (b, 256, source);
                m.noteClipGainReduction (0, 0.01f * (float) (snapshot + 1));
                m.accumulateMeasurementOutput (b, 256, 2, snapshot);
                m.updateMeterPair (b.getReadPointer (0), b.getReadPointer (1), 256, m.outputMeter);
            }
        });

    std::vector<float> frame (4096);
    int finished = 0;
    // At least 1.5 s of traffic, and on until one measurement has finished: a run needs 3 s of
    // samples, which a slow machine (or ThreadSanitizer) may not produce within 1.5 s.
    const auto start = juce::Time::getMillisecondCounter();
    auto keepGoing = [&]
    {
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        return elapsed < 1500 || (finished == 0 && elapsed < 60000);
    };
    for (int round = 0; keepGoing(); ++round)
    {
        if (proc->measureState.load() == 0)
        {
            // Short runs so that many of them finish; every few rounds one is cut off again.
            round % 2 == 0 ? proc->startRMSCal() : proc->startLoudnessMatch();
            if (round % 5 == 4)
                proc->cancelMeasurement();
        }
        if (proc->measureState.load() == 2)
        {
            proc->finalizeMeasurement();
            ++finished;
        }
        proc->getFFTRingSamples (frame.data(), 4096);
        proc->getFFTPostEQRingSamples (frame.data(), 4096);
        EXPECT_TRUE (std::isfinite (proc->inputMeter.rmsDb[0].load()));
        EXPECT_LE (proc->takeClipGainReduction (0), 0.03f + 1e-6f);
        pumpMessages();
        juce::Thread::sleep (1);
    }
    stop.store (true);
    audio.join();
    pumpMessages();
    EXPECT_GT (finished, 0);
}

//==================================================================================================
// Through the block path of a prepared processor.

struct MeteringBlockPathTest : MeasurementResultTest
{
    juce::MidiBuffer midi;

    // Plays a stereo signal through processBlock in host blocks; returns the output.
    std::pair<Signal, Signal> play (const Signal& l, const Signal& r, int block = 512)
    {
        Signal outL (l.size()), outR (r.size());
        juce::AudioBuffer<float> b (2, block);
        for (size_t start = 0; start < l.size(); start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, l.size() - start);
            b.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
                b.setSample (0, i, l[start + (size_t) i]), b.setSample (1, i, r[start + (size_t) i]);
            proc->processBlock (b, midi);
            for (int i = 0; i < n; ++i)
                outL[start + (size_t) i] = b.getSample (0, i), outR[start + (size_t) i] = b.getSample (1, i);
        }
        return { outL, outR };
    }

    // What the message thread does when the finished measurement's bit arrives.
    void deliverFinish()
    {
        runDeferredWork (*proc);
        pumpMessages();
    }
};

TEST_F (MeteringBlockPathTest, AutoInputThenAutoOutputLeaveTheChainAsLoudAsItsInput)
{
    const double sr = 48000;
    proc->prepareToPlay (sr, 512);
    const int n = (int) (3.05 * sr);
    const Signal inL = sine (997, std::pow (10.0, -30.0 / 20.0), sr, n), inR = scaled (inL, 0.5);

    proc->startRMSCal();
    play (inL, inR);
    ASSERT_EQ (proc->measureState.load(), 2);
    EXPECT_NE (pendingWorkBits (*proc) & rindle::PendingWork::Measurement, 0u);
    deliverFinish();
    EXPECT_NEAR (param (ids::inputTrim), 12.0f, 0.011);
    ASSERT_EQ (proc->measureState.load(), 1);
    EXPECT_EQ (proc->measureKind.load(), 2);

    play (inL, inR);
    ASSERT_EQ (proc->measureState.load(), 2);
    deliverFinish();
    EXPECT_EQ (proc->measureState.load(), 0);
    EXPECT_NE (param (ids::outputTrim), 0.0f);

    // With both trims in place the output's weighted loudness is the input's.
    const auto out = play (inL, inR);
    const size_t tail = (size_t) sr; // the last second, long after every ramp
    const Signal inTailL (inL.end() - (long) tail, inL.end()), inTailR (inR.end() - (long) tail, inR.end());
    const Signal outTailL (out.first.end() - (long) tail, out.first.end()),
        outTailR (out.second.end() - (long) tail, out.second.end());
    EXPECT_NEAR (refLoudness (outTailL, outTailR, sr, tail), refLoudness (inTailL, inTailR, sr, tail), 0.1);

    // The input meter reads the trimmed input: the louder channel at -18 dB.
    EXPECT_NEAR (proc->inputMeter.rmsDb[0].load(), -18.0, 0.1);
}

TEST_F (MeteringBlockPathTest, BypassCancelsAMeasurementAndLeavingItDoesNotResume)
{
    proc->prepareToPlay (48000, 256);
    const Signal tone = sine (1000, 0.1, 48000, 48000);
    proc->startLoudnessMatch();
    play (tone, tone);
    EXPECT_EQ (proc->measureState.load(), 1);

    // The chain (and so the meters) runs on through the 20 ms crossfade into bypass.
    setParam (*proc, ids::bypass, 1.0f);
    const Signal fade = sine (1000, 0.1, 48000, 1280);
    play (fade, fade);
    EXPECT_EQ (proc->measureState.load(), 0);
    const float meterBefore = proc->outputMeter.rmsDb[0].load();
    play (tone, tone);
    EXPECT_EQ (proc->outputMeter.rmsDb[0].load(), meterBefore); // bypassed blocks leave the meters

    setParam (*proc, ids::bypass, 0.0f);
    play (tone, tone);
    EXPECT_EQ (proc->measureState.load(), 0);
    pumpMessages();
    EXPECT_EQ (param (ids::outputTrim), 0.0f);
}

TEST_F (MeteringBlockPathTest, RingsAreFedOnlyWhileTheSpectrumIsOn)
{
    proc->prepareToPlay (48000, 512);
    const Signal tone = sine (1000, 0.5, 48000, 4096);
    play (tone, tone);
    EXPECT_EQ (metering().preRingWriteIndex(), 0);
    EXPECT_EQ (metering().postRingWriteIndex(), 0);

    proc->fftFeedEnabled.store (true);
    play (tone, tone);
    EXPECT_EQ (metering().preRingWriteIndex(), 4096);
    EXPECT_EQ (metering().postRingWriteIndex(), 4096);
    std::vector<float> frame (2048);
    proc->getFFTRingSamples (frame.data(), 2048);
    float peak = 0.0f;
    for (float x : frame)
        peak = std::max (peak, std::abs (x));
    EXPECT_GT (peak, 0.1f);
}
