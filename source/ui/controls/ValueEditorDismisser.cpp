/*
 * Turns a press outside the editor into a callback on a later message, listening on the desktop
 * exactly as long as the object lives.
 */
#include "ui/controls/ValueEditorDismisser.h"

namespace rindle
{
ValueEditorDismisser::ValueEditorDismisser (juce::TextEditor& e, std::function<void()> callback)
    : editor (&e), onOutsideClick (std::move (callback)),
      openingMouseDownTime (juce::Desktop::getInstance().getMainMouseSource().getLastMouseDownTime())
{
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

ValueEditorDismisser::~ValueEditorDismisser() { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

void ValueEditorDismisser::mouseDown (const juce::MouseEvent& e)
{
    if (e.mouseDownTime == openingMouseDownTime)
        return;
    if (e.eventComponent == editor || editor->isParentOf (e.eventComponent))
        return;

    // The queued lambda captures no `this`, so it may run after the dismisser is deleted; the weak
    // pointer stops it once the editor is gone.
    juce::Component::SafePointer<juce::Component> weak (editor);
    juce::MessageManager::callAsync (
        [weak, callback = onOutsideClick]
        {
            if (dynamic_cast<juce::TextEditor*> (weak.getComponent()) == nullptr || callback == nullptr)
                return;
            callback();
        });
}
} // namespace rindle
