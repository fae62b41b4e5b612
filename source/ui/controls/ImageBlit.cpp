#include "ui/controls/ImageBlit.h"

#include <cmath>
#include <cstring>

#if JUCE_USE_SSE_INTRINSICS || defined(__SSE2__)
# include <emmintrin.h>
#endif

namespace rindle
{

namespace
{
using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListClip = juce::RenderingHelpers::ClipRegions<SoftwareState>::RectangleListRegion;
using EdgeTableClip = juce::RenderingHelpers::ClipRegions<SoftwareState>::EdgeTableRegion;

/** The renderer's current state (target image, clip, transform, fill). The state stack is a
    protected member; named through a derived class, its address is an ordinary member pointer
    of the base, usable on any renderer. */
struct RendererAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static SoftwareState& state (juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        auto member = &RendererAccess::stack;
        return *(renderer.*member);
    }
};

SoftwareState* softwareState (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    return renderer != nullptr ? &RendererAccess::state (*renderer) : nullptr;
}

/** The renderer's own test for drawing an image without resampling: a translation within its
    tolerance, and an offset within an eighth of a pixel of a whole one unless resampling is
    off. Returns the whole-pixel offset it would use. */
bool asWholePixelOffset (const juce::AffineTransform& t, juce::Graphics::ResamplingQuality quality,
                         juce::Point<int>& offset)
{
    constexpr float tolerance = 0.002f;
    if (std::abs (t.mat01) >= tolerance || std::abs (t.mat10) >= tolerance || std::abs (t.mat00 - 1.0f) >= tolerance
        || std::abs (t.mat11 - 1.0f) >= tolerance)
        return false;
    const auto tx = (int) (t.getTranslationX() * 256.0f);
    const auto ty = (int) (t.getTranslationY() * 256.0f);
    if (quality != juce::Graphics::lowResamplingQuality && ((tx | ty) & 224) != 0)
        return false;
    offset = { (tx + 128) >> 8, (ty + 128) >> 8 };
    return true;
}

void copyRow (juce::uint8* dest, const juce::Image::BitmapData& d, const juce::uint8* src,
              const juce::Image::BitmapData& s, int width)
{
    if (d.pixelFormat == s.pixelFormat && d.pixelStride == s.pixelStride)
    {
        std::memcpy (dest, src, (size_t) (width * s.pixelStride));
        return;
    }
    // Opaque pixels: the colour channels carry over, and the alpha where there is one is 255.
    const int ds = d.pixelStride, ss = s.pixelStride;
    if (d.pixelFormat == juce::Image::ARGB)
        for (int i = 0; i < width; ++i, dest += ds, src += ss)
            reinterpret_cast<juce::PixelARGB*> (dest)->set (*reinterpret_cast<const juce::PixelRGB*> (src));
    else
        for (int i = 0; i < width; ++i, dest += ds, src += ss)
            reinterpret_cast<juce::PixelRGB*> (dest)->set (*reinterpret_cast<const juce::PixelARGB*> (src));
}

/** Premultiplied ARGB over ARGB with the renderer's arithmetic: the source scaled by
    `extraAlpha` / 256 (256: as it is), then each channel of the target times (256 - source
    alpha) / 256 added, saturated at 255. */
void blendRow (juce::PixelARGB* d, const juce::PixelARGB* s, int width, int extraAlpha)
{
    int i = 0;
#if JUCE_USE_SSE_INTRINSICS || defined(__SSE2__)
    if constexpr (juce::PixelARGB::indexA == 3)
    {
        // Four pixels in 16-bit lanes: every product fits (255 x 256), and packing saturates as
        // the renderer clamps.
        const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16 (256),
                      extra = _mm_set1_epi16 ((short) extraAlpha);
        const auto half = [&] (__m128i source, __m128i target)
        {
            if (extraAlpha != 256)
                source = _mm_srli_epi16 (_mm_mullo_epi16 (source, extra), 8);
            const __m128i alpha = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (source, 0xff), 0xff));
            return _mm_add_epi16 (source, _mm_srli_epi16 (_mm_mullo_epi16 (target, alpha), 8));
        };
        for (; i + 4 <= width; i += 4)
        {
            const __m128i sv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s + i));
            const __m128i dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d + i));
            const __m128i lo = half (_mm_unpacklo_epi8 (sv, zero), _mm_unpacklo_epi8 (dv, zero));
            const __m128i hi = half (_mm_unpackhi_epi8 (sv, zero), _mm_unpackhi_epi8 (dv, zero));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), _mm_packus_epi16 (lo, hi));
        }
    }
#endif
    for (; i < width; ++i)
        d[i].blend (s[i], (juce::uint32) extraAlpha);
}

/** The renderer's image fill of an ARGB image over an ARGB target at a whole-pixel offset, as
    its edge table drives it (the same levels per pixel and per run, the same special cases),
    with whole runs blended four pixels at a time. */
struct ImageBlend
{
    const juce::Image::BitmapData& dest;
    const juce::Image::BitmapData& src;
    const int extraAlpha, xOffset, yOffset;
    juce::uint8* destLine = nullptr;
    const juce::uint8* srcLine = nullptr;

