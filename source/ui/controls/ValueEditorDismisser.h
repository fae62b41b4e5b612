#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rindle
{
/** Watches every mouse press of the application while an inline value editor is open and,
    for a press outside the editor, runs a callback through the message queue (after the press
    itself has been delivered), as long as the editor still exists. The press that opened the
    editor is ignored. The owner makes it right after opening its editor and deletes it before
    the editor. */
class ValueEditorDismisser : public juce::MouseListener
{
public:
    ValueEditorDismisser (juce::TextEditor& editor, std::function<void()> onOutsideClick);
    ~ValueEditorDismisser() override;

    void mouseDown (const juce::MouseEvent& e) override;

private:
    juce::TextEditor* editor;
    std::function<void()> onOutsideClick;
    juce::Time openingMouseDownTime;

    JUCE_DECLARE_NON_COPYABLE (ValueEditorDismisser)
};
} // namespace rindle
