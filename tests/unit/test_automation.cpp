// Host automation while a sine plays, as a DAW delivers it: parameter changes arrive on the audio
// thread (through the parameter's own host notification) and the message thread runs alongside.
// Every automated control must move without a click, the settled result must equal a render
// that had the final value from the start, and an offline render must come out the same every
// time. Bad input samples (NaN, infinity, denormals) must never reach the output.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "ProcessorInternals.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using rindle::test::ProcessorInternals;

namespace
{
using rindle::TamselProcessor;

constexpr int kBlock = 256;

struct Change
{
    int atBlock;
    const char* id;
    float plain;
};

struct RenderJob
{
    double rate = 48000.0;
    double seconds = 1.0;
    double freq = 1000.0;
    float level = 0.05f; // -26 dBFS peak: EQ boosts stay far from any clipping
    bool offline = true;
    bool doublePrecision = false;
    std::vector<std::pair<const char*, float>> initial; // plain values set before prepareToPlay
    std::vector<Change> changes;                        // handed over on the audio thread
    // Samples replaced by hostile values: (sample index, value).
    std::vector<std::pair<int, double>> poison;
};

// Settings under which both EQ channels act on the left and right signal separately.
struct NamedSettings
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
};

// The four neural modes, each with the microphone drive at half, after whatever `modes` holds.
void appendDrivenNeuralModes (std::vector<NamedSettings>& modes)
{
    modes.insert (modes.end(),
                  {
                      { "Hybrid", { { "mode", 1.0f }, { "v10Mode", 1.0f }, { "driveMic", 50.0f } } },
                      { "Hybrid-", { { "mode", 1.0f }, { "driveMic", 50.0f } } },
                      { "Hybrid+", { { "mode", 1.0f }, { "hybridMode", 1.0f }, { "driveMic", 50.0f } } },
                      { "Professional", { { "mode", 1.0f }, { "hybridMode", 2.0f }, { "driveMic", 50.0f } } },
                  });
}

std::vector<std::pair<const char*, float>> baseSettings()
{
    return { { "msStereoMode", 0.0f }, { "stereoLink", 0.0f }, { "clipper", 0.0f } };
}

float normalised (TamselProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    return param->convertTo0to1 (plain);
}

