#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace rindle
{
/** The UI scale of a control: its top-level component's width / 1100, limited to lo .. hi;
    1 while it has no top-level component. */
float controlScale (const juce::Component& component, float lo = 0.75f, float hi = 2.0f);

/** The component's Play font at the height (the default typeface when the component's
    look-and-feel is not the editor's or Play is not embedded). The height is not clamped. */
juce::Font playFontFor (const juce::Component& component, float height);

/** Makes a double-click (or an Alt-click) return the slider to the parameter's default; a
    parameter the tree does not hold leaves the slider untouched. */
void applyDoubleClickDefault (juce::Slider& slider, const juce::AudioProcessorValueTreeState& tree,
                              const juce::String& parameterId);

/** Which of the eleven dots of the position arc is lit for a proportion (any value). */
int dotArcSelectedDot (double proportion);

/** Draws the eleven-dot position arc and the value text of a knob onto its parent; called from
    the parent's paint after the knob shadows, so the knob's bounds are in g's coordinates. */
void drawDotArcForKnob (juce::Graphics& g, juce::Slider& knob, float scale);

/** The parameter's current value in real units (not snapped); 0 for an ID the tree lacks. */
float uiParamValue (const juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId);
} // namespace rindle
