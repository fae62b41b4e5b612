#pragma once

#include "ui/controls/OptionsMenu.h"

#include <functional>
#include <set>
#include <vector>

namespace rindle
{

/** What a preset-folder walk does with what it finds. */
struct PresetScanSink
{
    /** A preset file got `id`; `boxText` is its path below the scanned root, without extension. */
    std::function<void (const juce::File& file, const juce::String& boxText, int id)> addPreset;
    /** The menu action of the preset with `id`. */
    std::function<std::function<void()> (int id)> makeAction;
};

/** Folders a walk has entered, by canonical path. Links are followed (a linked folder of presets
    is reasonable), but a folder that is already on the route or already scanned is never
    entered again and the walk goes at most maxDepth folders deep, so a link back to the preset
    folder or an ancestor cannot make it run away, and every preset is listed once. */
struct PresetScanGuard
{
    std::set<juce::String> entered;
    int maxDepth = 16;
};

/** The preset items of one folder: first a section per sub-folder that holds a preset at any
    depth, then an action per preset file, both sorted by full path ignoring case. Ids are handed
    out depth first, a folder's sub-folders before its own files; the reserved names "User
    Default" and "Factory Default" (any case) are skipped. */
std::vector<OptionsMenu::Item> scanPresetFolder (const juce::File& folder, const juce::String& prefix, int& nextId,
                                                 const PresetScanSink& sink, PresetScanGuard& guard, int depth = 0);

/** The folder's path with every link and "." or ".." resolved; its plain path when that fails. */
juce::String canonicalFolderPath (const juce::File& folder);

} // namespace rindle
