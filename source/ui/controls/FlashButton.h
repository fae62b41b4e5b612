#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rindle
{

/** A text button that flashes an orange highlight for a third of a second after each click. */
class FlashButton : public juce::TextButton, private juce::Timer
{
public:
    using juce::TextButton::TextButton;
    ~FlashButton() override;

    void paint (juce::Graphics&) override;

    float getFlashLevel() const noexcept { return flashLevel; }
    bool isFlashing() const noexcept { return isTimerRunning(); }
    /** One 60 Hz fade step (public so a flash can be stepped without waiting). */
    void flashTick();

protected:
    using juce::TextButton::clicked;
    void clicked() override;

private:
    void timerCallback() override { flashTick(); }

    float flashLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlashButton)
};

} // namespace rindle