template <typename Sample>
void streamBlocks (TamselProcessor& proc, const RenderJob& job, std::vector<float> (&out)[2])
{
    const int total = (int) std::lround (job.seconds * job.rate);
    juce::AudioBuffer<Sample> b (2, kBlock);
    juce::MidiBuffer midi;
    size_t next = 0, poisonNext = 0;
    const double w = 2.0 * juce::MathConstants<double>::pi * job.freq / job.rate;
    for (int pos = 0, block = 0; pos < total; pos += kBlock, ++block)
    {
        const int n = std::min (kBlock, total - pos);
        while (next < job.changes.size() && job.changes[next].atBlock <= block)
        {
            const auto& c = job.changes[next++];
            proc.apvts.getParameter (c.id)->setValueNotifyingHost (normalised (proc, c.id, c.plain));
        }
        juce::AudioBuffer<Sample> view (b.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
        {
            const double s = job.level * std::sin (w * (pos + i));
            view.setSample (0, i, (Sample) s);
            view.setSample (1, i, (Sample) (0.8 * s));
        }
        while (poisonNext < job.poison.size() && job.poison[poisonNext].first < pos + n)
        {
            const auto [at, value] = job.poison[poisonNext++];
            if (at >= pos)
                for (int ch = 0; ch < 2; ++ch)
                    view.setSample (ch, at - pos, (Sample) value);
        }
        proc.processBlock (view, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                out[ch].push_back ((float) view.getSample (ch, i));
    }
}

// Renders on an audio thread of its own while this (the message) thread does the deferred work.
std::vector<float> render (const RenderJob& job, std::vector<float>* right = nullptr)
{
    TamselProcessor proc;
    for (const auto& [id, plain] : job.initial)
        ProcessorInternals::setPlainValueNotifyingHost (proc, id, plain);
    proc.setNonRealtime (job.offline);
    proc.prepareToPlay (job.rate, kBlock);
    rindle::test::runDeferredWork (proc);

    std::vector<float> out[2];
    std::atomic<bool> done { false };
    std::thread audio (
        [&]
        {
            if (job.doublePrecision)
                streamBlocks<double> (proc, job, out);
            else
                streamBlocks<float> (proc, job, out);
            done.store (true);
        });
    // This thread is the message thread: it does the deferred work as the processor's
    // asynchronous update would, whenever it is asked.
    while (! done.load())
    {
        rindle::test::runDeferredWork (proc);
        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
    audio.join();
    rindle::test::runDeferredWork (proc);
    if (right != nullptr)
        *right = out[1];
    return out[0];
}

// The largest step between two samples relative to the peak, over [from, to).
double stepRatio (const std::vector<float>& y, int from, int to)
{
    double peak = 1.0e-12, step = 0.0;
    for (int i = from; i < to; ++i)
    {
        peak = std::max (peak, (double) std::abs (y[(size_t) i]));
        if (i > from)
            step = std::max (step, std::abs ((double) y[(size_t) i] - (double) y[(size_t) i - 1]));
    }
    return step / peak;
}

// The largest sample-to-sample step beyond the sine's own, relative to the peak. The sine's own
// step (in proportion to its level) is the larger of a pure sine's bound and what the settled
// output takes before and after the change (so the input stage's harmonics count as its own),
// scaled by the peak within
// 25 ms around each sample: the window spans a whole EQ crossfade, so the phase glide of a
// changing band is not mistaken for a click, while a click at a low level still shows.
double excessStepDb (const std::vector<float>& y, int from, int to, double ownRatio, double freq, double rate)
{
    // The largest sample of a sine lies within half a sample of its crest: the amplitude is up
    // to 1 / cos(pi f / fs) times larger.
    ownRatio /= std::cos (juce::MathConstants<double>::pi * freq / rate);
    constexpr int piece = 64;
    const int reach = (int) (0.025 * rate) / piece + 1;
    std::vector<double> pieceMax ((size_t) (to / piece + 1), 0.0);
    double peak = 1.0e-12, worst = 0.0;
    for (int i = from; i < to; ++i)
    {
        peak = std::max (peak, (double) std::abs (y[(size_t) i]));
        auto& m = pieceMax[(size_t) (i / piece)];
        m = std::max (m, (double) std::abs (y[(size_t) i]));
    }
    for (int i = from + 1; i < to; ++i)
    {
        double local = 0.0;
        for (int p = std::max (i / piece - reach, 0); p <= std::min (i / piece + reach, (int) pieceMax.size() - 1); ++p)
            local = std::max (local, pieceMax[(size_t) p]);
        const double step = std::abs ((double) y[(size_t) i] - (double) y[(size_t) i - 1]);
        worst = std::max (worst, step - ownRatio * local);
    }
    return worst <= 0.0 ? -200.0 : 20.0 * std::log10 (worst / peak);
}

double maxDifferenceDb (const std::vector<float>& a, const std::vector<float>& b, int from, int to)
{
    double peak = 1.0e-12, diff = 0.0;
    for (int i = from; i < to; ++i)
    {
        peak = std::max (peak, (double) std::abs (b[(size_t) i]));
        diff = std::max (diff, (double) std::abs (a[(size_t) i] - b[(size_t) i]));
    }
    return diff <= 0.0 ? -200.0 : 20.0 * std::log10 (diff / peak);
}

struct AutomationCase
{
    const char* id;
    float from, to;
    double freq;                                      // where the control is heard best
    std::vector<std::pair<const char*, float>> extra; // further settings for this case
};

// Renders the case and the final value set from the start; checks and prints the figures.
void checkAutomationCase (const AutomationCase& c, double rate, bool sweep)
{
    constexpr int startBlock = 60, sweepBlocks = 20;
    SCOPED_TRACE (std::string (c.id) + (sweep ? " swept " : " jumped ") + std::to_string (c.from) + " -> "
                  + std::to_string (c.to) + " at " + std::to_string ((int) rate) + " Hz");
    RenderJob job;
    job.rate = rate;
    job.freq = c.freq;
    job.initial = baseSettings();
    job.initial.insert (job.initial.end(), c.extra.begin(), c.extra.end());
    job.initial.push_back ({ c.id, c.from });
    if (sweep)
        for (int k = 1; k <= sweepBlocks; ++k)
            job.changes.push_back ({ startBlock + k, c.id, c.from + (c.to - c.from) * (float) k / sweepBlocks });
    else
        job.changes.push_back ({ startBlock, c.id, c.to });

    std::vector<float> right;
    const auto left = render (job, &right);

    RenderJob finalSpec = job;
    finalSpec.changes.clear();
    finalSpec.initial.back().second = c.to;
    std::vector<float> finalRight;
    const auto finalLeft = render (finalSpec, &finalRight);

    const int n = (int) left.size();
    const int from = (startBlock - 20) * kBlock, change = startBlock * kBlock, tail = n - (int) (0.1 * job.rate);
    double stepDb[2], settledDb[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& y = ch == 0 ? left : right;
        const auto& ref = ch == 0 ? finalLeft : finalRight;
        // A sine's largest step depends on where its samples fall: take its bound too.
        const double own = std::max ({ 2.0 * std::sin (juce::MathConstants<double>::pi * c.freq / job.rate),
                                       stepRatio (y, from, change), stepRatio (y, tail, n) });
        stepDb[ch] = excessStepDb (y, from, n, own, c.freq, job.rate);
        settledDb[ch] = maxDifferenceDb (y, ref, tail, n);
        EXPECT_LT (stepDb[ch], -60.0) << "channel " << ch;
        EXPECT_LT (settledDb[ch], -70.0) << "channel " << ch;
    }
    // The table of cases, for the record: largest step beyond the sine's own and the settled
    // difference to the final-value render, left and right, in dB of the peak.
    std::printf ("  %6d Hz  %-11s %-6s %8.1f -> %-8.1f step %7.1f %7.1f  settled %7.1f %7.1f\n", (int) rate, c.id,
                 sweep ? "swept" : "jumped", c.from, c.to, stepDb[0], stepDb[1], settledDb[0], settledDb[1]);
}

} // namespace

// Each control is jumped in one step and swept in fine steps (one per block, 20 blocks),
// from "off" where it has one, in both rate families (44.1 kHz runs the resampled path).
TEST (Automation, EveryControlMovesWithoutAClickAndSettlesOnTheFinalValue)
{
    const std::vector<AutomationCase> cases = {
        { "lfGain", 0.0f, 15.0f, 150.0, {} },
        { "lfGainB", 0.0f, -15.0f, 150.0, {} },
        { "lmfGain", 0.0f, 18.0f, 700.0, {} },
        { "lmfGainB", 0.0f, -18.0f, 700.0, {} },
        { "hmfGain", 0.0f, 22.0f, 2500.0, {} },
        { "hmfGainB", 0.0f, -22.0f, 2500.0, {} },
        { "hfGain", 0.0f, 15.0f, 4000.0, {} },
        { "hfGainB", 0.0f, -15.0f, 4000.0, {} },
        { "lfStep", 30.0f, 450.0f, 150.0, { { "lfGain", 12.0f } } },
        { "lfStepB", 450.0f, 30.0f, 150.0, { { "lfGainB", -12.0f } } },
        { "lmfFreq", 200.0f, 2000.0f, 700.0, { { "lmfGain", 12.0f } } },
        { "lmfFreqB", 2000.0f, 200.0f, 700.0, { { "lmfGainB", 12.0f } } },
        { "hmfFreq", 1000.0f, 7000.0f, 2500.0, { { "hmfGain", 12.0f } } },
        { "hmfFreqB", 7000.0f, 1000.0f, 2500.0, { { "hmfGainB", -12.0f } } },
        { "hfStep", 1500.0f, 16000.0f, 4000.0, { { "hfGain", 12.0f } } },
        { "hfStepB", 16000.0f, 1500.0f, 4000.0, { { "hfGainB", -12.0f } } },
        { "lmfQ", 0.3f, 3.0f, 700.0, { { "lmfGain", 12.0f }, { "lmfFreq", 800.0f } } },
        { "lmfQB", 3.0f, 0.3f, 700.0, { { "lmfGainB", 12.0f }, { "lmfFreqB", 800.0f } } },
        { "hmfQ", 0.3f, 3.0f, 2500.0, { { "hmfGain", 12.0f } } },
        { "hmfQB", 3.0f, 0.3f, 2500.0, { { "hmfGainB", 12.0f } } },
        { "eqVersion", 0.0f, 3.0f, 1000.0, { { "lmfGain", 10.0f }, { "hmfGain", -8.0f } } },
        { "lpfStep", 24000.0f, 5600.0f, 4000.0, {} },
        { "lpfStepB", 24000.0f, 5600.0f, 4000.0, {} },
        { "hpfStep", 0.0f, 200.0f, 150.0, {} },
        { "hpfStepB", 0.0f, 200.0f, 150.0, {} },
        { "polarity", 0.0f, 1.0f, 1000.0, {} },
        { "bypass", 0.0f, 1.0f, 1000.0, { { "lfGain", 13.0f } } },
        { "bypass", 1.0f, 0.0f, 1000.0, { { "lfGain", 13.0f } } },
        { "outputTrim", 0.0f, 13.0f, 1000.0, {} },
    };

    for (const double rate : { 48000.0, 44100.0 })
        for (const auto& c : cases)
            for (const bool sweep : { false, true })
                checkAutomationCase (c, rate, sweep);
}

// A bounce must come out the same every time, in every processing mode: the EQ change lands
// at the same sample whatever the message thread was doing.
TEST (Automation, OfflineRendersAreIdenticalInEveryMode)
{
    struct Mode
    {
        const char* name;
        float mode, hybrid, v10;
    };
    const Mode modes[] = {
        { "Standard", 0, 0, 0 }, { "Hybrid", 1, 0, 1 },       { "Hybrid-", 1, 0, 0 },
        { "Hybrid+", 1, 1, 0 },  { "Professional", 1, 2, 0 },
    };
    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.name);
        RenderJob job;
        job.seconds = 0.5;
        job.initial = { { "mode", m.mode }, { "hybridMode", m.hybrid }, { "v10Mode", m.v10 }, { "driveMic", 60.0f } };
        job.changes = {
            { 20, "lfGain", 9.0f }, { 40, "hmfGainB", -6.0f }, { 50, "input", 1.0f }, { 60, "eqVersion", 2.0f }
        };
        const auto first = render (job);
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ (render (job), first) << "run " << run + 2;
    }
}

