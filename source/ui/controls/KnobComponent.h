#pragma once

#include "ui/controls/KnobArt.h"
#include "ui/controls/ValueEditorDismisser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace rindle
{
/** The rotary control of every panel: a rotary slider with filmstrip art, a right-click (or
    Ctrl-click) action, a guard that keeps the value steady while the user holds the knob, a
    double-click reset that ignores drags, and a typed-value editor over its readout.

    Owners: attachments are usually destroyed before the knob they drive. Call
    finishOpenDrag() first in the owner's destructor so that a drag in progress ends its change
    gesture while the attachment still exists; the host must never be left with a parameter
    touched. */
class KnobComponent : public juce::Slider
{
public:
    enum Style
    {
        Standard = 0,
        Small = 1
    };

    /** The art the knob shows for its size, colour and cap. */
    struct Art
    {
        const FilmstripKind* kind = nullptr; // null: no art (the vector knob is drawn)
        int frameW = 0, frameH = 0;
        float centreX = 0.0f, centreY = 0.0f;
        float bodyRatio = 1.0f;
        bool reversed = false;
        int frameOffset = 0;
        float topRatio = 0.0f;
        juce::Image shadow;
        float shadowCentreX = 0.0f, shadowCentreY = 0.0f, shadowDiameter = 0.0f;
    };

    explicit KnobComponent (Style style);
    ~KnobComponent() override;

    void setStepIndicators (int count);
    float getPointerProportion() const;
    juce::Rectangle<float> valueTextRectLocal() const;

    void openValueEditor();
    void commitValueEditor (bool apply);
    bool isValueEditorOpen() const { return valueEditor != nullptr; }
    juce::TextEditor* getValueEditor() const { return valueEditor.get(); }

    /** Ends a drag in progress as a release would (its change gesture included); nothing when
        no drag is open. */
    void finishOpenDrag();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void valueChanged() override;

    // Art and painting.
    Art currentArt() const;
    juce::Rectangle<float> knobFrameRectFor (const Art& art) const;
    juce::Rectangle<float> knobFrameRect() const { return knobFrameRectFor (currentArt()); }
    bool displayIsLarge() const;
    juce::Image shadowForDisplaySize() const;
    float shadowCx() const;
    float shadowCy() const;
    float shadowDia() const;
    void drawPanelShadowUnderlay (juce::Graphics& g) const;
    /** Draws the shadow of every visible knob that is a direct child of the panel. */
    static void paintPanelShadows (juce::Graphics& g, juce::Component& panel);
    /** Everything the shadows `paintPanelShadows` draws depend on, besides the panel's width. */
    static juce::String panelShadowKey (juce::Component& panel);

    /** The frame index shown for a drawn position p (0..1) in a strip of `frames` frames. */
    static int frameIndexFor (float p, int frames, bool reversed, int frameOffset);
    /** The frame currently cached for painting (tests and benchmarks look at it). */
    const juce::Image& getCachedFrame() const { return cachedFrame; }
    int getCachedFrameIndex() const { return cachedFrameIndex; }

    std::function<void()> onRightClick;
    juce::RangedAudioParameter* boundParameter = nullptr;
    bool pointerCap = false;
    int colourIndex = 0;

private:
    float uiScale() const;
    juce::Rectangle<float> knobArea() const;
    void paintTicks (juce::Graphics&, float p, float d, juce::Point<float> centre, float u) const;
    void paintFrame (juce::Graphics&, const Art&, float p);
    void paintVectorKnob (juce::Graphics&, float p, float d, juce::Point<float> centre, float u) const;
    void prefetchArt();
    void closeValueEditor();
    void retireValueEditor();

    bool movedThisGesture = false;
    bool lastGestureDragged = false;
    bool previousGestureDragged = false;
    std::unique_ptr<juce::TextEditor> valueEditor;
    std::unique_ptr<ValueEditorDismisser> editorDismisser;
    // A closed editor is deleted on the next message, never inside its own callback.
    std::unique_ptr<juce::TextEditor> retiredEditor;
    bool valueEdited = false;
    bool gestureActive = false;
    bool rightClickConsumed = false;
    bool internalChange = false;
    bool reverting = false;
    double lastValue = 0.0;
    // A change from elsewhere that the guard held off during the hold; shown after release.
    std::optional<double> heldOffValue;
    Style style;
    int stepIndicators = 0;

    juce::Image cachedFrame;
    const void* cachedSource = nullptr;
    int cachedFrameIndex = -1;
    int cachedFrameWidth = 0, cachedFrameHeight = 0;

    // The panel shadow resampled once per size and sub-pixel offset, then drawn 1:1.
    mutable juce::Image cachedShadow;
    mutable const void* cachedShadowSource = nullptr;
    mutable float cachedShadowKey[4] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobComponent)
};
} // namespace rindle
