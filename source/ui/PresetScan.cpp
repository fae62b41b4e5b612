/*
 * Turns a folder tree of preset files into menu items by recursion. Each call lists one folder,
 * lets the recursive calls fill the sections, then adds its own files, while one id counter, sink
 * and guard are shared by the whole walk.
 */
#include "ui/PresetScan.h"

#include <climits>
#include <cstdlib>

namespace rindle
{

namespace
{
juce::Array<juce::File> sortedChildren (const juce::File& folder, int kind, const juce::String& pattern)
{
    // Hidden entries are included; links are followed.
    auto found = folder.findChildFiles (kind, false, pattern, juce::File::FollowSymlinks::yes);
    // Sorted because the file system promises no order, and ids follow this order.
    std::sort (found.begin(), found.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    return found;
}
} // namespace

juce::String canonicalFolderPath (const juce::File& folder)
{
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist, for example, hence the fallback to the
    // unresolved path.
    if (::realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);
    return folder.getFullPathName();
}

std::vector<OptionsMenu::Item> scanPresetFolder (const juce::File& folder, const juce::String& prefix, int& nextId,
                                                 const PresetScanSink& sink, PresetScanGuard& guard, int depth)
{
    std::vector<OptionsMenu::Item> items;
    // A folder seen before yields no items, so the caller adds no section for it. A new walk
    // therefore needs a fresh guard, or its root would count as already entered.
    if (! guard.entered.insert (canonicalFolderPath (folder)).second)
        return items;

    // With maxDepth 16, a folder at depth 16 still lists its own files but none of its
    // sub-folders.
    if (depth < guard.maxDepth)
    {
        for (const auto& child : sortedChildren (folder, juce::File::findDirectories, "*"))
        {
            auto sub = scanPresetFolder (child, prefix + child.getFileName() + "/", nextId, sink, guard, depth + 1);
            if (! sub.empty())
            {
                OptionsMenu::Item section;
                section.kind = OptionsMenu::Item::section;
                section.label = child.getFileName();
                section.children = std::move (sub);
                items.push_back (std::move (section));
            }
        }
    }

    for (const auto& file : sortedChildren (folder, juce::File::findFiles, "*.qrpd"))
    {
        const auto name = file.getFileNameWithoutExtension();
        if (name.equalsIgnoreCase ("User Default") || name.equalsIgnoreCase ("Factory Default"))
            continue;

        // If nextId is 5 and the root holds A/x.qrpd and b.qrpd, x gets 5 with the text "A/x" and
        // b gets 6. Reserved names were skipped above and use up no id.
        const int id = nextId++;
        if (sink.addPreset)
            sink.addPreset (file, prefix + name, id);

        OptionsMenu::Item item;
        item.label = name;
        item.kind = OptionsMenu::Item::action;
        // The item carries the preset's id in radioGroup.
        item.radioGroup = id;
        if (sink.makeAction)
            item.onSelect = sink.makeAction (id);
        items.push_back (std::move (item));
    }
    return items;
}

} // namespace rindle
