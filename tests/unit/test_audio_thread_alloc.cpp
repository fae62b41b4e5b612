// The audio thread never allocates and never takes a blocking lock, also while the host
// automates every parameter: counted, not reviewed. This test binary replaces operator new,
// malloc, calloc, realloc and pthread_mutex_lock with counting versions that count only on a
// thread that has switched counting on (the audio thread of this test, around the host's
// parameter changes and processBlock).
//
// A host's change reaches the processor as the parameter tree's listener call on the audio
// thread; the test makes that call itself, with the tree's raw value updated first, exactly as
// the tree does. What JUCE itself does around it is not this project's code and not counted:
// the parameter's listener lock and the tree's listener-list lock taken for every change, and in
// JUCE's VST3 wrapper, per block, the copy of the host's channel map (ClientRemappedBuffer) and
// the processor's callback lock held around processBlock.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "AllocationCounter.h"
#include "ProcessorFixture.h"

using rindle::test::ProcessorInternals;

namespace
{
using rindle::TamselProcessor;

using rindle::test::CountingScope;

// Blocks of 256 samples of a stereo sine played through a processor, the sine running on from
// one call to the next.
class SineBlocks
{
public:
    explicit SineBlocks (TamselProcessor& p) : proc (p) {}

    void play (int blocks)
    {
        for (int k = 0; k < blocks; ++k)
        {
            for (int i = 0; i < 256; ++i, ++t)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (0.07 * t + ch));
            proc.processBlock (buffer, midi);
        }
    }

private:
    TamselProcessor& proc;
    juce::AudioBuffer<float> buffer { 2, 256 };
    juce::MidiBuffer midi;
    int t = 0;
};

template <typename Sample>
void automateEveryParameter (TamselProcessor& proc, int pass, bool judged, int& allocations, int& locks)
{
    constexpr int block = 256;
    juce::AudioBuffer<Sample> b (2, block);
    juce::MidiBuffer midi;
    int t = 0;
    auto play = [&]
    {
        for (int i = 0; i < block; ++i, ++t)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (Sample) (0.25 * std::sin (0.07 * t + ch)));
        proc.processBlock (b, midi);
    };

    for (auto* param : proc.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;
        // Values off the defaults; a second pass moves every parameter again.
        const float plain = ranged->convertFrom0to1 (pass == 0 ? 0.7f : 0.3f);
        auto* raw = proc.apvts.getRawParameterValue (ranged->paramID);
        const bool listened = ProcessorInternals::isListenedParam (ranged->paramID);
        const int allocsBefore = rindle::test::countedAllocations().load(),
                  locksBefore = rindle::test::countedLocks().load();
        {
            CountingScope counting;
            raw->store (plain);
            if (listened)
                proc.parameterChanged (ranged->paramID, plain);
            for (int k = 0; k < 4; ++k)
                play();
        }
        const int a = rindle::test::countedAllocations().load() - allocsBefore,
                  l = rindle::test::countedLocks().load() - locksBefore;
        if (! judged)
            continue;
        EXPECT_EQ (a + l, 0) << ranged->paramID << ": " << a << " allocations, " << l << " locks";
        allocations += a;
        locks += l;
    }
}

// Runs `audioWork` on a thread of its own, as the host's audio thread, while this thread does
// the deferred work as the processor's asynchronous update would; returns when it is done.
template <typename Work>
void runAsAudioThread (TamselProcessor& proc, Work&& audioWork)
{
    std::atomic<bool> done { false };
    std::thread audio (
        [&]
        {
            audioWork();
            done.store (true);
        });
    while (! done.load())
    {
        rindle::test::runDeferredWork (proc);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    audio.join();
}
} // namespace

TEST (AudioThread, AutomatingEveryParameterNeitherAllocatesNorLocks)
{
#if ! RINDLE_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is not available under a sanitizer";
#else
    {
        // The counters see what they must: a string built and a mutex taken on this thread.
        const int a0 = rindle::test::countedAllocations().load(), l0 = rindle::test::countedLocks().load();
        {
            CountingScope counting;
            const juce::String id ("clipperDrive");
            std::mutex m;
            const std::lock_guard<std::mutex> hold (m);
        }
        ASSERT_GT (rindle::test::countedAllocations().load(), a0);
        ASSERT_GT (rindle::test::countedLocks().load(), l0);
    }
    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const bool dbl : { false, true })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + (dbl ? " Hz, 64-bit" : " Hz, 32-bit"));
            TamselProcessor proc;
            proc.prepareToPlay (rate, 256);

            int allocations = 0, locks = 0;
            runAsAudioThread (proc,
                              [&]
                              {
                                  for (int pass = 0; pass < 3; ++pass)
                                  {
                                      // The first pass also meets what is created once; it is not judged.
                                      if (dbl)
                                          automateEveryParameter<double> (proc, pass % 2, pass > 0, allocations, locks);
                                      else
                                          automateEveryParameter<float> (proc, pass % 2, pass > 0, allocations, locks);
                                  }
                              });
            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (locks, 0);
        }
    }
#endif
}

