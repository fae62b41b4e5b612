// The channel EQ engine: high-pass and low-pass setters, staging and adoption, the process calls.
#include "dsp/CookbookEQ.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <random>
#include <thread>
#include <vector>

using rindle::BiqCoeffs;
using rindle::CookbookEQ;

namespace
{
// Channel index 0 is called A and 1 is called B in these tests. The setters also accept -1, which
// addresses both channels at once.
CookbookEQ::ResponseSnapshot snap (const CookbookEQ& eq, int ch) { return eq.snapshotResponse (ch); }

// The tolerance is an absolute limit on each of the five coefficients, so 0 demands equal values.
// The lengths have to match whatever the tolerance is.
bool sameRecord (const BiqCoeffs& a, const BiqCoeffs& b, float tol)
{
    if (a.n != b.n)
        return false;
    for (int i = 0; i < 5; ++i)
        if (std::abs (a.c[i] - b.c[i]) > tol)
            return false;
    return true;
}

// Compares with no tolerance, so a single coefficient that differs in its last bit makes two
// snapshots unequal. The double-precision stages are held apart from the single-precision records
// and need their own loop.
bool sameSnapshot (const CookbookEQ::ResponseSnapshot& a, const CookbookEQ::ResponseSnapshot& b)
{
    for (int k = 0; k < CookbookEQ::kNumStages; ++k)
        if (! sameRecord (a.stages[k], b.stages[k], 0.0f))
            return false;
    for (int d = 0; d < 4; ++d)
        for (int i = 0; i < 5; ++i)
            if (a.doubleStages[d].c[i] != b.doubleStages[d].c[i])
                return false;
    return a.hpfOn == b.hpfOn && a.lpfOn == b.lpfOn && a.eqIn == b.eqIn;
}

// The same seed gives the same samples, which lets separate engines be fed identical input. Both
// channels draw from one generator in turn, so channel B continues the sequence and differs from
// A.
juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, u (rng));
    return b;
}

// Compares samples exactly, because the tests use it to prove that a block was untouched or that
// two engines did identical arithmetic. The length comes from a, so b must be at least as long.
bool equalChannel (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (ch, i) != b.getSample (ch, i))
            return false;
    return true;
}

// One full chunk is the band call followed by the cut call. Every engine in a comparison goes
// through this helper, so all of them see the same order.
void process (CookbookEQ& eq, juce::AudioBuffer<float>& b)
{
    eq.processMain (b);
    eq.processHPFLPF (b);
}

// Slope in dB per octave of the cut curve between hz and 2 hz (towards the stop band).
double slopeDbPerOct (const CookbookEQ& eq, float stopHz, float nearerHz)
{
    // The stop-band frequency comes first, so the difference below is positive for both kinds of
    // cut. For 20 and 40 Hz the distance is log2(2) = 1 octave; for 16000 and 8000 Hz it is
    // log2(0.5) = -1, which abs turns into 1.
    const float f[2] { stopHz, nearerHz };
    float db[2];
    eq.computeCutResponse (db, f, 2, 0);
    return (db[1] - db[0]) / std::abs (std::log2 (nearerHz / stopHz));
}
} // namespace

