#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace rindle::ui
{

/** A design length in pixels: nearest integer, halves to the even neighbour. */
inline int roundEven (double v) noexcept
{
    return (int) std::nearbyint (v);
}

/** Scale of a control: its top-level width / 1100 limited to 0.75..2, 1 without a top level. */
inline float controlScale (const juce::Component& c) noexcept
{
    if (auto* top = c.getTopLevelComponent(); top != nullptr && top != &c)
        return juce::jlimit (0.75f, 2.0f, (float) top->getWidth() / 1100.0f);
    return 1.0f;
}

/** Width in pixels of one line of text in the typeface (the default sans-serif when null). */
inline float textWidth (const juce::Typeface::Ptr& typeface, float height, const juce::String& text)
{
    juce::Font font = typeface != nullptr ? juce::Font (typeface).withHeight (height) : juce::Font (height);
    return font.getStringWidthFloat (text);
}

/** Draws one line of text in the typeface (the default sans-serif when null) at a pixel height. */
inline void drawText (juce::Graphics& g, const juce::Typeface::Ptr& typeface, float height,
                      const juce::String& text, juce::Rectangle<float> area, juce::Colour colour,
                      juce::Justification just)
{
    g.setColour (colour);
    g.setFont (typeface != nullptr ? juce::Font (typeface).withHeight (height) : juce::Font (height));
    g.drawText (text, area, just, true);
}

} // namespace rindle::ui
