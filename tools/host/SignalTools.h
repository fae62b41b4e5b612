#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace rhost
{
/** A test signal made by the host itself. */
struct SignalSpec
{
    juce::String kind = "sine"; // sine, impulse, noise, silence
    double frequency = 1000.0;  // sine only
    double levelDb = -18.0;     // peak level in dBFS (a sine's RMS lies 3.01 dB lower)
    double seconds = 2.0;
    double impulseAtSeconds = 0.25; // impulse only
    int channels = 2;
    juce::int64 seed = 1; // noise only
};

juce::AudioBuffer<double> generateSignal (const SignalSpec&, double sampleRate, juce::String& error);

/** Reads a WAV file (or any format JUCE reads without extra libraries) into double precision. */
bool readAudioFile (const juce::File&, juce::AudioBuffer<double>&, double& sampleRate, juce::String& error);

/** Writes 32-bit float WAV. */
bool writeWav (const juce::File&, const juce::AudioBuffer<double>&, double sampleRate, juce::String& error);

/** Levels of one channel over a sample range. dB values are floored at -200. */
struct ChannelLevels
{
    double rmsDb = -200.0, peakDb = -200.0;
    int peakIndex = -1;
    int nonFinite = 0;
    double maxStep = 0.0; // largest difference between neighbouring samples (a click shows here)
};

ChannelLevels measure (const juce::AudioBuffer<double>&, int channel, int start, int end);

double toDb (double linear);
} // namespace rhost
