/*
 * Loads a VST3 plug-in, turns textual parameter settings into parameter pointers and values, and
 * streams a buffer through the instance block by block. Work flows from findPluginDescription to
 * createInstance, then through parseSetting and resolveSetting, which yield the pairs that
 * RunOptions::automation holds, and ends in runThroughPlugin. There the calling thread keeps
 * dispatching messages while a second thread runs streamBlocks. The two threads share the atomic
 * done flag, the play head and the RunResult, which the caller touches again only after the join.
 * Failures come back as false, null or an error text.
 */
#include "PluginSession.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace rhost
{
// The deadline is tested after each 5 ms slice, so at least one slice runs even for zero or a
// negative time, and the call can overrun by about one slice. It dispatches on the calling thread,
// which has to be the message thread.
void pumpMessages (int milliseconds)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounterHiRes() + (double) juce::jmax (0, milliseconds);
    do
    {
        mm->runDispatchLoopUntil (5);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

bool findPluginDescription (const juce::File& bundle, juce::PluginDescription& description, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return false;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in class found in " + bundle.getFullPathName();
        return false;
    }

    // A bundle may hold several classes; the first one found wins. It is copied out because the
    // array deletes its descriptions on return.
    description = *found.getFirst();
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                           double sampleRate, int blockSize, juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    // The manager takes ownership of the format object.
    formats.addFormat (new juce::VST3PluginFormat());
    auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    // Guarantees that a null result comes with a text the caller can print.
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated";
    return instance;
}

juce::uint32 vst3ParamIdForString (const juce::String& parameterId)
{
    // The hash is a signed int, so it is cast before masking. A hash of -1 becomes 0xffffffff and
    // then 0x7fffffff; the result never exceeds 0x7fffffff.
    return ((juce::uint32) parameterId.hashCode()) & 0x7fffffffu;
}

juce::String vst3IdOf (juce::AudioProcessorParameter& p)
{
    // A parameter that is not a hosted one carries no ID of its own, so its index stands in for
    // it.
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p))
        return hosted->getParameterID();
    return juce::String (p.getParameterIndex());
}

// The lookups run from most to least specific and the first match wins: index, numeric ID, hashed
// string ID, display name. A key of digits that matches no ID still falls through to the last two,
// but a key starting with '#' never does. The result is null when nothing matches, and the pointer
// belongs to the instance.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& rawKey)
{
    const auto key = rawKey.trim();
    const auto& params = instance.getParameters();

    if (key.startsWithChar ('#'))
    {
        // getIntValue gives 0 for text without digits, so the digit checks below keep "#" and
        // "#abc" from selecting parameter 0. With 10 parameters, "#9" is the last valid index and
        // "#10" gives null.
        const auto index = key.substring (1).getIntValue();
        return key.length() > 1 && key.substring (1).containsOnly ("0123456789")
                && juce::isPositiveAndBelow (index, params.size())
            ? params[index]
            : nullptr;
    }

    if (key.isNotEmpty() && key.containsOnly ("0123456789"))
        for (auto* p : params)
            if (vst3IdOf (*p) == key)
                return p;

    // Compared as decimal text because vst3IdOf returns text.
    const auto hashed = juce::String (vst3ParamIdForString (key));
    for (auto* p : params)
        if (vst3IdOf (*p) == hashed)
            return p;

    for (auto* p : params)
        if (p->getName (1024) == key)
            return p;

    return nullptr;
}

// With timed set, "1.5:gain=0.25" gives atSeconds 1.5, key "gain" and normalised 0.25. Without it
// atSeconds keeps its negative default. No plug-in is needed here; resolveSetting looks up the key
// later.
bool parseSetting (const juce::String& argument, bool byText, bool timed, ParamSetting& out, juce::String& error)
{
    auto rest = argument;
    out = {};
    out.byText = byText;

    if (timed)
    {
        // Only the first colon separates the time, so later ones stay in the key or value.
        // Position 0 would mean an empty time and is refused like a missing colon.
        const auto colon = rest.indexOfChar (':');
        if (colon <= 0)
        {
            error = "automation needs SECONDS:KEY=VALUE, got '" + argument + "'";
            return false;
        }
        out.atSeconds = rest.substring (0, colon).getDoubleValue();
        rest = rest.substring (colon + 1);
    }

    const auto eq = rest.indexOfChar ('=');
    // Splitting at the first '=' lets the value contain more of them: "a=b=c" gives key "a" and
    // text "b=c".
    if (eq <= 0)
    {
        error = "expected KEY=VALUE, got '" + argument + "'";
        return false;
    }

    out.key = rest.substring (0, eq).trim();
    out.text = rest.substring (eq + 1);

    if (! byText)
    {
        const auto t = out.text.trim();
        // The character check has to come before the conversion, which reads a word such as "half"
        // as 0 and would let it pass the range check.
        if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        {
            error = "normalised value must be a number between 0 and 1: '" + argument + "'";
            return false;
        }
        const double v = t.getDoubleValue();
        if (! std::isfinite (v) || v < 0.0 || v > 1.0)
        {
            error = "normalised value outside 0..1: '" + argument + "'";
            return false;
        }
        out.normalised = (float) v;
    }
    return true;
}

