// The top bar's preset list: the preset box items, the menu tree the editor's preset menu is
// built from, the files behind the ids from 1001, and what a selection does.
#include "ui/TopBar.h"

#include "processor/PluginProcessor.h"
#include "ui/PresetScan.h"

namespace rindle
{

namespace
{
// File ids start above both fixed ids, so a single comparison tells them apart. Zero is not used
// because a JUCE combo box reserves it for no selection.
constexpr int kFactoryId = 1;
constexpr int kUserDefaultId = 1000;
constexpr int kFirstFileId = 1001;

OptionsMenu::Item fixedItem (const char* label, int id, std::function<void()> action)
{
    OptionsMenu::Item item;
    item.label = label;
    item.kind = OptionsMenu::Item::action;
    item.radioGroup = id;
    item.onSelect = std::move (action);
    return item;
}
} // namespace

// The returned action may run after the bar is gone, hence the SafePointer check. It selects the
// id in the box first, because applyPresetSelection reads the new preset's name from there.
std::function<void()> TopBar::presetItemAction (int id)
{
    juce::Component::SafePointer<TopBar> safe (this);
    return [safe, id]
    {
        if (safe == nullptr)
            return;
        safe->presetBox.setSelectedId (id, juce::dontSendNotification);
        safe->applyPresetSelection (id);
    };
}

std::vector<OptionsMenu::Item> TopBar::scanPresetDir (const juce::File& folder, const juce::String& prefix, int& nextId)
{
    PresetScanSink sink;
    // File and box item are added together so that presetFiles[id - 1001] is the file behind an
    // id. That holds only while ids are handed out consecutively in the order of these calls.
    sink.addPreset = [this] (const juce::File& file, const juce::String& text, int id)
    {
        presetFiles.push_back (file);
        presetBox.addItem (text, id);
    };
    sink.makeAction = [this] (int id) { return presetItemAction (id); };
    PresetScanGuard guard;
    return scanPresetFolder (folder, prefix, nextId, sink, guard);
}

void TopBar::rebuildPresetList()
{
    // Read before the clear below, which drops the selection.
    const int prevId = presetBox.getSelectedId();
    const auto prevText = presetBox.getText();

    presetBox.clear (juce::dontSendNotification);
    presetFiles.clear();
    presetMenuItems.clear();

    presetBox.addItem ("User Default", kUserDefaultId);
    presetBox.addItem ("Factory Default", kFactoryId);
    presetMenuItems.push_back (fixedItem ("User Default", kUserDefaultId, presetItemAction (kUserDefaultId)));
    presetMenuItems.push_back (fixedItem ("Factory Default", kFactoryId, presetItemAction (kFactoryId)));

    const auto folder = processor.getUserPresetDirectory();
    if (folder.isDirectory())
    {
        // Restarts at 1001 to match the presetFiles list just emptied.
        int nextId = kFirstFileId;
        auto items = scanPresetDir (folder, {}, nextId);
        if (! items.empty())
        {
            OptionsMenu::Item separator;
            separator.kind = OptionsMenu::Item::separator;
            presetMenuItems.push_back (std::move (separator));
            for (auto& item : items)
                presetMenuItems.push_back (std::move (item));
        }
    }

    // The selection is restored by name, since ids follow scan order: a new file listed ahead of
    // preset 1003 can make it 1004. The first item with the same text wins, and with no match the
    // box stays unselected.
    if (prevId > 0 && prevText.isNotEmpty())
    {
        for (int i = 0; i < presetBox.getNumItems(); ++i)
        {
            if (presetBox.getItemText (i) != prevText)
                continue;
            const int id = presetBox.getItemId (i);
            presetBox.setSelectedId (id, juce::dontSendNotification);
            // The preset only moved in the list, so the stored ids are updated without loading it
            // again.
            if (id != prevId)
            {
                const int slot = processor.currentAbSlot.load();
                processor.currentPresetId = id;
                processor.abPresetIds[slot] = id;
                processor.setAbPresetName (slot, prevText);
            }
            break;
        }
    }
}

// Expects the box to show id already. The processor's id and slot name are written before loading,
// and revert puts the earlier values back if the load returns false.
void TopBar::applyPresetSelection (int id)
{
    const int prevId = processor.currentPresetId.load();
    // The box has moved on to the new item, so the earlier name is looked up through its id.
    const auto prevText = presetBox.indexOfItemId (prevId) >= 0
        ? presetBox.getItemText (presetBox.indexOfItemId (prevId))
        : juce::String();
    const auto newText = presetBox.getText();
    const int slot = processor.currentAbSlot.load();

    processor.currentPresetId = id;
    processor.abPresetIds[slot] = id;
    if (newText.isNotEmpty())
        processor.setAbPresetName (slot, newText);

    auto revert = [&]
    {
        presetBox.setSelectedId (prevId, juce::dontSendNotification);
        processor.currentPresetId = prevId;
        processor.abPresetIds[slot] = prevId;
        if (prevText.isNotEmpty())
            processor.setAbPresetName (slot, prevText);
    };

    if (id >= kFirstFileId)
    {
        // For example, id 1003 gives index 2.
        const auto index = (size_t) (id - kFirstFileId);
        if (index < presetFiles.size() && ! processor.loadPresetFromPath (presetFiles[index], false, true))
            revert();
    }
    else if (id == kFactoryId)
    {
        processor.applyFactoryPreset ({});
    }
    else if (id == kUserDefaultId)
    {
        // This entry is listed whether or not the file exists, so a failed load has to be undone
        // here as well.
        if (! processor.loadPresetFromPath (processor.getUserPresetDirectory().getChildFile ("User Default.qrpd"), true,
                                            true))
            revert();
    }
}

} // namespace rindle
