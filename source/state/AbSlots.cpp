/*
 * Holds two slots and moves the live state in and out of them under one lock. Callers pass the
 * live tree in and get back a copy of the tree to apply, so applying can happen after the lock is
 * released.
 */
#include "state/AbSlots.h"

namespace rindle
{

namespace
{
// Non-zero values map to slot 1, so this index stays inside the arrays. The methods that index
// directly need 0 or 1 from the caller.
int slotIndex (int slot) noexcept { return slot != 0 ? 1 : 0; }
} // namespace

juce::String AbSlots::getName (int slot) const
{
    const juce::ScopedLock sl (lock);
    return names[slotIndex (slot)];
}

void AbSlots::setName (int slot, const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    names[slotIndex (slot)] = name;
}

juce::ValueTree AbSlots::getState (int slot) const
{
    const juce::ScopedLock sl (lock);
    return trees[slotIndex (slot)].createCopy();
}

juce::ValueTree AbSlots::enter (uint8_t target, const juce::ValueTree& live)
{
    const juce::ScopedLock sl (lock);
    // Read before the store below, so the live tree and preset id land in the slot being left.
    const auto left = currentAbSlot.load();
    trees[left] = live;
    abPresetIds[left].store (currentPresetId.load());
    currentAbSlot.store (target);
    return trees[target].createCopy();
}

juce::ValueTree AbSlots::copy (int from, int to, const juce::ValueTree& live)
{
    const juce::ScopedLock sl (lock);
    if ((int) currentAbSlot.load() == from)
        trees[from] = live;

    // ValueTree is a shared handle; without the copy, later edits to one slot would show in the
    // other.
    if (trees[from].isValid())
        trees[to] = trees[from].createCopy();

    abPresetIds[to].store (abPresetIds[from].load());
    names[to] = names[from];

    // An empty tree tells the caller there is nothing to apply.
    if ((int) currentAbSlot.load() != to)
        return {};

    currentPresetId.store (abPresetIds[to].load());
    return trees[to].createCopy();
}

void AbSlots::snapshot (const juce::ValueTree& live, juce::ValueTree (&outTrees)[2], juce::String (&outNames)[2]) const
{
    const juce::ScopedLock sl (lock);
    for (int s = 0; s < 2; ++s)
    {
        // The stored tree of the active slot may lag behind the user's edits.
        outTrees[s] = (s == (int) currentAbSlot.load()) ? live : trees[s].createCopy();
        outNames[s] = names[s];
    }
}

void AbSlots::restore (const juce::ValueTree (&newTrees)[2], const juce::String* const (&newNames)[2], uint8_t active)
{
    const juce::ScopedLock sl (lock);
    for (int s = 0; s < 2; ++s)
    {
        if (newTrees[s].isValid())
            trees[s] = newTrees[s];
        if (newNames[s] != nullptr)
            names[s] = *newNames[s];
    }
    currentAbSlot.store (active);
    currentPresetId.store (abPresetIds[active].load());
}

void AbSlots::storeActive (const juce::ValueTree& live)
{
    const juce::ScopedLock sl (lock);
    trees[currentAbSlot.load()] = live;
}

void AbSlots::setCurrentPresetId (int id)
{
    const juce::ScopedLock sl (lock);
    currentPresetId.store (id);
    abPresetIds[currentAbSlot.load()].store (id);
}

} // namespace rindle
