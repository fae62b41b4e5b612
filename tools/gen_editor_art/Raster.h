// Small per-pixel painting kit of the art generator: a premultiplied float canvas, the
// smooth-step edges every shape uses, tileable value noise, and the conversion into the
// 8-bit premultiplied pixels that JUCE's PNG writer stores.
//
// Everything is plain double-precision arithmetic on pixel centres with fixed seeds, so an
// image depends only on its recipe (never on time, thread count or drawing order).
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace art
{
constexpr double pi = 3.14159265358979323846;

// The one light of all the art: a unit vector towards it in screen coordinates, from the
// upper left.
constexpr double lightX = -0.5524, lightY = -0.8336;

// Colour with straight (not premultiplied) alpha, components 0..1.
struct Rgb
{
    double r = 0, g = 0, b = 0;
};

inline Rgb rgb (std::uint32_t argb)
{
    return { ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0 };
}
inline Rgb operator* (Rgb c, double k) { return { c.r * k, c.g * k, c.b * k }; }
inline Rgb operator+ (Rgb a, Rgb b) { return { a.r + b.r, a.g + b.g, a.b + b.b }; }
inline Rgb mix (Rgb a, Rgb b, double t) { return a * (1.0 - t) + b * t; }
inline double clamp01 (double v) { return std::min (1.0, std::max (0.0, v)); }
inline double luminance (Rgb c)
{
    auto lin = [] (double v) { return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin (c.r) + 0.7152 * lin (c.g) + 0.0722 * lin (c.b);
}

inline double smoothstep (double e0, double e1, double x)
{
    const double t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

// Coverage of a shape with signed distance sd (negative inside) and an edge ramp of the given
// width ending at sd = 0: soft enough that the frames survive the software renderer's
// bilinear down-scaling without twinkling edges.
inline double inside (double sd, double ramp) { return 1.0 - smoothstep (-ramp, 0.0, sd); }

// Signed distance to a rectangle with rounded corners, centred on (cx, cy), of half size
// (hw, hh) and corner radius rad (negative inside).
inline double roundRectDistance (double x, double y, double cx, double cy, double hw, double hh, double rad)
{
    const double qx = std::abs (x - cx) - (hw - rad), qy = std::abs (y - cy) - (hh - rad);
    return std::hypot (std::max (qx, 0.0), std::max (qy, 0.0)) + std::min (std::max (qx, qy), 0.0) - rad;
}

// Premultiplied pixel.
struct Px
{
    double r = 0, g = 0, b = 0, a = 0;
};

inline Px paint (Rgb c, double alpha) { return { c.r * alpha, c.g * alpha, c.b * alpha, alpha }; }
inline Px over (Px dst, Px src)
{
    const double k = 1.0 - src.a;
    return { src.r + dst.r * k, src.g + dst.g * k, src.b + dst.b * k, src.a + dst.a * k };
}

struct Canvas
{
    int w = 0, h = 0;
    std::vector<Px> px;

    Canvas() = default;
    Canvas (int width, int height) : w (width), h (height), px ((size_t) width * (size_t) height) {}
    Px& at (int x, int y) { return px[(size_t) y * (size_t) w + (size_t) x]; }
    const Px& at (int x, int y) const { return px[(size_t) y * (size_t) w + (size_t) x]; }

    // Calls f (x, y) at every pixel centre (x + 0.5, y + 0.5) and stores what it returns.
    template <typename F>
    void fill (F&& f)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at (x, y) = f (x + 0.5, y + 0.5);
    }
};

// Writes the canvas into dst (ARGB or RGB) with its top-left corner at (x0, y0).
void store (const Canvas& c, juce::Image& dst, int x0 = 0, int y0 = 0);

// The pixels a PNG written by JUCE decodes to: the writer un-premultiplies, the reader
// premultiplies again, and both round. Applied in place to an ARGB image.
void roundTripThroughPng (juce::Image& image);

// Integer hash of a lattice point: the source of every random number.
std::uint32_t hash (std::uint32_t x, std::uint32_t y, std::uint32_t seed);
inline double hashUnit (std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    return hash (x, y, seed) * (1.0 / 4294967295.0);
}

// Smooth value noise in -1..1 on a lattice of cell size (cw, ch) pixels that repeats every
// (periodX, periodY) cells, so noise whose periods divide the image size tiles without seams.
double valueNoise (double x, double y, double cw, double ch, int periodX, int periodY, std::uint32_t seed);
} // namespace art