bool resolveSetting (juce::AudioPluginInstance& instance, ParamSetting& setting,
                     juce::AudioProcessorParameter*& parameter, juce::String& error)
{
    // Assigned before the check, so the caller's pointer is null after an unknown key.
    parameter = findParameter (instance, setting.key);
    if (parameter == nullptr)
    {
        error = "no parameter '" + setting.key + "'";
        return false;
    }

    if (setting.byText)
    {
        const float v = parameter->getValueForText (setting.text);
        // Tested before the clamp because NaN compares false with both limits and would pass
        // through it. Finite values are pulled into range, so 1.2 becomes 1.0.
        if (! std::isfinite (v))
        {
            error = "the plug-in turned '" + setting.text + "' into a non-finite value for " + setting.key;
            return false;
        }
        setting.normalised = juce::jlimit (0.0f, 1.0f, v);
    }
    return true;
}

juce::AudioChannelSet channelSetFromName (const juce::String& name, bool& ok)
{
    // The flag is needed because an unknown name and "disabled" both return an empty set; callers
    // must test it rather than the set.
    ok = true;
    const auto n = name.trim().toLowerCase();
    if (n == "mono")
        return juce::AudioChannelSet::mono();
    if (n == "stereo")
        return juce::AudioChannelSet::stereo();
    if (n == "lcr")
        return juce::AudioChannelSet::createLCR();
    if (n == "quad")
        return juce::AudioChannelSet::quadraphonic();
    if (n == "5.1")
        return juce::AudioChannelSet::create5point1();
    if (n == "7.1")
        return juce::AudioChannelSet::create7point1();
    if (n == "disabled" || n == "none")
        return juce::AudioChannelSet::disabled();
    ok = false;
    return {};
}

juce::String describeLayout (const juce::AudioProcessor::BusesLayout& layout)
{
    auto name = [] (const juce::AudioChannelSet& s)
    {
        // These three cases use the same words that channelSetFromName accepts; other sets use
        // JUCE's description.
        if (s.isDisabled())
            return juce::String ("disabled");
        if (s == juce::AudioChannelSet::mono())
            return juce::String ("mono");
        if (s == juce::AudioChannelSet::stereo())
            return juce::String ("stereo");
        return s.getDescription();
    };
    return name (layout.getMainInputChannelSet()) + " -> " + name (layout.getMainOutputChannelSet());
}

//==================================================================================================
namespace
{
// Real-time pacing: one block takes as long as the audio it holds, as with a sound card.
// Sleeping to an absolute deadline keeps the stream from drifting behind.
struct RealtimePacer
{
    explicit RealtimePacer (double rate) : sampleRate (rate), start (std::chrono::steady_clock::now()) {}

    void waitUntilPlayed (juce::int64 samplesSoFar) const
    {
        if (sampleRate <= 0.0)
            return;
        // Computed from the total played, not from the previous wake-up. At 48000 Hz, 24000
        // samples are due 0.5 s after start; if a block finishes late, the next sleep is shorter,
        // and a deadline already past returns at once.
        const auto due = start
            + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                             std::chrono::duration<double> ((double) samplesSoFar / sampleRate));
        std::this_thread::sleep_until (due);
    }

    double sampleRate;
    std::chrono::steady_clock::time_point start;
};

// The transport as a DAW reports it while it plays or bounces: rolling, at the stream's position.
// A host that reports its transport stopped gets each automated value to the plug-in twice, with
// the block and (through JUCE's VST3 client, which passes a controller's changes on to the
// processor while nothing plays) from the message thread at whatever time that thread sends it,
// which may be after the block has moved on to the next value.
class StreamPlayHead : public juce::AudioPlayHead
{
public:
    explicit StreamPlayHead (double rate) : sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const auto samples = position.load();
        info.setTimeInSamples (samples);
        info.setTimeInSeconds (sampleRate > 0.0 ? (double) samples / sampleRate : 0.0);
        info.setIsPlaying (true);
        return info;
    }

    // Atomic because streamBlocks writes it on the audio thread while another thread may ask for
    // the position.
    std::atomic<juce::int64> position { 0 };

private:
    double sampleRate;
};

