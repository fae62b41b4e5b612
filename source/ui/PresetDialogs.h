#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace rindle
{

/** The preset dialogs and warnings: the toolkit side of saving and loading presets. Each dialog
    is asynchronous and returns at once; its callback runs on the message thread with the chosen
    file (an empty File when cancelled) unless `alive` reads false by then. */
namespace presetdialogs
{
void launchSave (const juce::File& folder, std::shared_ptr<std::atomic<bool>> alive,
                 std::function<void (const juce::File&)> onChosen);
void launchLoad (const juce::File& folder, std::shared_ptr<std::atomic<bool>> alive,
                 std::function<void (const juce::File&)> onChosen);
/** An asynchronous warning box titled "Rindle Tamsel"; from another thread it is posted to
        the message thread; without a message manager nothing is shown. */
void showWarning (const juce::String& message);
} // namespace presetdialogs

} // namespace rindle
