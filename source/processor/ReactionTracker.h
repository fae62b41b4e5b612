#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <unordered_map>
#include <vector>

namespace rindle
{

/** Tells whether every change of the watched parameters made so far has been reacted to.

    A host may hand one change to the plug-in twice: to the processor with the audio block and to
    its controller on the message thread (the framework's VST3 client passes the controller's
    copy on to the processor while the host's transport is not playing). Whichever of them comes
    first sets the parameter and runs the reaction; the other finds the value unchanged and does
    nothing. When the message thread comes first, the audio thread can meet the new value before
    that reaction (EQ design, gain targets, switch requests) has finished, and an offline block
    would then hear the change a block or more later, depending on how the two threads were
    scheduled. An offline block asks `settled` first and waits while it answers false.

    Each reaction is bracketed by a `Reaction`, which counts it as running and records the value
    it started from. Settled means: no reaction is running, and every parameter holds a value a
    reaction has started from (the parameter's value is stored before its listeners are called,
    so a change whose reaction has not begun yet shows as a mismatch). */
class ReactionTracker
{
public:
    /** Before any reaction can run: the parameters to watch. */
    void watch (const std::vector<juce::RangedAudioParameter*>& parameters)
    {
        entries = std::vector<Entry> (parameters.size());
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            entries[i].parameter = parameters[i];
            entries[i].begunWith.store (parameters[i]->getValue());
            indexOf[parameters[i]->paramID] = i;
        }
    }

    /** One reaction to a change of the parameter with this ID, from construction to destruction. */
    class Reaction
    {
    public:
        Reaction (ReactionTracker& t, const juce::String& id) noexcept : tracker (t)
        {
            // Counted as running before its value is recorded: a reader that sees the value sees
            // the count too (see settled).
            tracker.running.fetch_add (1);
            if (const auto it = tracker.indexOf.find (id); it != tracker.indexOf.end())
            {
                auto& e = tracker.entries[it->second];
                e.begunWith.store (e.parameter->getValue());
            }
        }
        ~Reaction() { tracker.running.fetch_sub (1); }

    private:
        ReactionTracker& tracker;
        JUCE_DECLARE_NON_COPYABLE (Reaction)
    };

    /** Any thread, lock-free. */
    bool settled() const noexcept
    {
        for (const auto& e : entries)
            if (e.parameter->getValue() != e.begunWith.load())
                return false;
        return running.load() == 0;
    }

    /** Counts the values the parameters hold now as reacted to: for a waiter that gave up, so
        that a value that changed without telling its listeners cannot keep every later block
        from waiting. */
    void acceptCurrentValues() noexcept
    {
        for (auto& e : entries)
            e.begunWith.store (e.parameter->getValue());
    }

private:
    struct Entry
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float> begunWith { 0.0f };

        Entry() = default;
        Entry (Entry&& other) noexcept : parameter (other.parameter), begunWith (other.begunWith.load()) {}
    };

    std::vector<Entry> entries;                     // fixed after watch
    std::unordered_map<juce::String, size_t> indexOf; // fixed after watch
    std::atomic<int> running { 0 };
};

} // namespace rindle