    juce::PixelARGB* destAt (int x) const
    {
        return reinterpret_cast<juce::PixelARGB*> (destLine + x * dest.pixelStride);
    }
    const juce::PixelARGB* srcAt (int x) const
    {
        return reinterpret_cast<const juce::PixelARGB*> (srcLine + (x - xOffset) * src.pixelStride);
    }
    // The renderer blends a run whole (without scaling) from a level of 0xfe up.
    static int runAlpha (int level) { return level < 0xfe ? level : 256; }

    void setEdgeTableYPos (int y)
    {
        destLine = dest.getLinePointer (y);
        srcLine = src.getLinePointer (y - yOffset);
    }
    void handleEdgeTablePixel (int x, int level) const
    {
        destAt (x)->blend (*srcAt (x), (juce::uint32) ((level * extraAlpha) >> 8));
    }
    void handleEdgeTablePixelFull (int x) const { destAt (x)->blend (*srcAt (x), (juce::uint32) extraAlpha); }
    void handleEdgeTableLine (int x, int width, int level) const
    {
        blendRow (destAt (x), srcAt (x), width, runAlpha ((level * extraAlpha) >> 8));
    }
    void handleEdgeTableLineFull (int x, int width) const
    {
        blendRow (destAt (x), srcAt (x), width, runAlpha (extraAlpha));
    }
};

bool isColourFormat (juce::Image::PixelFormat f) { return f == juce::Image::RGB || f == juce::Image::ARGB; }

/** Copies (opaque images) or blends (images with alpha) `image` into the renderer's target
    where the renderer would itself draw it without resampling, with its arithmetic. */
bool blit (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform, bool blend)
{
    auto* state = softwareState (g);
    if (state == nullptr || ! image.isValid() || ! isColourFormat (image.getFormat())
        || ! isColourFormat (state->image.getFormat()))
        return false;
    if (blend && (image.getFormat() != juce::Image::ARGB || state->image.getFormat() != juce::Image::ARGB))
        return false;
    if (state->clip == nullptr || state->fillType.colour.isTransparent())
        return true; // nothing visible
    const int alpha = state->fillType.colour.getAlpha();
    // An opaque image is copied only where the renderer would replace the pixels.
    if (! blend && alpha != 255)
        return false;
    const auto* rectangles = dynamic_cast<const RectangleListClip*> (state->clip.get());
    if (! blend && rectangles == nullptr)
        return false;
    juce::Point<int> offset;
    if (! asWholePixelOffset (state->transform.getTransformWith (transform), state->interpolationQuality, offset))
        return false;

    const auto area = (image.getBounds() + offset).getIntersection (state->image.getBounds());
    if (area.isEmpty())
        return true;
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dest (state->image, juce::Image::BitmapData::readWrite);
    if (blend && (alpha != 255 || rectangles == nullptr))
    {
        // Below full opacity the renderer scales the first pixel of each run by the opacity and
        // the rest by one level less; a shaped clip has partial levels. Both follow its own edge
        // table: the clip as it makes it for an image, its region applied to the image's area.
        const auto clipped = state->clip->applyClipTo (*new EdgeTableClip (area));
        if (clipped != nullptr)
        {
            ImageBlend fill { dest, src, alpha + 1, offset.x, offset.y };
            static_cast<const EdgeTableClip*> (clipped.get())->edgeTable.iterate (fill);
        }
        return true;
    }
    // At full opacity inside clip rectangles every pixel is copied or blended whole.
    for (auto r : rectangles->clip)
    {
        r = r.getIntersection (area);
        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            auto* d = dest.getPixelPointer (r.getX(), y);
            const auto* s = src.getPixelPointer (r.getX() - offset.x, y - offset.y);
            if (blend)
                blendRow (reinterpret_cast<juce::PixelARGB*> (d), reinterpret_cast<const juce::PixelARGB*> (s),
                          r.getWidth(), 256);
            else
                copyRow (d, dest, s, src, r.getWidth());
        }
    }
    return true;
}
} // namespace

juce::Image::PixelFormat opaqueCacheFormat (juce::Graphics& g)
{
    const auto* state = softwareState (g);
    return state != nullptr && state->image.getFormat() == juce::Image::ARGB ? juce::Image::ARGB : juce::Image::RGB;
}

juce::Image makeOpaqueImage (juce::Image::PixelFormat format, int width, int height)
{
    if (format != juce::Image::ARGB)
        return juce::Image (juce::Image::RGB, width, height, true);
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), juce::Colours::black);
    return image;
}

bool blitOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    return blit (g, image, transform, false);
}

bool blitImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    return blit (g, image, transform, image.getFormat() == juce::Image::ARGB);
}

void drawImageFast (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    if (! blitImage (g, image, transform))
        g.drawImageTransformed (image, transform);
}

void drawImageFast (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    if (image.isValid())
        drawImageFast (g, image,
                       juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                           .getTransformToFit (image.getBounds().toFloat(), area));
}

void drawOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    if (! blitOpaqueImage (g, image, transform))
        g.drawImageTransformed (image, transform);
}

} // namespace rindle
