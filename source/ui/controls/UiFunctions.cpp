/*
 * Gives the controls common helpers for scale, font, default value, position arc and parameter
 * reading. They keep no state of their own; what they need comes from the component or the
 * parameter tree passed in. Drawing the arc builds on three of them: the scale gives the knob's
 * margin, the dot choice gives the lit dot, and the font serves the value text.
 */
#include "ui/controls/UiFunctions.h"

#include "ui/controls/CustomLookAndFeel.h"

namespace rindle
{
float controlScale (const juce::Component& component, float lo, float hi)
{
    // A component without a parent is its own top level, so that case counts as having none. A
    // window 1650 wide gives 1.5; one 440 wide gives 0.4, raised to the default lower limit of
    // 0.75.
    if (auto* top = component.getTopLevelComponent(); top != nullptr && top != &component)
        return juce::jlimit (lo, hi, (float) top->getWidth() / 1100.0f);
    return 1.0f;
}

juce::Font playFontFor (const juce::Component& component, float height)
{
    if (auto* laf = dynamic_cast<const CustomLookAndFeel*> (&component.getLookAndFeel()))
        if (laf->playTypeface != nullptr)
            return makeFont (laf->playTypeface, height);
    return juce::Font (height);
}

void applyDoubleClickDefault (juce::Slider& slider, const juce::AudioProcessorValueTreeState& tree,
                              const juce::String& parameterId)
{
    auto* parameter = tree.getParameter (parameterId);
    if (parameter == nullptr)
        return;
    // The default is normalised, while the slider wants real units. It is limited first because
    // convertFrom0to1 expects 0..1.
    const float normalised = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
    const double value = tree.getParameterRange (parameterId).convertFrom0to1 (normalised);
    slider.setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
}

int dotArcSelectedDot (double proportion)
{
    if (! (proportion >= 0.0)) // NaN too
        proportion = 0.0;
    // Proportion 0.26 gives 2.6 and so dot 3; 1.4 is cut to 1 and gives dot 10.
    return juce::roundToInt (juce::jmin (1.0, proportion) * 10.0);
}

void drawDotArcForKnob (juce::Graphics& g, juce::Slider& knob, float a)
{
    // The knob's own margin and drawing area, in the parent's coordinates.
    const float pad = 2.0f * controlScale (knob);
    auto area = knob.getBounds().toFloat();
    // At scale 1 a knob 68 wide without a text box leaves a 64 pixel area, so the dots lie on a
    // radius of 28.16 around a centre raised by 3.52.
    area = { area.getX() + pad, area.getY() + pad, juce::jmax (0.0f, area.getWidth() - 2.0f * pad),
             juce::jmax (0.0f, area.getHeight() - 2.0f * pad) };
    const auto textPos = knob.getTextBoxPosition();
    const float box = pad + (float) knob.getTextBoxHeight();
    if (textPos == juce::Slider::TextBoxBelow)
        area.setHeight (juce::jmax (0.0f, area.getHeight() - box));
    else if (textPos == juce::Slider::TextBoxAbove)
        area = { area.getX(), area.getY() + box, area.getWidth(), juce::jmax (0.0f, area.getHeight() - box) };

    const int sel = dotArcSelectedDot (knob.valueToProportionOfLength (knob.getValue()));
    const float m = juce::jmin (area.getWidth(), area.getHeight());
    const float radius = 0.44f * m;
    const float cx = area.getCentreX();
    const float cy = area.getCentreY() - 0.055f * m;
    const float k = (bool) knob.getProperties()["smallKnob"] ? 1.0f : 1.12f;

    for (int i = 0; i <= 10; ++i)
    {
        // With y pointing down, dot 0 at 135 degrees is lower left, dot 5 at 270 is the top and
        // dot 10 at 405 is lower right.
        const float angle = juce::degreesToRadians (135.0f + 27.0f * (float) i);
        const float x = cx + radius * std::cos (angle);
        const float y = cy + radius * std::sin (angle);
        const bool lit = i == sel;
        // The minimum sizes take over below a scale of about 0.74, so the dots stay visible in a
        // small window.
        const float r = lit ? juce::jmax (2.7f * a, 2.0f) : juce::jmax (1.9f * a, 1.4f);
        g.setColour (juce::Colours::white.withAlpha (lit ? 1.0f : 0.7f));
        g.fillEllipse (x - k * r, y - k * r, 2.0f * k * r, 2.0f * k * r);
    }

    g.setColour (juce::Colour (0xfff0f0f0));
    g.setFont (playFontFor (knob, juce::jmax (12.0f * a, 9.0f)));
    // Half of the text width below, with matching minimums (45 and 90), so the text stays centred
    // on the arc.
    const float halfWidth = juce::jmax (60.0f * a, 45.0f);
    g.drawText (knob.getTextFromValue (knob.getValue()),
                juce::Rectangle<float> (cx - halfWidth, cy + radius - juce::jmax (4.0f * a, 2.0f),
                                        juce::jmax (120.0f * a, 90.0f), juce::jmax (15.0f * a, 12.0f)),
                juce::Justification::centred, true);
}

float uiParamValue (const juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId)
{
    auto* parameter = tree.getParameter (parameterId);
    if (parameter == nullptr)
        return 0.0f;
    const float normalised = juce::jlimit (0.0f, 1.0f, parameter->getValue());
    return tree.getParameterRange (parameterId).convertFrom0to1 (normalised);
}
} // namespace rindle