// NaN, infinities and denormals in the input, in both precisions and every mode (the neutral
// 64-bit fast path included): the output stays finite and is a clean sine again right after.
TEST (Automation, HostileSamplesNeverReachTheOutput)
{
    std::vector<NamedSettings> modes = {
        { "neutral", { { "eqOn", 0.0f }, { "eqOnB", 0.0f }, { "clipper", 0.0f } } },
        { "Standard", { { "driveMic", 50.0f }, { "lfGain", 6.0f } } },
    };
    appendDrivenNeuralModes (modes);
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& m : modes)
    {
        for (const bool dbl : { false, true })
        {
            SCOPED_TRACE (std::string (m.name) + (dbl ? " 64-bit" : " 32-bit"));
            RenderJob clean;
            clean.seconds = 0.6;
            clean.doublePrecision = dbl;
            clean.initial = m.settings;
            RenderJob hostile = clean;
            const int at = 12000;
            hostile.poison = { { at, std::nan ("") },
                               { at + 1, inf },
                               { at + 2, -inf },
                               { at + 3, 1.0e-310 },
                               { at + 4, std::numeric_limits<double>::denorm_min() },
                               { at + 5, 1.0e300 } };
            for (int i = 6; i < 200; ++i)
                hostile.poison.push_back ({ at + i, i % 2 ? std::nan ("") : 1.0e-40 });

            const auto reference = render (clean);
            const auto out = render (hostile);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE (std::isfinite (out[i])) << "sample " << i;
            const int after = at + 200 + (int) (0.1 * clean.rate);
            EXPECT_LT (maxDifferenceDb (out, reference, after, (int) out.size()), -60.0);
        }
    }
}

