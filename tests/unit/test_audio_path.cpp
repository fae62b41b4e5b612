// The processor's block path: preparation per rate family, latency, fades, bypass, gains,
// polarity, mid/side, DC blocking and robustness against hostile host calls.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include "ProcessorFixture.h"

#include <cmath>
#include <limits>
#include <random>

namespace
{
using rindle::TamselProcessor;
using namespace rindle::test;
namespace ids = rindle::ids;

// An alternating +v/-v signal: the DC blocker passes it unchanged, so gains and fades read
// directly as the magnitude of each output sample.
auto alternating (float v)
{
    return [v] (int i, int) { return (i & 1) ? -v : v; };
}

std::vector<float> magnitudes (std::vector<float> v)
{
    for (auto& x : v)
        x = std::abs (x);
    return v;
}

juce::AudioBuffer<float> constantBlock (int channels, int n, float value)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, n);
    return b;
}

// Runs `total` samples of a generator through the processor in blocks of `block`, returning channel 0.
template <typename Gen>
std::vector<float> runChannel0 (TamselProcessor& p, int total, int block, Gen gen, int channels = 2)
{
    return runBlocks (p, total, block, gen, channels)[0];
}

struct AudioPath : ProcessorTest
{
    // Turns off everything that colours the signal, so the chain should be an identity.
    void neutral() { set (neutralChain()); }
};
} // namespace

