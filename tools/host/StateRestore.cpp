#include "StateRestore.h"

#include "PluginSession.h"

#include <cmath>

namespace rhost
{
namespace
{
constexpr juce::int64 kMaxStateFileBytes = 64 * 1024 * 1024;

/** Element nesting of an XML text, without parsing it (the parser recurses per level). */
int nestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != '<')
            continue;
        const auto next = p[1];
        if (next == '?' || next == '!')
            continue;
        if (next == '/')
        {
            --depth;
            continue;
        }
        auto q = p;
        while (! q.isEmpty() && *q != '>')
            ++q;
        const bool selfClosing = q[-1] == '/';
        if (! selfClosing)
            deepest = juce::jmax (deepest, ++depth);
    }
    return deepest;
}

/** "<size>.<base64>" as juce::MemoryBlock::toBase64Encoding writes it: a size of plain digits
        that the base64 characters after the dot can fill. */
juce::String problemWithBase64Part (const juce::String& name, const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0)
        return name + " has no size field";

    const auto sizeText = text.substring (0, dot);
    if (! sizeText.containsOnly ("0123456789") || sizeText.length() > 10)
        return name + " has a size field that is not a byte count (\"" + sizeText.substring (0, 20) + "\")";

    const auto declared = sizeText.getLargeIntValue();
    const auto payloadChars = (juce::int64) (text.length() - dot - 1);
    if (declared > (payloadChars * 6 + 7) / 8 || declared > kMaxStateFileBytes)
        return name + " declares " + juce::String (declared) + " bytes but holds at most "
            + juce::String ((payloadChars * 6) / 8);

    return {};
}
} // namespace

juce::String problemWithHostState (const juce::MemoryBlock& blob)
{
    if (blob.getSize() <= 8 || (juce::int64) blob.getSize() > kMaxStateFileBytes)
        return "not a host state (size " + juce::String ((juce::int64) blob.getSize()) + " bytes)";

    const auto* bytes = static_cast<const char*> (blob.getData());
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return "not a host state (no state header)";

    const auto declared = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto available = (juce::int64) blob.getSize() - 8;
    if (declared <= 0 || declared > available)
        return "the state header declares " + juce::String (declared) + " bytes of " + juce::String (available);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) declared);
    if (nestingDepth (text) > 8)
        return "the state's XML is nested too deeply";

    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return "the state's XML is not a VST3 plug-in state";

    for (auto* part : xml->getChildIterator())
        if (auto problem = problemWithBase64Part (part->getTagName(), part->getAllSubText().trim());
            problem.isNotEmpty())
            return problem;

    return {};
}

bool readHostStateFile (const juce::File& file, juce::MemoryBlock& blob, juce::String& problem)
{
    if (! file.existsAsFile())
    {
        problem = "no file " + file.getFullPathName();
        return false;
    }
    if (file.getSize() > kMaxStateFileBytes)
    {
        problem = file.getFullPathName() + " is too large for a state";
        return false;
    }
    if (! file.loadFileAsData (blob))
    {
        problem = "cannot read " + file.getFullPathName();
        return false;
    }
    problem = problemWithHostState (blob);
    return problem.isEmpty();
}

