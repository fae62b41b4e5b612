#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rindle
{
/** A button drawn as a hardware indicator: an LED lit by the toggle state with a label beside
    it, or (face mode) a console switch face with the label printed on it and the LED to its
    right. Clicking, toggling and binding are the framework button's and the owner's. */
class LedTextButton : public juce::Button
{
public:
    explicit LedTextButton (const juce::String& label);

    void setImages (juce::Image off, juce::Image on);
    void setLabelText (const juce::String& label);

    /** Face-mode geometry for a w x h button: the switch face box and the LED square. */
    static juce::Rectangle<float> faceBox (float w, float h, float ledScale);
    static juce::Rectangle<int> faceLedSquare (float w, float h, float ledScale);

    float ledScale = 1.0f;
    float labelFontHeight = 0.0f;
    bool faceMode = false;

protected:
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void paintFace (juce::Graphics&, bool highlighted, bool down, float d);
    void paintLed (juce::Graphics&, bool highlighted, bool down, float d);
    void drawLabel (juce::Graphics&, juce::Rectangle<float> box, juce::Colour colour, juce::Justification just);
    void drawLedImage (juce::Graphics&, juce::Rectangle<int> square, bool highlighted);

    juce::Image offImage, onImage;
    juce::String labelText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedTextButton)
};
} // namespace rindle
