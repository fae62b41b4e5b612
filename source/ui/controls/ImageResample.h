#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rindle
{
/** Resamples a region of an image into a region of another by area averaging: every target
    pixel is the coverage-weighted mean of the source pixels under it. The framework's high
    and medium qualities are one bilinear tap without averaging, which aliases badly when a
    286-pixel knob frame is drawn at 40 pixels. Reads ARGB, RGB or single-channel sources;
    writes into an ARGB target. An enlarging axis takes the nearest source pixel. */
void resampleArea (const juce::Image& source, juce::Rectangle<int> from, juce::Image& target, juce::Rectangle<int> to);
} // namespace rindle
