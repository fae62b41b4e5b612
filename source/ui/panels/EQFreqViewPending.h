/*
 * Supplies a popup font, a parameter read in plain units and a listener that reports presses
 * outside a text editor. The listener is registered with the desktop for its whole life and keeps
 * a plain pointer to the editor, so its owner must destroy it before the editor.
 */
#pragma once

// TEMPORARY: stand-ins for the shared UI functions and the outside-click watcher until the
// editor's foundation lands; removed at that merge.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace rindle
{

inline juce::Font playFontFor (juce::Component&, float height) { return juce::Font (height); }

inline float uiParamValue (const juce::AudioProcessorValueTreeState& apvts, const juce::String& id)
{
    auto* p = apvts.getParameter (id);
    if (p == nullptr)
        return 0.0f;
    return p->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p->getValue()));
}

class ValueEditorDismisser : public juce::MouseListener
{
public:
    ValueEditorDismisser (juce::TextEditor& ed, std::function<void()> cb)
        : editor (&ed), onOutsideClick (std::move (cb)),
          openingMouseDownTime (juce::Desktop::getInstance().getMainMouseSource().getLastMouseDownTime())
    {
        juce::Desktop::getInstance().addGlobalMouseListener (this);
    }
    ~ValueEditorDismisser() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // The press that opened the editor may still arrive after registration; its time matches
        // the stored one, so it does not close the editor again.
        if (e.mouseDownTime == openingMouseDownTime)
            return;
        if (e.eventComponent == editor || editor->isParentOf (e.eventComponent))
            return;
        juce::Component::SafePointer<juce::Component> weak (editor);
        auto cb = onOutsideClick;
        // The callback may destroy both editor and listener, so it runs later from the message
        // loop on its own copies, and is skipped if the editor has gone by then.
        juce::MessageManager::callAsync ([weak, cb] {
            if (weak == nullptr || dynamic_cast<juce::TextEditor*> (weak.getComponent()) == nullptr || ! cb)
                return;
            cb();
        });
    }

private:
    juce::TextEditor* editor;
    std::function<void()> onOutsideClick;
    juce::Time openingMouseDownTime;
};

} // namespace rindle