template <typename Sample>
void streamBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<double>& input,
                   const RunOptions& options, RunResult& result, std::atomic<bool>& done, StreamPlayHead& playHead)
{
    const int inChannels = instance.getTotalNumInputChannels();
    const int outChannels = instance.getTotalNumOutputChannels();
    // processBlock works in place, so the buffer must hold the larger of the two sides: 2 inputs
    // and 6 outputs need 6 channels.
    const int bufferChannels = juce::jmax (1, inChannels, outChannels);
    const int total = input.getNumSamples();

    juce::AudioBuffer<Sample> block (bufferChannels, juce::jmax (1, options.maxBlock));
    juce::MidiBuffer midi;
    juce::Random random (options.seed);
    size_t nextAutomation = 0;

    // Starts at the maximum so that the first block replaces it; a run without blocks resets it to
    // 0 below.
    result.smallestBlock = std::numeric_limits<int>::max();
    result.largestBlock = 0;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const RealtimePacer pacer (options.sampleRate);
    int pos = 0;
    while (pos < total)
    {
        // Both ends are included: with 64 and 512, nextInt (449) yields 0 to 448, hence 64 to 512.
        // The same seed repeats the same sizes.
        int n = options.minBlock >= options.maxBlock
            ? options.maxBlock
            : options.minBlock + random.nextInt (options.maxBlock - options.minBlock + 1);
        n = juce::jmin (n, total - pos);

        // Automation whose time has come is handed over before the block that contains it.
        while (nextAutomation < options.automation.size()
               && options.automation[nextAutomation].second.atSeconds * options.sampleRate < (double) (pos + n))
        {
            // The index only moves forward, so the list must be sorted by time. With 512-sample
            // blocks at 48000 Hz, a setting at 0.02 s (sample 960) is applied before the block
            // covering 512 to 1023. Negative times fall due before the first block.
            auto& a = options.automation[nextAutomation++];
            a.first->setValue (a.second.normalised);
        }

        // Channels beyond the inputs would otherwise still hold the previous block's output.
        block.clear();
        for (int ch = 0; ch < inChannels; ++ch)
        {
            // A mono input feeds index 0 to each instance channel. The input needs at least one
            // channel if the instance has inputs.
            const int src = juce::jmin (ch, input.getNumChannels() - 1);
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, (Sample) input.getSample (src, pos + i));
        }

        // Refers to the memory of block without copying, so the plug-in sees exactly n samples and
        // its output can be read from block afterwards.
        juce::AudioBuffer<Sample> view (block.getArrayOfWritePointers(), bufferChannels, n);
        playHead.position.store (pos);
        instance.processBlock (view, midi);
        // Drops events the plug-in produced, which would otherwise be its input in the next block.
        midi.clear();

        for (int ch = 0; ch < result.output.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                result.output.setSample (ch, pos + i, (double) block.getSample (ch, i));

        ++result.blocks;
        if (n > 0)
        {
            result.smallestBlock = juce::jmin (result.smallestBlock, n);
            result.largestBlock = juce::jmax (result.largestBlock, n);
        }
        pos += juce::jmax (n, 0);
        // A block of no samples cannot advance pos, so staying in the loop would never end it.
        if (n <= 0)
            break;
        if (options.realtimePacing)
            pacer.waitUntilPlayed (pos);
    }

    if (result.blocks == 0)
        result.smallestBlock = 0;
    // Wall-clock time, including copying and, with pacing on, the sleeps.
    result.processSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // Must stay last: it ends the caller's dispatch loop.
    done.store (true);
}
} // namespace

RunResult runThroughPlugin (juce::AudioPluginInstance& instance, const juce::AudioBuffer<double>& input,
                            const RunOptions& options)
{
    RunResult result;

    if (options.doublePrecision && ! instance.supportsDoublePrecisionProcessing())
    {
        result.error = "the plug-in does not support 64-bit processing";
        return result;
    }

    // Precision and the non-realtime flag are set before prepareToPlay so that the plug-in can
    // prepare for them.
    instance.setProcessingPrecision (options.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                             : juce::AudioProcessor::singlePrecision);
    instance.setNonRealtime (options.offline);
    instance.prepareToPlay (options.sampleRate, options.maxBlock);

    // The plug-in reports its latency from prepareToPlay; JUCE's VST3 host takes it in through
    // restartComponent, which may arrive later on the message thread.
    pumpMessages (options.settleMs);
    result.latencyAfterPrepare = instance.getLatencySamples();

    // Sized before the thread starts, since streamBlocks writes into it without resizing and takes
    // its channel count from it.
    result.output.setSize (juce::jmax (1, instance.getTotalNumOutputChannels()), input.getNumSamples());
    result.output.clear();

    std::atomic<bool> done { false };
    StreamPlayHead playHead (options.sampleRate);
    instance.setPlayHead (&playHead);
    std::thread audio (
        [&]
        {
            if (options.doublePrecision)
                streamBlocks<double> (instance, input, options, result, done, playHead);
            else
                streamBlocks<float> (instance, input, options, result, done, playHead);
        });

    // Dispatching here instead of blocking in join lets messages be handled while audio runs. The
    // join then ensures that the locals captured by reference outlive the thread.
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    audio.join();
    // The play head is a local, so the instance must let go of it before this function returns.
    instance.setPlayHead (nullptr);

    // Lets a latency change reported during the run arrive before it is read; the default settle
    // time of 300 is cut to 100 ms.
    pumpMessages (juce::jmin (options.settleMs, 100));
    result.latencyAfterRun = instance.getLatencySamples();
    instance.releaseResources();
    pumpMessages (20);

    result.ok = true;
    return result;
}
} // namespace rhost
