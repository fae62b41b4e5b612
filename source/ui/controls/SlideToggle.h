#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** A segmented switch of two to four positions with a sliding thumb. A click never moves it:
    the owner hears which position was clicked and decides where the thumb goes. Message thread. */
class SlideToggle : public juce::Component, private juce::Timer
{
public:
    SlideToggle() = default;
    ~SlideToggle() override;

    void mouseDown (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;

    void setLabels (const juce::String& a, const juce::String& b);
    void setLabels (const juce::String& a, const juce::String& b, const juce::String& c, const juce::String& d);
    void setLabels (const juce::StringArray& texts);
    void setColours (juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour text);
    void setColours (juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour c3, juce::Colour text);

    void setPosition (int index, bool animate);
    int getPosition() const noexcept { return targetPosition; }
    float getDisplayPosition() const noexcept { return displayPosition; }
    int getNumPositions() const noexcept { return numPositions; }
    const juce::String& getLabel (int k) const { return labels[(size_t) juce::jlimit (0, 3, k)]; }
    juce::Colour getPositionColour (int k) const { return positionColours[(size_t) juce::jlimit (0, 3, k)]; }
    juce::Colour getTextColour() const noexcept { return textColour; }
    bool isAnimating() const noexcept { return isTimerRunning(); }

    void setFontHeight (float h);
    float getFontHeight() const noexcept { return fontHeight; }
    void setTypeface (juce::Typeface::Ptr tf);
    juce::Typeface::Ptr getTypeface() const { return typeface; }

    /** The clicked position for a press at local x: integer part of positions x x / width. */
    int positionForX (float x) const noexcept;
    /** The thumb colour at a (fractional) position. */
    juce::Colour interpolateColor (float p) const noexcept;
    /** One 60 Hz animation step (public so the slide can be stepped without waiting). */
    void animationTick();

    std::function<void()> onClick;
    std::function<void (int)> onPositionClick;
    std::function<void (int, int)> onPositionClickStep;

private:
    void timerCallback() override { animationTick(); }

    int targetPosition = 0;
    float displayPosition = 0.0f;
    int numPositions = 2;
    std::array<juce::String, 4> labels { "A", "B", {}, {} };
    std::array<juce::Colour, 4> positionColours { juce::Colour (0xff4fc3f7), juce::Colour (0xffff9800),
                                                  juce::Colour (0xffff8800), juce::Colour (0xfffdd835) };
    juce::Colour textColour { 0xffddddee };
    float fontHeight = 12.0f;
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlideToggle)
};