// Each engine choice at both rate families and every oversampling factor, with the structural
// switches (EQ style, mode, oversampling, M/S, clipper, bypass) raised on the audio thread and
// served there (fade out, adopt at silence, fade in) while the counters run.
TEST (AudioThread, EveryModeRateAndOversamplingServesSwitchesWithoutAllocatingOrLocking)
{
#if ! RINDLE_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is not available under a sanitizer";
#else
    namespace ids = rindle::ids;
    struct Engine
    {
        const char* name;
        float mode, hybridMode, v10;
    };
    const Engine engines[] = { { "Standard", 0, 0, 0 },
                               { "Hybrid", 1, 0, 1 },
                               { "Hybrid-", 1, 0, 0 },
                               { "Hybrid+", 1, 1, 0 },
                               { "Professional", 1, 2, 0 } };
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& engine : engines)
            for (const float os : { 0.0f, 1.0f, 2.0f })
            {
                SCOPED_TRACE (std::string (engine.name) + " at " + std::to_string ((int) rate)
                              + " Hz, oversampling index " + std::to_string ((int) os));
                rindle::test::ProcessorRig rig;
                auto& proc = rig.proc;
                rig.set ({ { ids::mode, engine.mode },
                           { ids::hybridMode, engine.hybridMode },
                           { ids::v10Mode, engine.v10 },
                           { ids::oversample, os },
                           { ids::driveMic, 60.0f } });
                rig.prepare (rate, 256);

                // Plain values each switch takes and then goes back from; a mode switch returns to the
                // engines already loaded, an oversampling switch to the factor of this run.
                const std::pair<rindle::ParamId, std::pair<float, float>> switches[] = {
                    { ids::eqVersion, { 2.0f, 0.0f } },
                    { ids::msStereoMode, { 0.0f, 1.0f } },
                    { ids::clipper, { 2.0f, 1.0f } },
                    { ids::oversample, { os < 1.0f ? 2.0f : 0.0f, os } },
                    { ids::mode, { 1.0f - engine.mode, engine.mode } },
                    { ids::bypass, { 1.0f, 0.0f } },
                };

                int allocations = 0, locks = 0;
                runAsAudioThread (proc,
                                  [&]
                                  {
                                      SineBlocks sine (proc);
                                      // The tree hands its listeners the ID as a string it owns: built here, outside the count.
                                      auto change = [&] (const juce::String& id, std::atomic<float>* raw, float plain)
                                      {
                                          raw->store (plain);
                                          proc.parameterChanged (id, plain);
                                      };
                                      sine.play (20); // warm-up: the first fade-in
                                      // The first pass meets what is created once; the second is judged.
                                      for (int pass = 0; pass < 2; ++pass)
                                          for (const auto& [id, values] : switches)
                                          {
                                              const juce::String idText (id.text);
                                              auto* raw = proc.apvts.getRawParameterValue (idText);
                                              const int a0 = rindle::test::countedAllocations().load(),
                                                        l0 = rindle::test::countedLocks().load();
                                              {
                                                  CountingScope counting;
                                                  change (idText, raw, values.first);
                                                  sine.play (12); // longer than the 40 ms round trip of the switch fade
                                                  change (idText, raw, values.second);
                                                  sine.play (12);
                                              }
                                              const int a = rindle::test::countedAllocations().load() - a0;
                                              const int l = rindle::test::countedLocks().load() - l0;
                                              if (pass == 0)
                                                  continue;
                                              EXPECT_EQ (a + l, 0)
                                                  << id.text << ": " << a << " allocations, " << l << " locks";
                                              allocations += a;
                                              locks += l;
                                          }
                                  });
                EXPECT_EQ (allocations, 0);
                EXPECT_EQ (locks, 0);
            }
#endif
}

// With the diagnostic log on, every block publishes its figures and, once a second, the
// prepared ones: atomics only, while the log's writer reads them on its own thread.
TEST (AudioThread, PublishingToTheDiagnosticLogNeitherAllocatesNorLocks)
{
#if ! RINDLE_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is not available under a sanitizer";
#else
    rindle::test::PrivateAppDataFolder appData;
    ::setenv ("RINDLE_GPU_LOG", "1", 1);
    {
        TamselProcessor proc;
        ::unsetenv ("RINDLE_GPU_LOG");
        ASSERT_TRUE (ProcessorInternals::gpuLogStarted (proc));

        SineBlocks sine (proc);
        proc.prepareToPlay (48000.0, 256);
        runAsAudioThread (proc, [&] { sine.play (20); }); // what is created once
        proc.prepareToPlay (48000.0, 256);           // the next block publishes the snapshot

        int allocations = 0, locks = 0;
        runAsAudioThread (proc,
                          [&]
                          {
                              const int a0 = rindle::test::countedAllocations().load(),
                                        l0 = rindle::test::countedLocks().load();
                              {
                                  CountingScope counting;
                                  sine.play (400); // two seconds: three snapshots
                              }
                              allocations = rindle::test::countedAllocations().load() - a0;
                              locks = rindle::test::countedLocks().load() - l0;
                          });
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);
    }
#endif
}
