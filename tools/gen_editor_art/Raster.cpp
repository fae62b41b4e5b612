/*
 * Converts float canvases to 8-bit JUCE pixels and supplies repeatable noise. store clamps and
 * rounds each component; roundTripThroughPng then puts an ARGB image through the rounding of a
 * save and reload, so drawn and decoded pixels can be compared exactly. valueNoise blends lattice
 * values taken from hash, and neither keeps any state.
 */
#include "Raster.h"

namespace art
{
namespace
{
juce::uint8 to8 (double v) { return (juce::uint8) std::lround (clamp01 (v) * 255.0); }
} // namespace

void store (const Canvas& c, juce::Image& dst, int x0, int y0)
{
    // The canvas rectangle must lie wholly inside dst, since the loops do no clipping.
    const juce::Image::BitmapData data (dst, x0, y0, c.w, c.h, juce::Image::BitmapData::writeOnly);
    const bool withAlpha = dst.hasAlphaChannel();
    for (int y = 0; y < c.h; ++y)
    {
        for (int x = 0; x < c.w; ++x)
        {
            const Px& p = c.at (x, y);
            auto* d = data.getPixelPointer (x, y);
            if (withAlpha)
            {
                const auto a = to8 (p.a);
                // Premultiplied components never exceed alpha.
                auto comp = [a] (double v) { return (juce::uint8) std::min<int> (a, to8 (v)); };
                reinterpret_cast<juce::PixelARGB*> (d)->setARGB (a, comp (p.r), comp (p.g), comp (p.b));
            }
            else
            {
                // Without an alpha channel the premultiplied colour is stored as it is, so
                // half-covered white becomes 128, as if painted over black.
                reinterpret_cast<juce::PixelRGB*> (d)->setARGB (255, to8 (p.r), to8 (p.g), to8 (p.b));
            }
        }
    }
}

void roundTripThroughPng (juce::Image& image)
{
    if (! image.hasAlphaChannel())
        return;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
    {
        for (int x = 0; x < data.width; ++x)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
            p->unpremultiply();
            p->premultiply();
        }
    }
}

std::uint32_t hash (std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // Each input is multiplied before the XORs, and unsigned overflow wraps by definition, so the
    // result is the same on every platform.
    std::uint32_t h = seed * 0x9e3779b9u ^ x * 0x85ebca6bu ^ y * 0xc2b2ae35u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

double valueNoise (double x, double y, double cw, double ch, int periodX, int periodY, std::uint32_t seed)
{
    const double fx = x / cw, fy = y / ch;
    const double ix = std::floor (fx), iy = std::floor (fy);
    const double tx = fx - ix, ty = fy - iy;
    // This fade has zero slope and curvature at both ends, so neighbouring cells join without a
    // crease.
    const double sx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
    const double sy = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
    auto wrap = [] (double i, int period)
    {
        // The remainder keeps the sign of i: with period 4, -1 stays -1 and becomes 3, continuing
        // the pattern left of zero.
        const long v = (long) i % period;
        return (std::uint32_t) (v < 0 ? v + period : v);
    };
    const auto x0 = wrap (ix, periodX), x1 = wrap (ix + 1, periodX);
    const auto y0 = wrap (iy, periodY), y1 = wrap (iy + 1, periodY);
    auto v = [seed] (std::uint32_t a, std::uint32_t b) { return hashUnit (a, b, seed) * 2.0 - 1.0; };
    const double top = v (x0, y0) + (v (x1, y0) - v (x0, y0)) * sx;
    const double bottom = v (x0, y1) + (v (x1, y1) - v (x0, y1)) * sx;
    return top + (bottom - top) * sy;
}
} // namespace art