TEST (EqEngineCuts, HighPassCornersFromTheMeasuredChannels)
{
    struct Case
    {
        const char* what;
        float hz;
        float expansion;
        bool swap, digitalF;
        float cornerA, cornerB;
    };
    // At 120 Hz full expansion puts the channels at 108.9 and 109.7 Hz, and with none both sit on
    // the mean, (108.9 + 109.7) / 2 = 109.3. Swapping exchanges the two corners, and digital F
    // gives both channels the mean even at full expansion. The last row expects 393.75 Hz, which
    // is 1.125 times the clamped 350.
    const Case cases[] = {
        { "knob below 5 clamps to 5 (corners of 20)", 3.0f, 0.0f, false, false, 20.4f, 20.4f },
        { "120 Hz, no expansion: the mid", 120.0f, 0.0f, false, false, 109.3f, 109.3f },
        { "120 Hz, full expansion", 120.0f, 1.0f, false, false, 108.9f, 109.7f },
        { "120 Hz, full expansion, swapped", 120.0f, 1.0f, true, false, 109.7f, 108.9f },
        { "120 Hz, full expansion, digital F", 120.0f, 1.0f, false, true, 109.3f, 109.3f },
        { "500 Hz clamps to 350", 500.0f, 0.0f, false, false, 393.75f, 393.75f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CookbookEQ eq;
        eq.prepare (48000.0, 512, 2);
        eq.setAnalogExpansion (c.expansion);
        eq.setIndividualitySwap (c.swap);
        eq.setDigitalF (c.digitalF);
        // The cut is set last, so that it is designed with the expansion, swap and digital F
        // values already in place.
        eq.setHPF (c.hz, -1);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto s = snap (eq, ch);
            EXPECT_TRUE (s.hpfOn);
            const float corner = ch == 0 ? c.cornerA : c.cornerB;
            // The high-pass is split over two records: a second-order section with Q 1 in stage 1
            // and a first-order section in stage 0, both at the same corner. Together they form a
            // third-order Butterworth response, 18 dB per octave.
            EXPECT_TRUE (sameRecord (s.stages[1], rindle::biquad::highPass (48000.0, corner, 1.0), 2e-6f))
                << "channel " << ch;
            EXPECT_TRUE (sameRecord (s.stages[0], rindle::biquad::firstOrderHighPass (48000.0, corner), 2e-6f))
                << "channel " << ch;
        }
    }

    // Off, and one channel only.
    CookbookEQ eq;
    eq.prepare (48000.0, 512, 2);
    eq.setHPF (100.0f, -1);
    // Zero is the off position and is not clamped: 0 switches the filter off, while 3 further down
    // switches it on at the clamped value.
    eq.setHPF (0.0f, -1);
    EXPECT_FALSE (snap (eq, 0).hpfOn);
    EXPECT_FALSE (snap (eq, 1).hpfOn);
    eq.setHPF (3.0f, 0);
    EXPECT_TRUE (snap (eq, 0).hpfOn);
    EXPECT_FALSE (snap (eq, 1).hpfOn);
}

