#pragma once

// What the benchmarks that run the whole processor share: a private application-data folder
// (the processor reads the user default from there, never from the real one), the framework
// initialised once, and a feeder of two steady sines.
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace rindle::bench
{

inline std::unique_ptr<TamselProcessor> makeProcessor()
{
    static const bool homeSet = [] {
        char tmpl[] = "/tmp/rindle-bench-home-XXXXXX";
        if (const char* dir = ::mkdtemp (tmpl))
        {
            ::setenv ("HOME", dir, 1);
            ::setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/.config").c_str(), 1);
        }
        return true;
    }();
    (void) homeSet;
    static juce::ScopedJuceInitialiser_GUI juceInit;
    return std::make_unique<TamselProcessor>();
}

// Two sines of different pitch, one per channel, continued from block to block.
struct SineFeeder
{
    SineFeeder (float levelLeft, float levelRight) : left (levelLeft), right (levelRight) {}

    void block (TamselProcessor& proc)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float t = (float) (phase++);
            buffer.setSample (0, i, left * std::sin (0.0571f * t));
            buffer.setSample (1, i, right * std::sin (0.0433f * t));
        }
        proc.processBlock (buffer, midi);
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long phase = 0;
    float left, right;
};

} // namespace rindle::bench
