#include "ui/controls/OpaqueImageBlit.h"

#include <cmath>
#include <cstring>

namespace rindle
{

namespace
{
using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListClip = juce::RenderingHelpers::ClipRegions<SoftwareState>::RectangleListRegion;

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

bool isColourFormat (juce::Image::PixelFormat f) { return f == juce::Image::RGB || f == juce::Image::ARGB; }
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
    auto* state = softwareState (g);
    if (state == nullptr || ! image.isValid() || ! isColourFormat (image.getFormat())
        || ! isColourFormat (state->image.getFormat()))
        return false;
    if (state->clip == nullptr)
        return true; // nothing visible
    // Drawn at a reduced opacity, the image blends.
    if (state->fillType.colour.getAlpha() != 255)
        return false;
    const auto* rectangles = dynamic_cast<const RectangleListClip*> (state->clip.get());
    if (rectangles == nullptr)
        return false;
    juce::Point<int> offset;
    if (! asWholePixelOffset (state->transform.getTransformWith (transform), state->interpolationQuality, offset))
        return false;

    const auto area = (image.getBounds() + offset).getIntersection (state->image.getBounds());
    if (area.isEmpty())
        return true;
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dest (state->image, juce::Image::BitmapData::readWrite);
    for (auto r : rectangles->clip)
    {
        r = r.getIntersection (area);
        for (int y = r.getY(); y < r.getBottom(); ++y)
            copyRow (dest.getPixelPointer (r.getX(), y), dest, src.getPixelPointer (r.getX() - offset.x, y - offset.y),
                     src, r.getWidth());
    }
    return true;
}

void drawOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    if (! blitOpaqueImage (g, image, transform))
        g.drawImageTransformed (image, transform);
}

} // namespace rindle
