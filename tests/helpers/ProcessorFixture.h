#pragma once

// The processor as the tests drive it: constructed in an application-data folder of its own
// (so its user default and presets meet no other test's), parameters set by ID constant, blocks
// run from a generator, and the message thread's deferred work run on request.
#include <gtest/gtest.h>

#include "params/ParamIds.h"
#include "processor/PluginProcessor.h"

#include "ProcessorInternals.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rindle::test
{

constexpr double kPi = 3.14159265358979323846;

/** Points the user application-data folder (XDG_CONFIG_HOME) at a fresh temporary folder for
    its lifetime and puts the previous setting back afterwards. */
class PrivateAppDataFolder
{
public:
    PrivateAppDataFolder()
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
        {
            hadPrevious = true;
            previous = old;
        }
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateAppDataFolder()
    {
        if (hadPrevious)
            ::setenv ("XDG_CONFIG_HOME", previous.c_str(), 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    juce::File getFile() const { return folder; }

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("rindle-app-data", {}, false);
    std::string previous;
    bool hadPrevious = false;

    JUCE_DECLARE_NON_COPYABLE (PrivateAppDataFolder)
};

/** Sets a parameter to a plain value as the host would (normalised, notifying the host). */
inline void setParam (TamselProcessor& p, ParamId id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id.text;
    ASSERT_TRUE (std::isfinite (plain)) << id.text;
    param->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, param->convertTo0to1 (plain)));
}

/** The same change made on a host thread (not the message thread), as automation arrives. */
inline void setParamFromHostThread (TamselProcessor& p, ParamId id, float plain)
{
    std::thread t ([&] { setParam (p, id, plain); });
    t.join();
}

using ParamList = std::vector<std::pair<ParamId, float>>;

/** Everything that colours the signal switched off: EQ out on both channels, no clipper, L/R. */
inline const ParamList& neutralChain()
{
    static const ParamList list {
        { ids::eqOn, 0.0f }, { ids::eqOnB, 0.0f }, { ids::clipper, 0.0f }, { ids::msStereoMode, 0.0f }
    };
    return list;
}

/** A generator gen (sampleIndex, channel) of a sine of the given frequency and amplitude. */
inline auto sineGenerator (double freq, double amplitude, double sampleRate)
{
    const double w = 2.0 * kPi * freq / sampleRate;
    return [=] (int i, int) { return (float) (amplitude * std::sin (w * i)); };
}

/** n samples of a sine. */
inline std::vector<float> sine (double freq, double amplitude, double sampleRate, int n)
{
    std::vector<float> s ((size_t) n);
    const auto gen = sineGenerator (freq, amplitude, sampleRate);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = gen (i, 0);
    return s;
}

/** Runs `total` samples of gen (sampleIndex, channel) through a processor in blocks of `block`;
    returns every channel. */
template <typename Gen>
std::vector<std::vector<float>> runBlocks (TamselProcessor& p, int total, int block, Gen gen, int channels = 2)
{
    std::vector<std::vector<float>> out ((size_t) channels);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        juce::AudioBuffer<float> b (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, gen (pos + i, ch));
        p.processBlock (b, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                out[(size_t) ch].push_back (b.getSample (ch, i));
    }
    return out;
}

/** A processor in a private application-data folder, with helpers to set, prepare and run it. */
struct ProcessorRig
{
    PrivateAppDataFolder appData; // first: outlives the processor, which writes into it
    TamselProcessor proc;

    void set (ParamId id, float plain) { setParam (proc, id, plain); }
    void set (const ParamList& list)
    {
        for (const auto& [id, value] : list)
            setParam (proc, id, value);
    }
    void setFromHostThread (ParamId id, float plain) { setParamFromHostThread (proc, id, plain); }

    void prepare (double sampleRate, int blockSize) { proc.prepareToPlay (sampleRate, blockSize); }

    /** The work that parameter changes off the message thread left for the message thread. */
    void runDeferredWork() { test::runDeferredWork (proc); }

    /** One buffer through the processor, in place. */
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        proc.processBlock (buffer, midi);
    }

    template <typename Gen>
    std::vector<std::vector<float>> run (int total, int block, Gen gen, int channels = 2)
    {
        return runBlocks (proc, total, block, gen, channels);
    }
};

/** The rig as a gtest fixture. */
struct ProcessorTest : ::testing::Test, ProcessorRig
{
};

} // namespace rindle::test