TEST (EqEngineCuts, LowPassSwitchingAndCorner)
{
    struct Case
    {
        double fs;
        float hz;
        bool on;
        float corner;
    };
    // The knob has to be above 100 to switch the filter on: 100 is off, 100.5 is on, and its
    // corner is then raised to 1000 Hz. At the top the corner is held to 0.49 of the sample rate,
    // so 22000 Hz at 44100 becomes 0.49 * 44100 = 21609.
    const Case cases[] = {
        { 48000.0, 24000.0f, false, 0.0f },    { 48000.0, 100.0f, false, 0.0f },    { 48000.0, 100.5f, true, 1000.0f },
        { 44100.0, 22000.0f, true, 21609.0f }, { 48000.0, 8000.0f, true, 8000.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        CookbookEQ eq;
        eq.prepare (c.fs, 512, 2);
        eq.setEqVersion (1);
        eq.setLPF (c.hz, 0);
        const auto s = snap (eq, 0);
        EXPECT_EQ (s.lpfOn, c.on);
        EXPECT_FALSE (snap (eq, 1).lpfOn);
        if (c.on)
        {
            EXPECT_TRUE (
                sameRecord (s.stages[27], rindle::biquad::lowPass (c.fs, c.corner, (double) 0.70710677f), 2e-6f));
        }
    }
}

TEST (EqEngineCuts, SlopesPerStyle)
{
    // Pink: both 18 dB/oct; Brown and Orange: both 12; Black: high-pass 18, low-pass 12.
    const double want[4][2] = { { 18, 18 }, { 12, 12 }, { 12, 12 }, { 18, 12 } };
    // Both slopes are read over one octave, starting about three octaves or more from the knob
    // setting: 40 Hz against 350, and 8000 Hz against 1000. There the curve is close to its final
    // slope, and the 0.6 dB margin takes up the rest.
    for (int v = 0; v < 4; ++v)
    {
        SCOPED_TRACE (v);
        CookbookEQ eq;
        eq.prepare (192000.0, 512, 2); // high rate: little bilinear warping in the stop band
        eq.setEqVersion (v);
        eq.setHPF (350.0f, -1);
        eq.setLPF (1000.0f, -1);
        EXPECT_NEAR (slopeDbPerOct (eq, 20.0f, 40.0f), want[v][0], 0.6);
        EXPECT_NEAR (slopeDbPerOct (eq, 16000.0f, 8000.0f), want[v][1], 0.6);
    }
}

TEST (EqEngineProcess, BandsAndCutsRunInTheirOwnCalls)
{
    CookbookEQ eq;
    eq.prepare (48000.0, 256, 2);
    eq.setHPF (200.0f, -1);
    auto in = noise (2, 256, 1);

    // All bands inactive: processMain leaves the samples untouched; processHPFLPF filters.
    auto b = in;
    eq.processMain (b);
    EXPECT_TRUE (equalChannel (b, in, 0));
    EXPECT_TRUE (equalChannel (b, in, 1));
    eq.processHPFLPF (b);
    EXPECT_FALSE (equalChannel (b, in, 0));

    // EQ out on channel A: after the crossfade from the old set, A passes both calls bit-exact
    // while B is filtered.
    eq.setLF (100.0f, 12.0f, false, -1);
    eq.setEQIn (false, 0);
    // This block uses up the crossfade. If it were still running in the blocks below, channel A
    // would carry some of the old filtered signal and the exact comparison would fail.
    auto fade = noise (2, 1024, 9);
    process (eq, fade);
    for (int block = 0; block < 3; ++block)
    {
        auto x = noise (2, 256, 10 + (unsigned) block);
        auto y = x;
        process (eq, y);
        EXPECT_TRUE (equalChannel (y, x, 0));
        EXPECT_FALSE (equalChannel (y, x, 1));
    }
}

// Two engines with equal settings get the same stereo blocks, but one also gets a mono block in
// between. Any later difference can therefore only come from filter memory changed by that mono
// block.
TEST (EqEngineProcess, MonoBufferLeavesChannelBAlone)
{
    auto setUp = [] (CookbookEQ& eq)
    {
        eq.prepare (48000.0, 128, 2);
        eq.setEqVersion (3);
        eq.setLMF (700.0f, 9.0f, 1.5f, -1);
        eq.setHPF (50.0f, -1);
    };
    CookbookEQ withMono, reference;
    setUp (withMono);
    setUp (reference);

    auto x1 = noise (2, 128, 3), x2 = noise (2, 128, 4);
    auto a1 = x1, r1 = x1;
    process (withMono, a1);
    process (reference, r1);

    auto mono = noise (1, 128, 5);
    process (withMono, mono);

    auto a2 = x2, r2 = x2;
    process (withMono, a2);
    process (reference, r2);
    EXPECT_TRUE (equalChannel (a2, r2, 1));
    EXPECT_FALSE (equalChannel (a2, r2, 0)); // channel A did process the mono block
}

// Three engines take part: one under test, one that stays at +6 dB and one already at -12 dB. The
// first must sound like the +6 dB engine while another thread holds the coefficient lock, and hold
// the -12 dB set once the lock is free.
TEST (EqEngineStaging, AdoptionWaitsForTheLock)
{
    CookbookEQ eq, previous, next;
    for (auto* e : { &eq, &previous, &next })
    {
        e->prepare (48000.0, 256, 2);
        e->setLMF (1000.0f, 6.0f, 1.0f, -1);
    }
    next.setLMF (1000.0f, -12.0f, 1.0f, -1);

    // All engines first run the same block, so the set staged by the setup is already in use and
    // the filter memory of the first two is equal before the lock is taken.
    auto warm = noise (2, 256, 7);
    for (auto* e : { &eq, &previous, &next })
    {
        auto w = warm;
        process (*e, w);
    }

    // The first promise tells this thread that the lock is held and the new gain staged; the
    // second tells the other thread to let go. Without the first, the block below could run before
    // the lock is taken.
    std::promise<void> holding, release;
    auto released = release.get_future();
    std::thread other (
        [&]
        {
            const std::lock_guard<std::recursive_mutex> lock (eq.getCoeffLock());
            eq.setLMF (1000.0f, -12.0f, 1.0f, -1); // staged while the lock is held
            holding.set_value();
            released.wait();
        });
    holding.get_future().wait();

    // The whole chunk (both calls) runs on the previous coefficients.
    auto x = noise (2, 256, 8);
    auto y = x, yPrev = x, yNext = x;
    // This call must not wait for the lock. The other thread lets go only after the comparisons
    // below, so a blocking process call would hang the test here.
    process (eq, y);
    process (previous, yPrev);
    process (next, yNext);
    EXPECT_TRUE (equalChannel (y, yPrev, 0));
    EXPECT_TRUE (equalChannel (y, yPrev, 1));

    release.set_value();
    // Joining guarantees that the lock has been given up, so the next process call can take it at
    // once.
    other.join();

    // The next call gets the lock and adopts the new coefficients on the existing state.
    auto x2 = noise (2, 256, 9);
    auto z = x2, zPrev = x2;
    process (eq, z);
    process (previous, zPrev);
    EXPECT_FALSE (equalChannel (z, zPrev, 0));
    EXPECT_TRUE (sameSnapshot (snap (eq, 0), snap (next, 0)));
}

// Style and digital G are only read when a band setter next runs. Repeating setLF with unchanged
// arguments is what produces new coefficients, so after such a change the bands have to be set
// again.
TEST (EqEngineStaging, StyleChangeAloneStagesNothing)
{
    CookbookEQ eq;
    eq.prepare (48000.0, 256, 2);
    eq.setLF (100.0f, 10.0f, true, -1);
    eq.setHPF (80.0f, -1);
    const auto before = snap (eq, 0);
    eq.setEqVersion (2);
    eq.setDigitalG (true);
    EXPECT_TRUE (sameSnapshot (before, snap (eq, 0)));
    eq.setLF (100.0f, 10.0f, true, -1);
    EXPECT_FALSE (sameSnapshot (before, snap (eq, 0)));
}

TEST (EqEngineStaging, PrepareNeutralAndResetKeepsTheDesignedBands)
{
    auto setUp = [] (CookbookEQ& eq)
    {
        eq.prepare (48000.0, 64, 2);
        eq.setEqVersion (1);
        eq.setLF (30.0f, 12.0f, false, -1);
        eq.setHF (9000.0f, -6.0f, true, -1);
    };
    CookbookEQ used, fresh;
    setUp (used);
    setUp (fresh);
    // Noise leaves values in the filter memory of one engine. Unless reset clears them, they would
    // add to the impulse response and break the exact match with the unused engine.
    auto warm = noise (2, 64, 11);
    process (used, warm);

    // After a reset the next call restores the double stages, so the band is the same as a fresh one.
    used.reset();
    juce::AudioBuffer<float> a (2, 64), b (2, 64);
    a.clear();
    b.clear();
    a.setSample (0, 0, 1.0f);
    b.setSample (0, 0, 1.0f);
    process (used, a);
    process (fresh, b);
    EXPECT_TRUE (equalChannel (a, b, 0));

    // prepare: numChannels clamped, neutral set staged.
    CookbookEQ eq;
    // Zero channels is raised to one.
    eq.prepare (44100.0, 512, 0);
    EXPECT_EQ (eq.getNumChannels(), 1);
    EXPECT_EQ (eq.getSampleRate(), 44100.0f);
}

TEST (EqEngineProcess, NonFiniteSamplesDoNotPoisonTheChain)
{
    CookbookEQ eq;
    eq.prepare (48000.0, 64, 2);
    eq.setEqVersion (3);
    eq.setLF (60.0f, 12.0f, true, -1);
    eq.setLMF (400.0f, -9.0f, 2.0f, -1);
    eq.setHMF (3000.0f, 6.0f, 1.0f, -1);
    eq.setHF (10000.0f, 8.0f, false, -1);
    eq.setHPF (30.0f, -1);
    eq.setLPF (12000.0f, -1);

    auto bad = noise (2, 64, 12);
    // Each channel gets a different kind of bad sample, NaN in A and infinity in B. The output of
    // this block is not checked; the four clean blocks after it must be finite from their first
    // sample.
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (1, 20, std::numeric_limits<float>::infinity());
    process (eq, bad);

    for (int block = 0; block < 4; ++block)
    {
        auto x = noise (2, 64, 20 + (unsigned) block);
        process (eq, x);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (x.getSample (c, i))) << "block " << block;
    }
}

