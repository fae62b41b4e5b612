// An offline render must not depend on when the message thread runs. A host may hand one
// automated value to the plug-in twice: with the block (on the audio thread) and through its
// controller on the message thread, which JUCE's VST3 client passes on to the processor while
// the host's transport is not playing. When the message thread sets the value first, the
// audio thread finds it already in place and reacts to nothing, while the message thread's
// reaction (here the low-pass design) may still be running: the block must wait for it, so that
// the change is heard from that block on, as when the audio thread reacts itself.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "ProcessorInternals.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using rindle::TamselProcessor;

constexpr int kBlock = 256;
constexpr int kSteps = 30;
constexpr int kFirstStepBlock = 40;

// The low-pass swept from open to its lowest step in 30 steps, one every other block, each set
// by this (the message) thread when the audio thread asks for it. With `settleFirst` the audio
// thread processes its block only once the set has returned; otherwise as soon as it sees the
// new value, as a host's block does when the controller's copy came first.
std::vector<float> renderSweep (bool settleFirst)
{
    TamselProcessor proc;
    proc.setNonRealtime (true);
    proc.prepareToPlay (48000.0, kBlock);
    rindle::test::runDeferredWork (proc);

    auto* lpf = proc.apvts.getParameter ("lpfStep");
    auto stepValue = [] (int step) { return 1.0f - (float) (step + 1) / (float) kSteps; };
    // What the parameter holds once set to a step (its range may round the value).
    auto heldValue = [&] (int step) { return lpf->convertTo0to1 (lpf->convertFrom0to1 (stepValue (step))); };

    std::atomic<int> requested { -1 }, served { -1 };
    std::atomic<bool> done { false };
    std::vector<float> out;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> b (2, kBlock);
            juce::MidiBuffer midi;
            const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
            const int blocks = kFirstStepBlock + 2 * kSteps + 20;
            for (int block = 0; block < blocks; ++block)
            {
                for (int i = 0; i < kBlock; ++i)
                {
                    const float s = 0.125f * (float) std::sin (w * (block * kBlock + i));
                    b.setSample (0, i, s);
                    b.setSample (1, i, s);
                }
                const int k = block - kFirstStepBlock;
                if (k >= 0 && k < 2 * kSteps && k % 2 == 0)
                {
                    const int step = k / 2;
                    requested.store (step);
                    if (settleFirst)
                        while (served.load() < step)
                            std::this_thread::yield();
                    else
                        while (lpf->getValue() != heldValue (step))
                            std::this_thread::yield();
                }
                proc.processBlock (b, midi);
                out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
            }
            done.store (true);
        });

    while (! done.load())
    {
        if (const int r = requested.load(); r > served.load())
        {
            lpf->setValueNotifyingHost (stepValue (r));
            served.store (r);
        }
        rindle::test::runDeferredWork (proc);
        std::this_thread::yield();
    }
    audio.join();
    return out;
}

// A DAW's export after idle playback: the instance plays silence in real time with one setting,
// then the export's first offline block brings another. Returns the offline output.
std::vector<float> idleThenExport (const char* id, float before, float during)
{
    TamselProcessor proc;
    rindle::test::ProcessorInternals::setPlainValueNotifyingHost (proc, id, before);
    proc.prepareToPlay (48000.0, kBlock);
    juce::AudioBuffer<float> b (2, kBlock);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        b.clear();
        proc.processBlock (b, midi);
    }
    // The value at the range start, set as the host's locate does before the export begins.
    rindle::test::ProcessorInternals::setPlainValueNotifyingHost (proc, id, during);
    rindle::test::runDeferredWork (proc);
    proc.setNonRealtime (true);
    std::vector<float> out;
    const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const float s = 0.125f * (float) std::sin (w * (block * kBlock + i));
            b.setSample (0, i, s);
            b.setSample (1, i, s);
        }
        proc.processBlock (b, midi);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + kBlock);
    }
    return out;
}

int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return (int) i;
    return a.size() == b.size() ? -1 : (int) std::min (a.size(), b.size());
}
} // namespace

TEST (OfflineReactions, ABlockWaitsForTheMessageThreadsReactionToAValueItSees)
{
    const auto reference = renderSweep (true);
    ASSERT_EQ (reference.size(), (size_t) (kFirstStepBlock + 2 * kSteps + 20) * kBlock);
    int differing = 0;
    for (int run = 0; run < 8; ++run)
    {
        const int at = firstDifference (renderSweep (false), reference);
        if (at >= 0)
        {
            ++differing;
            ADD_FAILURE() << "run " << run << " differs from sample " << at << " (block " << at / kBlock << ")";
        }
    }
    EXPECT_EQ (differing, 0);
}

// The export's first block asks for another EQ style or oversampling than the idle playback
// before it had: the render must come out as when the instance was prepared with that setting
// (as a host does between two exports), without a fade out and in at its start.
TEST (OfflineReactions, ASwitchAskedForAtTheStartOfARenderIsNoSwitch)
{
    struct Case
    {
        const char* id;
        float before, during;
    };
    for (const Case& c : { Case { "eqVersion", 0.0f, 2.0f }, Case { "oversample", 0.0f, 2.0f } })
    {
        SCOPED_TRACE (c.id);
        const auto switched = idleThenExport (c.id, c.before, c.during);
        const auto prepared = idleThenExport (c.id, c.during, c.during);
        EXPECT_EQ (firstDifference (switched, prepared), -1);
    }
}
