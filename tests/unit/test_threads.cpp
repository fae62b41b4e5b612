// Host automation, audio processing and the message thread's deferred work all at once: run
// under ThreadSanitizer in CI, this must report nothing.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "ProcessorInternals.h"

#include <atomic>
#include <random>
#include <thread>

namespace
{
using rindle::TamselProcessor;

const char* const automated[] = {
    "lfGain",     "lmfGain",     "hmfGainB",     "hfStep",          "lfStep",       "hpfStep",
    "lpfStepB",   "lmfQ",        "eqOn",         "eqOnB",           "stereoLink",   "eqVersion",
    "digitalF",   "digitalQ",    "digitalG",     "analogExpansion", "inputTrim",    "outputTrim",
    "unityGain",  "unityToClip", "clipperDrive", "clipper",         "msStereoMode", "lfShelfBell",
    "oversample", "polarity",    "refCal",       "driveMic",
};
} // namespace

TEST (Threads, AutomationAudioAndMessageThreadTogether)
{
    TamselProcessor proc;
    proc.prepareToPlay (44100.0, 256);

    std::atomic<bool> stop { false };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> b (2, 256);
            juce::MidiBuffer midi;
            int k = 0;
            while (! stop.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        b.setSample (ch, i, 0.3f * (float) std::sin (0.01 * (k * 256 + i)));
                proc.processBlock (b, midi);
                ++k;
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (0, i)));
            }
        });

    std::thread host (
        [&]
        {
            std::mt19937 rng (42);
            std::uniform_real_distribution<float> u (0.0f, 1.0f);
            while (! stop.load())
            {
                auto* p = proc.apvts.getParameter (automated[rng() % std::size (automated)]);
                p->setValueNotifyingHost (u (rng));
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    // The test thread is the message thread: it runs the deferred work while the others go on.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < until)
    {
        rindle::test::runDeferredWork (proc);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        (void) proc.eqEngine.snapshotResponse (0);
    }

    stop.store (true);
    audio.join();
    host.join();

    // Whatever was left over is done on the message thread.
    rindle::test::runDeferredWork (proc);
    EXPECT_EQ (rindle::test::pendingWorkBits (proc), 0u);
}
