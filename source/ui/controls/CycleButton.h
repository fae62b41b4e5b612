#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rindle
{
/** A text button that steps through a cycle of states: a plain click reports +1, a click with
    Ctrl held or with the right button -1. Its toggle state and text are the owner's. */
class CycleButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    /** Called with the step (+1 or -1) on every click; a click does nothing while it is empty. */
    std::function<void (int step)> onCycle;

protected:
    using juce::TextButton::clicked;
    void clicked (const juce::ModifierKeys& mods) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CycleButton)
};
} // namespace rindle
