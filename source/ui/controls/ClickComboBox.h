#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rindle
{

/** A combo box that shows its item but never opens its own list: with `onClick` set a press runs
    it instead. The wheel and the keyboard never change the item. */
class ClickComboBox : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;

    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickComboBox)
};

} // namespace rindle
