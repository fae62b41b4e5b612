#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rindle
{

/** Images drawn 1:1 into the window without the software renderer's per-pixel generality.

    The renderer converts every pixel of an RGB image drawn into an ARGB target (the window's
    image on X11 with shared memory, and most snapshots); only RGB into RGB is a plain memory
    copy, and it blends ARGB images one pixel at a time after building an edge table for the clip.
    Here, whenever the renderer would itself draw the image without resampling, it is copied (an
    opaque cache made in the target's own format, at full opacity, inside clip rectangles) or
    blended four pixels at a time (ARGB, walking the renderer's own edge table for the clip)
    straight into the renderer's image, with the renderer's arithmetic. Anything else (another
    renderer, a scaling transform, an opaque copy under a shaped clip or a reduced opacity) goes
    through the framework's own drawing.

    Message thread only, like all painting. */

/** The format an opaque cache should have to be copied into `g`'s target without conversion. */
juce::Image::PixelFormat opaqueCacheFormat (juce::Graphics& g);

/** A new image of `format` whose every pixel is opaque black, to be painted over. In ARGB the
    alpha stays 255 wherever it is painted, so its colours are exactly those an RGB image
    painted the same way would hold. */
juce::Image makeOpaqueImage (juce::Image::PixelFormat format, int width, int height);

/** Copies `image` (every pixel opaque) into `g` placed by `transform` if the renderer would copy
    it 1:1; returns false, drawing nothing, where it would not. The pixels are the same as
    `drawImageTransformed`'s. */
bool blitOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform);

/** `blitOpaqueImage`, falling back to `drawImageTransformed`. */
void drawOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform);

/** Any image (ARGB blended over the target four pixels at a time, at the current opacity, inside
    any clip) where the renderer would draw it without resampling; false, drawing nothing,
    elsewhere. The pixels are the same as `drawImageTransformed`'s. */
bool blitImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform);

/** `blitImage`, falling back to `drawImageTransformed`. */
void drawImageFast (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform);
/** The same, stretched to fill `area` as `Graphics::drawImage (image, area)` does. */
void drawImageFast (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area);

} // namespace rindle
