#pragma once

// Host-side state handling of the `state` command: restoring a saved host state from a file,
// restoring while audio runs, and randomised save / perturb / restore rounds in the manner of
// strict plug-in validators.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

namespace rhost
{
/** A host state as JUCE's VST3 hosting writes it (binary-wrapped XML whose parts are base64
    text "<size>.<data>"), checked before JUCE's hosting code sees it: that code sizes its
    buffer from the text before the dot without any check, so a damaged file (a size of "-5.",
    say) would make it throw and abort the host. Empty problem text: the blob is sound. */
juce::String problemWithHostState (const juce::MemoryBlock& blob);

/** Reads a saved host state (at most 64 MB) and checks it as above. */
bool readHostStateFile (const juce::File& file, juce::MemoryBlock& blob, juce::String& problem);

/** Audio streaming through an instance on a thread of its own (a sine at -18 dBFS, stereo, fixed
    block size) while the caller's thread stays the host's message thread. Prepares the instance
    on construction, stops, joins and releases it on destruction. */
class BackgroundAudio
{
public:
    BackgroundAudio (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);
    ~BackgroundAudio();

    /** Runs the message loop until the audio thread has processed `blocks` more blocks (or one
        second has passed). */
    void waitForBlocks (int blocks);
    juce::int64 blocksProcessed() const noexcept { return processed.load(); }

private:
    juce::AudioPluginInstance& instance;
    const int blockSize;
    std::atomic<bool> stop { false };
    std::atomic<juce::int64> processed { 0 };
    std::thread thread;
};

/** Hands a host state to the instance and lets it settle; with whileAudioRuns the instance
    processes audio on its own thread before, during and after the restore. */
void restoreHostState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob, bool whileAudioRuns);

struct RoundOptions
{
    int rounds = 20;
    juce::int64 seed = 1;
    bool audio = false;      // the instance processes audio on its own thread throughout
    bool busyLoop = false;   // the message loop runs (with a stream of messages) between the steps
    bool editorOpen = false; // the caller has opened the instance's editor
};

struct RoundMismatch
{
    int round = 0, index = 0;
    juce::String name;
    float expected = 0.0f, actual = 0.0f;
};

struct RoundsResult
{
    int rounds = 0, failedRounds = 0;
    std::vector<RoundMismatch> mismatches;
};

/** Each round, on `instance`: random raw values for every parameter (switches often in between),
    let the plug-in settle, save; random values again; move the A/B selector to the other slot;
    restore at once (so the plug-in's slot switch is still pending; with audio running the switch
    is let through first, see the source); let it settle and read every parameter back from the
    host side. What the
    saved state holds is read from `reference`, a second instance that restores the same state
    undisturbed. A parameter matches within 0.1 (normalised), a two-state one (a switch) exactly. */
RoundsResult runStateRounds (juce::AudioPluginInstance& instance, juce::AudioPluginInstance& reference,
                             const RoundOptions& options);
} // namespace rhost
