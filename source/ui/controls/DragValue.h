#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace rindle
{

class ValueEditorDismisser;

/** A compact numeric field bound to one host parameter: caption left, value right, a fill bar
    that grows with the value and "OFF" at zero. Drag up or right to raise it, double-click the
    value to type one, double-click elsewhere to reset, right-click (or Ctrl) for the owner's
    action. Message thread. */
class DragValue : public juce::Component
{
public:
    DragValue (juce::RangedAudioParameter& parameter, juce::String labelText, juce::Colour colour, int decimals);
    ~DragValue() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;

    void openValueEditor();
    void commitValueEditor (bool apply);
    juce::Rectangle<int> valueEditorRect() const;

    /** The caption and value areas in local pixels. */
    juce::Rectangle<int> captionArea() const;
    juce::Rectangle<int> valueArea() const;
    /** Drag distance in pixels along the dominant axis (dy counts up; a tie is vertical). */
    static float dragDelta (float dx, float dyUp) noexcept;

    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }
    bool isGestureActive() const noexcept { return gestureActive; }
    float getMaxValue() const noexcept { return maxValue; }

    std::function<void()> onRightClick;
    float fontHeight = 12.0f;
    juce::Typeface::Ptr typeface;

private:
    void closeValueEditorWithoutApplying();
    void retireValueEditor();
    int pad() const;
    int innerWidth() const;
    int split() const;

    std::unique_ptr<juce::TextEditor> valueEditor;
    std::unique_ptr<ValueEditorDismisser> editorDismisser;
    juce::RangedAudioParameter& parameter;
    juce::String labelText;
    juce::Colour colour;
    int decimals;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float maxValue = 1.0f;
    float dragStartValue = 0.0f;
    juce::Point<float> mouseDownPosition;
    bool movedThisGesture = false;
    bool lastGestureDragged = false;
    bool previousGestureDragged = false;
    bool gestureActive = false;
    float currentValue = 0.0f;
    bool actionPress = false; // the last press was a right-button or Ctrl press

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragValue)
};

} // namespace rindle