// The low-end cut of the non-linear input, jumped and swept both ways, in every mode that shapes
// the signal with drive on: the models must never hear the filtered copy step. (A jump down
// stepped it: at 10 -> 0 the neural modes clicked 23 to 43 dB below the peak.)
TEST (Automation, LowEndCutMovesWithoutAClickInEveryMode)
{
    std::vector<NamedSettings> modes = {
        { "Standard", { { "driveMic", 50.0f } } },
    };
    appendDrivenNeuralModes (modes);
    modes.insert (modes.end(), {
        { "Hybrid+ x4", { { "mode", 1.0f }, { "hybridMode", 1.0f }, { "driveMic", 50.0f }, { "oversample", 2.0f } } },
        { "Professional x2", { { "mode", 1.0f }, { "hybridMode", 2.0f }, { "driveMic", 50.0f }, { "oversample", 1.0f } } },
    });
    struct Move
    {
        float from, to;
        bool sweep;
    };
    const Move moves[] = { { 10.0f, 0.0f, false }, { 3.0f, 0.0f, false }, { 0.0f, 10.0f, false }, { 10.0f, 0.0f, true } };
    for (const auto& m : modes)
        for (const auto& mv : moves)
        {
            AutomationCase c { "lecfFreq", mv.from, mv.to, 1000.0, m.settings };
            SCOPED_TRACE (m.name);
            checkAutomationCase (c, 48000.0, mv.sweep);
        }
}