TEST (EqEngineStaging, SettersRaceTheAudioThread)
{
    CookbookEQ eq;
    eq.prepare (48000.0, 128, 2);
    std::atomic<bool> stop { false };
    std::thread setters (
        [&]
        {
            int i = 0;
            while (! stop.load())
            {
                // The gain steps through -15 to +15 dB in whole numbers and is negated for the
                // next band, so boosts and cuts are staged together.
                const float g = (float) ((i % 31) - 15);
                eq.setEqVersion (i % 4);
                eq.setLF (30.0f + (float) (i % 400), g, (i & 1) != 0, -1);
                // The last argument cycles through -1, 0 and 1, so updates to both channels
                // alternate with updates to A or B alone.
                eq.setLMF (200.0f + (float) (i % 2000), -g, 1.0f + (float) (i % 3), i % 3 - 1);
                // The range 0 to 349 includes the off position and values under the lower clamp,
                // so the cut also switches on and off while audio runs.
                eq.setHPF ((float) (i % 350), -1);
                eq.setEQIn ((i % 7) != 0, i % 2);
                float curve[16], freqs[16];
                // The 16 points are spaced evenly in log frequency, from 20 Hz at k = 0 to 20 *
                // 1000 = 20000 Hz at k = 15. Reading the curve here adds a reader to the race.
                for (int k = 0; k < 16; ++k)
                    freqs[k] = 20.0f * std::pow (1000.0f, (float) k / 15.0f);
                eq.computeFreqResponse (curve, freqs, 16, i % 2);
                ++i;
            }
        });
    for (int block = 0; block < 400; ++block)
    {
        auto x = noise (2, 128, (unsigned) block);
        process (eq, x);
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE (std::isfinite (x.getSample (c, 127)));
    }
    stop.store (true);
    setters.join();
}
