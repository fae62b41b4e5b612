#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rindle::assets
{
/** The bytes of an embedded resource, looked up by its generated name ("PlayRegular_ttf",
    "Korral_Button_SHELF_png", ...). Looking resources up by name rather than by symbol keeps
    the editor building and running when an image or font is not embedded: the caller gets
    null and draws its fallback. */
const void* findResource (const char* name, int& numBytes);

/** A typeface made from an embedded font, made once per process and shared; null when the
    resource is missing or cannot be read. */
juce::Typeface::Ptr sharedTypeface (const char* name);

/** An embedded image decoded whole, once per process, on first use, and shared by every
    editor and instance; an invalid image when the resource is missing or does not decode.
    Meant for small images (LEDs, switch faces, shadows); filmstrips go through the knob's
    frame store, which keeps only what the current scale can show. */
juce::Image sharedImage (const char* name);

/** Test seam: while set, every image lookup answers "missing", so the vector and plain
    fallbacks can be exercised with the real resources embedded. Message thread only. */
void setImagesDisabledForTesting (bool disabled);
bool imagesDisabledForTesting();
} // namespace rindle::assets