// Finite input far beyond any real signal (1e30, the largest float, just over the input limit)
// counts as silence at the chain's entry, in both precisions and every mode: the output is what
// the same signal with silence in the burst's place gives, never louder, and back to the clean
// render within 100 ms. (It was not: such a burst left a -26 dBFS sine at up to +6 dBFS for more
// than half a second, and the models' level followers kept the neural modes loud for seconds.)
TEST (Automation, HugeFiniteInputLeavesNoTrace)
{
    std::vector<NamedSettings> modes = {
        { "Standard", { { "driveMic", 50.0f }, { "lfGain", 6.0f } } },
        { "Standard, no clipper", { { "driveMic", 50.0f }, { "clipper", 0.0f }, { "hpfStep", 0.0f } } },
    };
    appendDrivenNeuralModes (modes);
    const double values[] = { 1.0e30, -1.0e30, (double) std::numeric_limits<float>::max(),
                              1.01 * (double) TamselProcessor::kInputLimit };
    for (const auto& m : modes)
    {
        RenderJob clean;
        clean.seconds = 0.5;
        clean.initial = m.settings;
        const int at = 9600, length = 960; // 20 ms from 0.2 s
        const auto reference = render (clean);
        for (const double v : values)
            for (const bool dbl : { false, true })
            {
                SCOPED_TRACE (std::string (m.name) + " " + std::to_string (v) + (dbl ? " 64-bit" : " 32-bit"));
                RenderJob hostile = clean, gap = clean;
                hostile.doublePrecision = gap.doublePrecision = dbl;
                for (int i = 0; i < length; ++i)
                {
                    hostile.poison.push_back ({ at + i, (i % 3 == 2) ? -v : v });
                    gap.poison.push_back ({ at + i, 0.0 });
                }
                const auto out = render (hostile);
                const auto silent = render (gap);
                ASSERT_EQ (out.size(), reference.size());
                double peak = 0.0, cleanPeak = 0.0;
                for (size_t i = 0; i < out.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (out[i])) << "sample " << i;
                    peak = std::max (peak, (double) std::abs (out[i]));
                    cleanPeak = std::max (cleanPeak, (double) std::abs (reference[i]));
                }
                EXPECT_LT (peak, 1.5 * cleanPeak);
                EXPECT_LT (maxDifferenceDb (out, silent, 0, (int) out.size()), -120.0);
                const int after = at + length + (int) (0.1 * clean.rate);
                const double backDb = maxDifferenceDb (out, reference, after, (int) out.size());
                EXPECT_LT (backDb, -40.0);
                std::printf ("  %-22s %-12g %s  peak %5.2f x clean, 100 ms after: %6.1f dB\n", m.name, v,
                             dbl ? "64" : "32", peak / cleanPeak, backDb);
            }
    }
}

// A burst far above any real signal but inside the input limit (+35.6 dBFS) may leave the
// chain's own tail (the clipper turns it into a DC step the DC blocker takes its 80 ms time
// constant to remove), but the models' level followers must not hold it any longer: every
// neural mode is back within -40 dB of the clean render as soon as Standard is. (They took 750
// to 880 ms where Standard took 320: the followers had heard the burst at its full level.)
TEST (Automation, LoudBurstInsideTheLimitLeavesTheModelsNoLongerThanTheChain)
{
    std::vector<NamedSettings> modes = {
        { "Standard", { { "driveMic", 50.0f } } },
    };
    appendDrivenNeuralModes (modes);
    const int at = 9600, length = 960; // 20 ms from 0.2 s
    const double level = 60.0;
    double standardMs = 0.0;
    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.name);
        RenderJob clean;
        clean.seconds = 1.5;
        clean.level = 0.125f;
        clean.initial = m.settings;
        RenderJob burst = clean;
        for (int i = 0; i < length; ++i)
            burst.poison.push_back ({ at + i, (i % 3 == 2) ? -level : level });
        const auto reference = render (clean);
        const auto out = render (burst);
        double peak = 0.0;
        for (float v : reference)
            peak = std::max (peak, (double) std::abs (v));
        int last = at + length;
        for (int i = at + length; i < (int) out.size(); ++i)
            if (std::abs ((double) out[(size_t) i] - (double) reference[(size_t) i]) > 0.01 * peak)
                last = i;
        const double ms = 1000.0 * (last - at - length) / clean.rate;
        ASSERT_LT (last, (int) out.size() - 1) << "never back";
        if (standardMs == 0.0)
            standardMs = ms;
        else
            EXPECT_LT (ms, standardMs + 50.0);
        std::printf ("  %-12s back within -40 dB %4.0f ms after the burst\n", m.name, ms);
    }
}
