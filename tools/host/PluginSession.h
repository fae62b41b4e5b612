#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace rhost
{
/** Runs the message loop of this process (and so the plug-in's, which JUCE's VST3 host drives
    through its run loop) for the given time. */
void pumpMessages (int milliseconds);

/** Finds the plug-in class in a .vst3 bundle through JUCE's VST3 format, as a DAW's scan does. */
bool findPluginDescription (const juce::File& bundle, juce::PluginDescription& description, juce::String& error);

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                           double sampleRate, int blockSize, juce::String& error);

/** The VST3 parameter ID that JUCE's VST3 client gives a parameter with this string ID: the
    string's 32-bit hash with the top bit cleared. */
juce::uint32 vst3ParamIdForString (const juce::String& parameterId);

/** A parameter by key: "#<index>" (host order), a VST3 numeric ID, a string parameter ID (found
    through its hash) or an exact display name. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& key);

/** The VST3 numeric ID of a hosted parameter, as text. */
juce::String vst3IdOf (juce::AudioProcessorParameter&);

/** One parameter assignment from the command line: KEY=VALUE (normalised 0..1) or KEY=TEXT. */
struct ParamSetting
{
    juce::String key, text;
    bool byText = false;
    float normalised = 0.0f;
    double atSeconds = -1.0; // automation time; negative: before processing starts
};

bool parseSetting (const juce::String& argument, bool byText, bool timed, ParamSetting& out, juce::String& error);

/** Resolves the setting to a parameter and a normalised value (text goes through the plug-in's
    own text-to-value conversion). Must run on the message thread. */
bool resolveSetting (juce::AudioPluginInstance&, ParamSetting& setting, juce::AudioProcessorParameter*& parameter,
                     juce::String& error);

struct RunOptions
{
    double sampleRate = 48000.0;
    int maxBlock = 512;
    int minBlock = 512;   // equal to maxBlock: fixed block size
    juce::int64 seed = 1; // random block sizes
    bool doublePrecision = false;
    int settleMs = 300; // message-loop time after prepareToPlay (latency arrives asynchronously)
    std::vector<std::pair<juce::AudioProcessorParameter*, ParamSetting>> automation;
    // Render as a DAW's bounce does: the plug-in is told the host processes non-realtime.
    bool offline = false;
    // Stream at the speed of real time: after every block, sleep for its length.
    bool realtimePacing = false;
};

struct RunResult
{
    bool ok = false;
    juce::String error;
    juce::AudioBuffer<double> output;
    int latencyAfterPrepare = 0, latencyAfterRun = 0;
    int blocks = 0, smallestBlock = 0, largestBlock = 0;
    double processSeconds = 0.0;
};

/** Prepares the instance, streams the input through it on a separate audio thread while this
    (the message) thread keeps running the message loop, and releases it again. The input's
    channels are mapped onto the instance's input channels (the last input channel repeats when
    the file has fewer). */
RunResult runThroughPlugin (juce::AudioPluginInstance&, const juce::AudioBuffer<double>& input, const RunOptions&);

/** Layout helpers. */
juce::AudioChannelSet channelSetFromName (const juce::String& name, bool& ok);
juce::String describeLayout (const juce::AudioProcessor::BusesLayout&);
} // namespace rhost
