#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rindle
{
/** Decodes an embedded filmstrip PNG straight into frames of the stored size, row by row, so
    the 48 MB of a whole 141-frame strip is never built as an image: libdeflate inflates the
    pixel data (several times faster than zlib), each row is unfiltered and area-averaged into
    the reduced frames as it arrives. Handles 8-bit RGBA, non-interlaced PNGs, which is what the
    art generator writes; returns false for anything else (the caller then decodes with the
    framework and reduces afterwards). */
bool decodeFilmstripPng (const void* data, size_t numBytes, int frameW, int storedW, int storedH, juce::Image& result,
                         int& frames);
} // namespace rindle
