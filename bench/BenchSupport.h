#pragma once

// What the benchmarks that run the whole processor share: a private application-data folder
// (the processor reads the user default from there, never from the real one), the framework
// brought up and shut down in order by the benchmark program's main (BenchMain.cpp), and a
// feeder of two steady sines.
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace rindle::bench
{

// The framework must be running (BenchMain.cpp starts it before any benchmark and stops it
// after the last one, once every processor is gone).
inline std::unique_ptr<TamselProcessor> makeProcessor()
{
    jassert (juce::MessageManager::getInstanceWithoutCreating() != nullptr);
    return std::make_unique<TamselProcessor>();
}

// Two sines of different pitch, one per channel, continued from block to block. The sines are
// worked out once, at construction, for a whole number of blocks; fill() only copies the next
// block into the buffer, so a timed region around process() measures the processor alone.
struct SineFeeder
{
    SineFeeder (float levelLeft, float levelRight) : left (levelLeft), right (levelRight) {}

    void fill()
    {
        const int n = buffer.getNumSamples();
        if ((int) cycle[0].size() != n * kCycleBlocks)
            makeCycle (n);
        for (int c = 0; c < 2 && c < buffer.getNumChannels(); ++c)
            std::copy_n (cycle[c].data() + (size_t) (next * n), (size_t) n, buffer.getWritePointer (c));
        next = (next + 1) % kCycleBlocks;
    }

    void process (TamselProcessor& proc) { proc.processBlock (buffer, midi); }

    void block (TamselProcessor& proc)
    {
        fill();
        process (proc);
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    float left, right;

private:
    static constexpr int kCycleBlocks = 64;
    std::vector<float> cycle[2];
    int next = 0;

    void makeCycle (int n)
    {
        const size_t len = (size_t) n * kCycleBlocks;
        cycle[0].resize (len);
        cycle[1].resize (len);
        for (size_t i = 0; i < len; ++i)
        {
            const float t = (float) i;
            cycle[0][i] = left * std::sin (0.0571f * t);
            cycle[1][i] = right * std::sin (0.0433f * t);
        }
        next = 0;
    }
};

} // namespace rindle::bench
