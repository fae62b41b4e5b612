#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace rindle
{

/** The two A/B slots: a stored parameter tree and a preset-box name per slot, with the active
    slot and the preset ids that the owner keeps (the editor reads those directly). The trees
    and names are shared with the host's state calls on other threads, so they are reached only
    through these functions, under a lock that is held around the slot data alone and never while
    the parameter tree is copied or replaced. */
class AbSlots
{
public:
    AbSlots (std::atomic<uint8_t>& activeSlot, std::atomic<int> (&slotPresetIds)[2], std::atomic<int>& presetId)
        : currentAbSlot (activeSlot), abPresetIds (slotPresetIds), currentPresetId (presetId)
    {
    }

    juce::String getName (int slot) const;
    void setName (int slot, const juce::String& name);
    /** A copy of a slot's tree (invalid while the slot was never filled). */
    juce::ValueTree getState (int slot) const;

    /** Leaves the active slot for `target`: stores the live tree and the current preset id in the
        slot left and makes `target` active. Returns a copy of the entered slot's tree. */
    juce::ValueTree enter (uint8_t target, const juce::ValueTree& live);

    /** Copies slot `from` (its tree, first refreshed from the live tree while it is active, its
        preset id and its name) into slot `to`. Returns the tree to apply when `to` is active. */
    juce::ValueTree copy (int from, int to, const juce::ValueTree& live);

    /** The trees and names for a host state; the active slot always holds the live tree. */
    void snapshot (const juce::ValueTree& live, juce::ValueTree (&trees)[2], juce::String (&names)[2]) const;

    /** A host state's slots: valid trees and given names replace the stored ones, `active`
        becomes the active slot and its remembered preset the current one. */
    void restore (const juce::ValueTree (&trees)[2], const juce::String* const (&names)[2], uint8_t active);

    /** Stores the live tree in the active slot. */
    void storeActive (const juce::ValueTree& live);

    /** The current preset, and the active slot's, become the given id. */
    void setCurrentPresetId (int id);

private:
    std::atomic<uint8_t>& currentAbSlot;
    std::atomic<int> (&abPresetIds)[2];
    std::atomic<int>& currentPresetId;

    mutable juce::CriticalSection lock;
    juce::ValueTree trees[2];
    juce::String names[2];
};

} // namespace rindle
