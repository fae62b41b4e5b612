#pragma once

#include "ui/controls/UiFunctions.h"
#include "ui/controls/UiText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace rindle::ui
{

/** A design length in pixels: nearest integer, halves to the even neighbour. */
inline int roundEven (double v) noexcept { return (int) std::nearbyint (v); }

/** The faces for text set in `typeface`: characters it lacks go to the Japanese face. */
inline TextFaces facesFor (const juce::Typeface::Ptr& typeface) { return { typeface, TextFaces::shared().japanese }; }

/** Width in pixels of one line of text in the typeface (the default sans-serif when null). */
inline float textWidth (const juce::Typeface::Ptr& typeface, float height, const juce::String& text)
{
    return mixedTextWidth (text, height, facesFor (typeface));
}

/** Draws one line of text in the typeface (the default sans-serif when null) at a pixel height.
    A text too wide for the area keeps its glyphs' width: it ends in "..." or, with
    TextOverflow::whole, is drawn whole past the area's edges. */
inline void drawText (juce::Graphics& g, const juce::Typeface::Ptr& typeface, float height, const juce::String& text,
                      juce::Rectangle<float> area, juce::Colour colour, juce::Justification just,
                      TextOverflow overflow = TextOverflow::ellipsis)
{
    g.setColour (colour);
    drawMixedText (g, text, area, just, height, facesFor (typeface), 1.0f, overflow);
}

} // namespace rindle::ui
