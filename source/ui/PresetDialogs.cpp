/*
 * Opens the preset file dialogs and shows warning boxes without blocking the caller. Both dialogs
 * go through one helper, which checks the owner's shared flag before handing the chosen file on.
 * Warnings may start on another thread and are then passed to the message thread.
 */
#include "ui/PresetDialogs.h"

namespace rindle::presetdialogs
{

namespace
{
// `alive` and `onChosen` are used unchecked once the dialog closes, so neither may be empty. The
// flag is read once, just before `onChosen`, so the owner must clear it before anything `onChosen`
// uses goes away.
void launch (const char* title, const juce::File& folder, int flags, std::shared_ptr<std::atomic<bool>> alive,
             std::function<void (const juce::File&)> onChosen)
{
    auto chooser = std::make_shared<juce::FileChooser> (title, folder, "*.qrpd");
    // The callback keeps the dialog alive until it has run, and does nothing once its owner
    // is gone.
    chooser->launchAsync (
        flags,
        [chooser, alive = std::move (alive), onChosen = std::move (onChosen)] (const juce::FileChooser& fc)
        {
            if (! alive->load())
                return;
            onChosen (fc.getResult());
        });
}
} // namespace

void launchSave (const juce::File& folder, std::shared_ptr<std::atomic<bool>> alive,
                 std::function<void (const juce::File&)> onChosen)
{
    // With the overwrite flag the dialog itself asks before an existing file is picked.
    launch ("Save Preset", folder,
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                | juce::FileBrowserComponent::warnAboutOverwriting,
            std::move (alive), std::move (onChosen));
}

void launchLoad (const juce::File& folder, std::shared_ptr<std::atomic<bool>> alive,
                 std::function<void (const juce::File&)> onChosen)
{
    launch ("Load Preset", folder, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            std::move (alive), std::move (onChosen));
}

void showWarning (const juce::String& message)
{
    // Captures the text by value, because the posted call can run after this function has
    // returned.
    auto show = [message]
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Rindle Tamsel", message); };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;

    if (mm->isThisTheMessageThread())
        show();
    else
        juce::MessageManager::callAsync (show);
}

} // namespace rindle::presetdialogs