//==================================================================================================
BackgroundAudio::BackgroundAudio (juce::AudioPluginInstance& i, double sampleRate, int block)
    : instance (i), blockSize (block)
{
    instance.setNonRealtime (false);
    instance.prepareToPlay (sampleRate, blockSize);
    pumpMessages (50);

    thread = std::thread (
        [this, sampleRate]
        {
            const int channels =
                juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            const double step = juce::MathConstants<double>::twoPi * 997.0 / sampleRate;
            double phase = 0.0;
            const auto started = juce::Time::getMillisecondCounterHiRes();

            while (! stop.load())
            {
                for (int n = 0; n < blockSize; ++n, phase += step)
                    for (int ch = 0; ch < channels; ++ch)
                        buffer.setSample (ch, n, 0.125f * (float) std::sin (phase));
                instance.processBlock (buffer, midi);
                midi.clear();
                const auto done = processed.fetch_add (1) + 1;

                // Real-time pace, so the message thread and the audio thread interleave as in a DAW.
                const auto due = started + (double) done * blockSize * 1000.0 / sampleRate;
                while (! stop.load() && juce::Time::getMillisecondCounterHiRes() < due)
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
}

BackgroundAudio::~BackgroundAudio()
{
    stop.store (true);
    thread.join();
    pumpMessages (20);
    instance.releaseResources();
    pumpMessages (20);
}

void BackgroundAudio::waitForBlocks (int blocks)
{
    const auto target = processed.load() + blocks;
    const auto until = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    while (processed.load() < target && juce::Time::getMillisecondCounterHiRes() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

void restoreHostState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob, bool whileAudioRuns)
{
    std::unique_ptr<BackgroundAudio> audio;
    if (whileAudioRuns)
    {
        audio = std::make_unique<BackgroundAudio> (instance, 48000.0, 256);
        audio->waitForBlocks (4);
    }
    instance.setStateInformation (blob.getData(), (int) blob.getSize());
    pumpMessages (300);
    if (audio != nullptr)
        audio->waitForBlocks (4);
}

//==================================================================================================
namespace
{
bool isSwitch (juce::AudioProcessorParameter& p)
{
    return p.isDiscrete() && p.getNumSteps() == 2 && p.getText (0.0f, 64) == "Off" && p.getText (1.0f, 64) == "On";
}

bool isTwoState (juce::AudioProcessorParameter& p) { return p.isDiscrete() && p.getNumSteps() == 2; }

/** A raw value as a validator sets it; switches get in-between values half of the time. */
float randomRaw (juce::Random& r, juce::AudioProcessorParameter& p)
{
    if (isSwitch (p) && r.nextBool())
        return 0.3f + 0.4f * r.nextFloat();
    return r.nextFloat();
}

/** Keeps the message loop busy: a stream of small messages and a fast timer. */
struct MessageNoise : juce::Timer
{
    void timerCallback() override
    {
        for (int i = 0; i < 4; ++i)
            juce::MessageManager::callAsync ([] {});
    }
};

void pumpFor (int ms)
{
    if (ms > 0)
        pumpMessages (ms);
}
} // namespace

RoundsResult runStateRounds (juce::AudioPluginInstance& instance, juce::AudioPluginInstance& reference,
                             const RoundOptions& options)
{
    RoundsResult result;
    juce::Random r (options.seed);
    const auto& params = instance.getParameters();
    const auto& refParams = reference.getParameters();
    auto* selector = findParameter (instance, "presetAB");

    MessageNoise noise;
    if (options.busyLoop)
        noise.startTimer (1);

    std::unique_ptr<BackgroundAudio> audio;
    if (options.audio)
        audio = std::make_unique<BackgroundAudio> (instance, 48000.0, 256);

    // Between the steps the busy loop runs for a few milliseconds; the idle one not at all.
    auto between = [&]
    {
        if (options.busyLoop)
            pumpFor (1 + r.nextInt (12));
    };

    for (int round = 0; round < options.rounds; ++round)
    {
        const auto before = result.mismatches.size();

        for (auto* p : params)
            p->setValue (randomRaw (r, *p));
        if (audio != nullptr)
            audio->waitForBlocks (2);
        pumpFor (150);

        juce::MemoryBlock saved;
        instance.getStateInformation (saved);
        between();

        for (auto* p : params)
            if (p != selector)
                p->setValue (randomRaw (r, *p));
        between();

        // The other slot, just before the restore.
        if (selector != nullptr)
        {
            selector->setValue (selector->getValue() >= 0.5f ? 0.5f * r.nextFloat() : 0.5f + 0.5f * r.nextFloat());

            // While audio runs, JUCE's host hands what it set to the plug-in a second time at the
            // start of a block, and queues the edits the plug-in reports from its own thread (the
            // slot switch's) to pass them on later: whatever is still on its way when the restore
            // runs reaches the plug-in after it, by the host's ordering. So here the switch is
            // let through first (two blocks, then the host's queue), and the restore runs while
            // the audio does.
            if (audio != nullptr)
            {
                audio->waitForBlocks (2);
                pumpFor (60);
            }
        }
        between();

        instance.setStateInformation (saved.getData(), (int) saved.getSize());

        // Time for whatever the plug-in still does after the restore (a late slot switch would
        // reach the host through the plug-in's edits). With the editor open the plug-in's
        // message thread is ours, so the loop runs. Without it the plug-in's messages run on its
        // own thread and this one waits without running the loop: JUCE's host queues the edits
        // the plug-in reports from that thread and its timer hands them back to the plug-in, so
        // an edit reported just before the restore would be played back after it, which is the
        // host's ordering and not what this checks.
        if (options.editorOpen)
            pumpFor (150);
        else
            juce::Thread::sleep (150);

        reference.setStateInformation (saved.getData(), (int) saved.getSize());

        for (int i = 0; i < params.size() && i < refParams.size(); ++i)
        {
            auto* p = params[i];
            const float expected = refParams[i]->getValue(), actual = p->getValue();
            const bool match = isTwoState (*p) ? actual == expected : std::abs (actual - expected) <= 0.1f;
            if (! match)
                result.mismatches.push_back ({ round, i, p->getName (64), expected, actual });
        }

        ++result.rounds;
        if (result.mismatches.size() != before)
            ++result.failedRounds;
    }

    noise.stopTimer();
    audio.reset();
    pumpFor (50);
    return result;
}
} // namespace rhost