TEST_F (AudioPath, RateFamiliesAndLatency)
{
    struct Case
    {
        double sr;
        bool resample;
        int multiple;
        int latency;
        double engineRate;
    };
    const Case cases[] = {
        { 44100.0, true, 1, 32, 48000.0 }, { 44100.5, true, 1, 32, 48000.544 }, { 44101.0, false, 1, 0, 44101.0 },
        { 88200.0, true, 2, 32, 96000.0 }, { 176400.0, true, 4, 32, 192000.0 }, { 48000.0, false, 1, 0, 48000.0 },
        { 96000.0, false, 2, 0, 96000.0 }, { 192000.0, false, 4, 0, 192000.0 }, { 32000.0, false, 1, 0, 32000.0 },
        { 22050.0, false, 1, 0, 22050.0 },
    };
    for (const auto& c : cases)
    {
        ProcessorRig pRig;
        auto& p = pRig.proc;
        p.prepareToPlay (c.sr, 512);
        EXPECT_EQ (ProcessorInternals::isResampling (p), c.resample) << c.sr;
        EXPECT_EQ (ProcessorInternals::rateMultiple (p), c.multiple) << c.sr;
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.sr;
        EXPECT_NEAR (ProcessorInternals::engineBaseRate (p), c.engineRate, 0.01) << c.sr;
    }

    ProcessorRig pRig;

    auto& p = pRig.proc;
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (ProcessorInternals::resampledBlockSize (p), 559);
    EXPECT_EQ (ProcessorInternals::enginePrepBlock (p), 2236);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST_F (AudioPath, OversamplingFactorIsLimitedByRateMultiple)
{
    struct Case
    {
        double sr;
        int choice;
        int osIndex;
        int total;
    };
    // Rates beyond the table count by the multiple of 44.1 kHz they reach (352.8 and 384 kHz: 8),
    // so oversampling never takes the non-linear section beyond 8 times the family base.
    const Case cases[] = { { 192000.0, 2, 1, 8 }, { 96000.0, 1, 1, 4 },  { 44100.0, 0, 0, 1 },  { 48000.0, 2, 2, 4 },
                           { 176400.0, 1, 1, 8 }, { 352800.0, 2, 0, 8 }, { 384000.0, 2, 0, 8 }, { 384000.0, 1, 0, 8 },
                           { 100000.0, 2, 2, 8 }, { 64000.0, 2, 2, 4 },  { 768000.0, 2, 0, 16 } };
    for (const auto& c : cases)
    {
        ProcessorRig pRig;
        auto& p = pRig.proc;
        setParam (p, ids::oversample, (float) c.choice);
        p.prepareToPlay (c.sr, 256);
        EXPECT_EQ (ProcessorInternals::nlOsIndex (p), c.osIndex) << c.sr << " x" << c.choice;
        EXPECT_EQ (ProcessorInternals::nlTotalMultiple (p), c.total) << c.sr << " x" << c.choice;
    }
}

TEST_F (AudioPath, BlockBeforePrepareAndHostileSizesAreSafe)
{
    // Before prepareToPlay the audio passes unchanged.
    auto b = constantBlock (2, 64, 0.25f);
    juce::MidiBuffer midi;
    proc.processBlock (b, midi);
    EXPECT_FLOAT_EQ (b.getSample (0, 10), 0.25f);

    // Bad rates keep a usable preparation; tiny block sizes are raised to one sample.
    proc.prepareToPlay (std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_EQ (proc.hostSampleRate.load(), 48000.0);
    EXPECT_EQ (ProcessorInternals::hostBlockSize (proc), 1);
    proc.prepareToPlay (-44100.0, -5);
    EXPECT_EQ (proc.hostSampleRate.load(), 48000.0);

    auto big = constantBlock (2, 300, 0.5f);
    proc.processBlock (big, midi);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (std::isfinite (big.getSample (0, i)));
}

TEST_F (AudioPath, FadeInAfterPrepareIsTwentyMilliseconds)
{
    neutral();
    prepare (48000.0, 256);
    const auto out = magnitudes (runChannel0 (proc, 4800, 256, alternating (1.0f)));
    // Linear 20 ms ramp: 960 samples from 0 to 1.
    EXPECT_NEAR (out[0], 0.0f, 1e-6f);
    EXPECT_NEAR (out[480], 0.5f, 0.01f);
    EXPECT_NEAR (out[959], 1.0f, 0.01f);
    EXPECT_NEAR (out[2000], 1.0f, 1e-4f);
}

TEST_F (AudioPath, NeutralChainIsIdentityAt48kAndDelayedBy32At44k)
{
    for (double sr : { 48000.0, 44100.0 })
    {
        ProcessorRig pRig;
        auto& p = pRig.proc;
        for (const auto& [id, value] : neutralChain())
            setParam (p, id, value);
        p.prepareToPlay (sr, 512);

        // A sine after the fade-in, with random block sizes up to the prepared size.
        std::mt19937 rng (7);
        std::vector<float> out;
        const int total = 20000;
        auto sig = [sr] (int i)
        { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / sr); };
        juce::MidiBuffer midi;
        for (int pos = 0; pos < total;)
        {
            const int n = std::min ((int) std::uniform_int_distribution<int> (1, 512) (rng), total - pos);
            juce::AudioBuffer<float> b (2, n);
            for (int i = 0; i < n; ++i)
                b.setSample (0, i, sig (pos + i)), b.setSample (1, i, sig (pos + i));
            p.processBlock (b, midi);
            for (int i = 0; i < n; ++i)
                out.push_back (b.getSample (0, i));
            pos += n;
        }

        const int latency = p.getLatencySamples();
        EXPECT_EQ (latency, sr == 44100.0 ? 32 : 0);
        // DC blocker (a 2 Hz pole) and resampler ripple leave a small difference only.
        double maxErr = 0.0;
        for (int i = 8000; i < total; ++i)
            maxErr = std::max (maxErr, (double) std::abs (out[(size_t) i] - sig (i - latency)));
        EXPECT_LT (maxErr, sr == 44100.0 ? 0.01 : 0.005) << sr;
    }
}

TEST_F (AudioPath, BypassIsSampleExactAndLatencyAligned)
{
    for (double sr : { 48000.0, 44100.0 })
    {
        ProcessorRig pRig;
        auto& p = pRig.proc;
        p.prepareToPlay (sr, 128);
        setParam (p, ids::bypass, 1.0f);
        auto sig = [] (int i, int) { return (float) ((i * 37) % 101) / 101.0f - 0.5f; };
        const auto out = runChannel0 (p, 1024, 128, sig);
        const int lat = p.getLatencySamples();
        for (int i = lat; i < 1024; ++i)
            ASSERT_EQ (out[(size_t) i], sig (i - lat, 0)) << sr << " at " << i;
        EXPECT_EQ (p.cpuLoad.load(), 0.0f);
    }
}

TEST_F (AudioPath, BypassCrossfadesBothWaysOverTwentyMilliseconds)
{
    // The processed signal is the input at -6 dB, so every output sample shows the mix.
    neutral();
    setParam (proc, ids::outputTrim, -6.0f);
    prepare (48000.0, 480);
    runChannel0 (proc, 4800, 480, alternating (0.5f));
    const float wet = 0.5f * std::pow (10.0f, -6.0f / 20.0f);

    // One host block longer than the prepared size: bypass takes over inside it.
    setParam (proc, ids::bypass, 1.0f);
    auto out = magnitudes (runChannel0 (proc, 1920, 1920, alternating (0.5f)));
    EXPECT_NEAR (out[0], wet, 0.01f);
    EXPECT_NEAR (out[480], 0.5f * (wet + 0.5f), 0.01f);
    EXPECT_EQ (out[1500], 0.5f);

    // Leaving bypass never cuts to silence: the dry signal crossfades into the processed one.
    setParam (proc, ids::bypass, 0.0f);
    out = magnitudes (runChannel0 (proc, 1920, 480, alternating (0.5f)));
    EXPECT_NEAR (out[0], 0.5f, 0.01f);
    EXPECT_NEAR (out[480], 0.5f * (wet + 0.5f), 0.02f);
    EXPECT_NEAR (out[1500], wet, 0.01f);
}

TEST_F (AudioPath, HostResetFadesInInsteadOfOut)
{
    neutral();
    prepare (48000.0, 480);
    runChannel0 (proc, 4800, 480, alternating (0.5f));
    proc.reset();
    const auto out = magnitudes (runChannel0 (proc, 960, 480, alternating (0.5f)));
    EXPECT_NEAR (out[0], 0.0f, 1e-6f);
    EXPECT_GT (out[900], 0.45f);
}

TEST_F (AudioPath, SwitchRequestMidFadeInFadesOutFromCurrentGain)
{
    neutral();
    prepare (48000.0, 480);
    runChannel0 (proc, 480, 480, alternating (1.0f)); // half of the fade-in
    proc.switchPending.store (true);
    const auto out = magnitudes (runChannel0 (proc, 480, 480, alternating (1.0f)));
    EXPECT_NEAR (out[0], 0.5f, 0.01f);
    EXPECT_NEAR (out[479], 0.0f, 0.01f); // about 10 ms to silence
}

TEST_F (AudioPath, GainsPolarityAndUnity)
{
    neutral();
    setParam (proc, ids::inputTrim, 6.0f);
    setParam (proc, ids::outputTrim, -12.0f);
    setParam (proc, ids::unityGain, 1.0f);
    prepare (48000.0, 512);
    auto out = magnitudes (runChannel0 (proc, 9600, 512, alternating (0.25f)));
    // +6 in, -6 unity, -12 out; DC blocker is the only other stage: check right after the fade.
    const float expected = 0.25f * std::pow (10.0f, -12.0f / 20.0f);
    EXPECT_NEAR (out[1000], expected, 0.01f);

    // Polarity walks from +1 to -1 over 5 ms (240 samples), then the output is the exact negative.
    ProcessorRig twinRig;
    auto& twin = twinRig.proc;
    twinRig.set (neutralChain());
    setParam (twin, ids::inputTrim, 6.0f);
    setParam (twin, ids::outputTrim, -12.0f);
    setParam (twin, ids::unityGain, 1.0f);
    twin.prepareToPlay (48000.0, 512);
    runChannel0 (twin, 9600, 512, alternating (0.25f));
    setParam (proc, ids::polarity, 1.0f);
    out = runChannel0 (proc, 1024, 512, alternating (0.25f));
    const auto plain = runChannel0 (twin, 1024, 512, alternating (0.25f));
    EXPECT_GT (out[100], 0.0f); // sample 100 has input +0.25, the ramp is still above 0
    for (int i = 240; i < 1024; ++i)
        ASSERT_EQ (out[(size_t) i], -plain[(size_t) i]) << i;
}

TEST_F (AudioPath, NonFiniteInputNeverPoisonsTheChain)
{
    prepare (44100.0, 64);
    juce::MidiBuffer midi;
    auto b = constantBlock (2, 64, 0.1f);
    b.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    b.setSample (1, 20, std::numeric_limits<float>::infinity());
    proc.processBlock (b, midi);
    for (int k = 0; k < 50; ++k)
    {
        auto c = constantBlock (2, 64, 0.1f);
        proc.processBlock (c, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (c.getSample (ch, i)));
    }
}

TEST_F (AudioPath, DoublePrecisionAgreesWithSingle)
{
    ProcessorRig aRig, bRig;
    auto& a = aRig.proc;
    auto& b = bRig.proc;
    for (auto* p : { &a, &b })
    {
        setParam (*p, ids::inputTrim, 3.0f);
        p->prepareToPlay (44100.0, 256);
    }
    juce::MidiBuffer midi;
    for (int k = 0; k < 20; ++k)
    {
        juce::AudioBuffer<float> f (2, 256);
        juce::AudioBuffer<double> d (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float v = 0.3f * (float) std::sin (0.05 * (k * 256 + i) + ch);
                f.setSample (ch, i, v);
                d.setSample (ch, i, v);
            }
        a.processBlock (f, midi);
        b.processBlock (d, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR (f.getSample (ch, i), (float) d.getSample (ch, i), 1e-6f);
    }
}

TEST_F (AudioPath, DoublePrecisionNeutralSettingIsTransparent)
{
    neutral();
    prepare (48000.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<double> d (2, 256);
    for (int i = 0; i < 256; ++i)
        d.setSample (0, i, 0.123456789), d.setSample (1, i, -0.5);
    proc.processBlock (d, midi);
    EXPECT_EQ (d.getSample (0, 0), 0.123456789);
    EXPECT_EQ (d.getSample (1, 255), -0.5);
}

TEST_F (AudioPath, DcIsRemoved)
{
    neutral();
    prepare (48000.0, 512);
    const auto out = runChannel0 (proc, 48000 * 3, 512, [] (int, int) { return 0.5f; });
    EXPECT_LT (std::abs (out.back()), 0.01f);
}

// Each channel has its own DC blocker state: with a linear chain, a right channel that is the
// left scaled by -1/2 (exact in binary) comes out as exactly the left output scaled by -1/2 at
// every sample, from the settling start on.
TEST_F (AudioPath, DcBlockerKeepsTheChannelsApart)
{
    neutral();
    setParam (proc, ids::driveMic, 0.0f);
    setParam (proc, ids::analogExpansion, 0.0f);
    prepare (48000.0, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 200; ++block)
    {
        juce::AudioBuffer<float> b (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            const float x = 0.5f + 0.25f * (float) ((block * 512 + i) % 7) / 7.0f;
            b.setSample (0, i, x);
            b.setSample (1, i, -0.5f * x);
        }
        proc.processBlock (b, midi);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (b.getSample (1, i), -0.5f * b.getSample (0, i)) << "block " << block << " sample " << i;
        if (block == 199)
        {
            EXPECT_LT (std::abs (b.getSample (0, 511)), 0.2f);
        }
    }
}

TEST_F (AudioPath, MonoBusRuns)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (proc.setBusesLayout (mono));
    neutral();
    prepare (44100.0, 256);
    const auto out = runChannel0 (
        proc, 8192, 256, [] (int i, int) { return 0.5f * (float) std::sin (0.03 * i); }, 1);
    double maxErr = 0.0;
    for (int i = 4000; i < 8192; ++i)
        maxErr = std::max (maxErr, (double) std::abs (out[(size_t) i] - 0.5f * (float) std::sin (0.03 * (i - 32))));
    EXPECT_LT (maxErr, 0.01);
}

// The host's response-curve query: the EQ curve is the first channel's response at the time of
// the call and keeps it; other curve types are empty.
TEST_F (AudioPath, ResponseCurveIsTheFirstChannelsEqAtTheTimeOfTheCall)
{
    using Type = juce::AudioProcessor::CurveData::Type;
    prepare (48000.0, 256);
    set ({ { ids::eqOn, 1.0f }, { ids::lmfFreq, 1000.0f }, { ids::lmfGain, 9.0f }, { ids::lmfGainB, -9.0f } });

    const auto curve = proc.getResponseCurve (Type::EQ);
    ASSERT_TRUE (curve.curve != nullptr);
    EXPECT_EQ (curve.xRange, juce::Range<float> (20.0f, 20000.0f));
    EXPECT_EQ (curve.yRange, juce::Range<float> (-18.0f, 18.0f));
    EXPECT_TRUE (curve.xMeterID.isEmpty() && curve.yMeterID.isEmpty());

    const float freqs[] = { 20.0f, 120.0f, 1000.0f, 4000.0f, 20000.0f };
    float before[std::size (freqs)];
    for (size_t i = 0; i < std::size (freqs); ++i)
    {
        proc.eqEngine.computeFreqResponse (&before[i], &freqs[i], 1, 0);
        EXPECT_EQ (curve.curve (freqs[i]), before[i]) << freqs[i] << " Hz";
    }
    EXPECT_GT (curve.curve (1000.0f), 6.0f) << "channel A's boost, not B's cut";

    // A curve handed out keeps its setting; a new call sees the new one.
    set (ids::lmfGain, -9.0f);
    const auto later = proc.getResponseCurve (Type::EQ);
    EXPECT_LT (later.curve (1000.0f), -6.0f);
    for (size_t i = 0; i < std::size (freqs); ++i)
        EXPECT_EQ (curve.curve (freqs[i]), before[i]) << freqs[i] << " Hz";

    for (const auto type : { Type::Dynamics, Type::GainReduction, Type::Unknown })
    {
        const auto other = proc.getResponseCurve (type);
        EXPECT_TRUE (other.curve == nullptr);
        EXPECT_TRUE (other.xRange.isEmpty() && other.xRange.getStart() == 0.0f);
        EXPECT_TRUE (other.yRange.isEmpty() && other.yRange.getStart() == 0.0f);
    }
}
