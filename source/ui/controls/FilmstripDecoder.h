#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace rindle
{
/** Inflated PNG rows: uninitialised until inflated, large ones on huge pages where the kernel
    grants them. */
struct PngRows
{
    PngRows() = default;
    explicit PngRows (size_t bytes);
    struct Free
    {
        void operator() (juce::uint8* p) const { std::free (p); }
    };
    std::unique_ptr<juce::uint8, Free> memory;
    size_t size = 0;
};

/** An embedded filmstrip PNG inflated and unfiltered: every row at full size, 8-bit RGBA as
    stored (not premultiplied). libdeflate inflates the pixel data (several times faster than
    zlib) and each row is unfiltered in place. Handles 8-bit RGBA, non-interlaced PNGs, which is
    what the art generator writes; read() returns false for anything else (the caller then
    decodes with the framework). A 141-frame strip holds about 48 MB here, so it lives only
    while its frames are reduced. */
class InflatedFilmstrip
{
public:
    bool read (const void* data, size_t numBytes, int frameWidth);

    int frameCount() const { return frames; }
    int frameWidth() const { return frameW; }
    int rowCount() const { return height; }
    /** Bytes the inflated rows hold. */
    size_t bytes() const { return rows.size; }
    /** Row y of the whole strip, frames side by side, four bytes a pixel. */
    const juce::uint8* row (int y) const;

private:
    PngRows rows;
    int width = 0, height = 0, frameW = 0, frames = 0;
};

/** Reduces frames of an inflated strip to a stored size by area averaging, writing each frame at
    its place in a strip image of stored frames side by side. Frames can be reduced in any order
    and in runs of neighbours (a run walks the rows once); the pixels of a frame do not depend
    on the run it was reduced in. */
class FilmstripFrameReducer
{
public:
    FilmstripFrameReducer (const InflatedFilmstrip& source, int storedWidth, int storedHeight);

    void reduce (int firstFrame, int count, juce::Image::BitmapData& out);

private:
    struct Spread
    {
        int target[2] { -1, -1 };
        float weight[2] { 0.0f, 0.0f };
    };
    // Coverage of target cells by source cells along one axis: for each source index, up to
    // two (target, weight) pairs; the weights of one target sum to 1.
    static std::vector<Spread> makeSpread (int sourceLength, int targetLength);

    const InflatedFilmstrip& strip;
    const int storedW, storedH;
    const bool sameSize;
    std::vector<Spread> spreadX, spreadY;
    std::vector<float> accumulators[2], horizontal;
};

/** Decodes a whole embedded filmstrip straight into frames of the stored size (every frame,
    area-averaged). False when the PNG is not what InflatedFilmstrip reads. */
bool decodeFilmstripPng (const void* data, size_t numBytes, int frameW, int storedW, int storedH, juce::Image& result,
                         int& frames);
/** Decodes an 8-bit RGB, non-interlaced PNG without a transparent colour (the panel texture)
    into an opaque ARGB image, each colour channel mapped through `table`: the same pixels as
    the framework's reader followed by the mapping, in a fraction of its time for a
    2048 x 2048 image. False for any other PNG. */
bool decodeOpaquePngMapped (const void* data, size_t numBytes, const juce::uint8 (&table)[256], juce::Image& result);
} // namespace rindle
