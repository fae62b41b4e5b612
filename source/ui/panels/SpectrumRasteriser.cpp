// Coverage and blending follow the software renderer's own integer arithmetic (levels in 1/256 of
// a pixel, the same rounding of coordinates and of partial pixels), so that drawing here instead
// of through a Graphics context leaves the picture as it was.
#include "ui/panels/SpectrumRasteriser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace rindle
{

namespace
{
using juce::PixelARGB;
using juce::PixelRGB;

// The image is RGB, or ARGB with every pixel opaque: an opaque ARGB pixel blends its colour
// channels exactly as an RGB one does, and keeps its alpha at 255.
inline PixelRGB& rgbAt (juce::uint8* p) { return *reinterpret_cast<PixelRGB*> (p); }
inline PixelARGB& argbAt (juce::uint8* p) { return *reinterpret_cast<PixelARGB*> (p); }

/** The renderer's blend of a premultiplied colour over an opaque pixel, scaled by `level`. */
inline void blendScaled (juce::uint8* p, bool argb, PixelARGB src, juce::uint32 level)
{
    if (argb)
    {
        argbAt (p).blend (src, level);
        return;
    }
    PixelARGB d;
    d.set (rgbAt (p));
    d.blend (src, level);
    rgbAt (p).set (d);
}

/** The same at full coverage. */
inline void blendFull (juce::uint8* p, bool argb, PixelARGB src)
{
    if (argb)
    {
        argbAt (p).blend (src);
        return;
    }
    PixelARGB d;
    d.set (rgbAt (p));
    d.blend (src);
    rgbAt (p).set (d);
}

/** Every pixel of a column through per-channel tables. */
template <typename Pixel>
void mapColumn (juce::uint8* p, int count, int lineStride, const std::array<juce::uint8, 256>& red,
                const std::array<juce::uint8, 256>& green, const std::array<juce::uint8, 256>& blue)
{
    for (int j = 0; j < count; ++j, p += lineStride)
    {
        auto& px = *reinterpret_cast<Pixel*> (p);
        px.setARGB (255, red[px.getRed()], green[px.getGreen()], blue[px.getBlue()]);
    }
}

/** A run of pixels at one level: the renderer scales the colour once, then blends it whole. */
inline PixelARGB scaledForRun (PixelARGB src, int level)
{
    src.multiplyAlpha (level);
    return src;
}

inline int levelOf (int winding) { return juce::jmin (std::abs (winding), 255); }

/** One axis of a float rectangle as the renderer rasterises it: the pixels it touches at all
    (total0..total1), the ones it covers whole (inner0..inner1) and the coverage of the partly
    covered first and last ones (alpha0, alpha1; one pixel holding both ends takes it all in
    alpha0). */
struct Span
{
    int total0, inner0, inner1, total1, alpha0, alpha1;
};

Span spanOf (float from, float to)
{
    const int lo = juce::roundToInt (256.0f * from), hi = juce::roundToInt (256.0f * to);
    Span s {};
    s.total0 = lo >> 8;
    if ((lo >> 8) == (hi >> 8))
    {
        s.alpha0 = hi - lo;
        s.alpha1 = 0;
        s.inner0 = s.inner1 = s.total1 = s.total0 + 1;
        return s;
    }
    s.alpha0 = (lo & 255) == 0 ? 0 : 255 - (lo & 255);
    s.inner0 = (lo & 255) == 0 ? s.total0 : s.total0 + 1;
    s.alpha1 = hi & 255;
    s.inner1 = hi >> 8;
    s.total1 = s.inner1 + (s.alpha1 != 0 ? 1 : 0);
    return s;
}
} // namespace

void SpectrumRasteriser::begin (juce::Image& image, juce::Rectangle<int> area)
{
    jassert (image.getFormat() == juce::Image::RGB || image.getFormat() == juce::Image::ARGB);
    clip = area.getIntersection (image.getBounds());
    pixels.emplace (image, juce::Image::BitmapData::readWrite);
    argb = pixels->pixelFormat == juce::Image::ARGB;
    shownTop.assign ((size_t) clip.getWidth(), std::numeric_limits<int>::max());
    shownBottom.assign ((size_t) clip.getWidth(), std::numeric_limits<int>::min());
}

void SpectrumRasteriser::showAlso (juce::Rectangle<int> part)
{
    part = part.getIntersection (clip);
    for (int x = part.getX(); x < part.getRight(); ++x)
    {
        const auto i = (size_t) (x - clip.getX());
        shownTop[i] = juce::jmin (shownTop[i], part.getY());
        shownBottom[i] = juce::jmax (shownBottom[i], part.getBottom());
    }
}

void SpectrumRasteriser::blendColumn (int x, int y, int h, PixelARGB colour)
{
    const auto i = (size_t) (x - clip.getX());
    const int top = juce::jmax (y, shownTop[i]), bottom = juce::jmin (y + h, shownBottom[i]);
    if (top >= bottom)
        return;
    if (! tableValid || colour.getNativeARGB() != tableColour)
    {
        // What blend() makes of each level of a channel under this colour.
        for (int v = 0; v < 256; ++v)
        {
            PixelARGB d (255, (juce::uint8) v, (juce::uint8) v, (juce::uint8) v);
            d.blend (colour);
            tableRed[(size_t) v] = d.getRed();
            tableGreen[(size_t) v] = d.getGreen();
            tableBlue[(size_t) v] = d.getBlue();
        }
        tableColour = colour.getNativeARGB();
        tableValid = true;
    }
    auto* p = pixels->getPixelPointer (x, top);
    if (argb)
        mapColumn<PixelARGB> (p, bottom - top, pixels->lineStride, tableRed, tableGreen, tableBlue);
    else
        mapColumn<PixelRGB> (p, bottom - top, pixels->lineStride, tableRed, tableGreen, tableBlue);
}

void SpectrumRasteriser::end() { pixels.reset(); }

void SpectrumRasteriser::fillRect (juce::Rectangle<float> r, PixelARGB colour)
{
    if (! pixels || clip.isEmpty() || r.isEmpty())
        return;

    // Edges in 1/256 pixel; the partly covered first and last rows and columns get their share.
    const auto rows = spanOf (r.getY(), r.getBottom()), columns = spanOf (r.getX(), r.getRight());
    int top = rows.inner0, bottom = rows.inner1, totalTop = rows.total0, totalBottom = rows.total1;
    const int topAlpha = rows.alpha0, bottomAlpha = rows.alpha1;
    int left = columns.inner0, right = columns.inner1, totalLeft = columns.total0, totalRight = columns.total1;
    const int leftAlpha = columns.alpha0, rightAlpha = columns.alpha1;
    if (! (totalBottom > clip.getY() && totalTop < clip.getBottom() && totalRight > clip.getX()
           && totalLeft < clip.getRight()))
        return;

    auto pixel = [&] (int x, int y, int level)
    {
        if (level > 0 && shows (x, y))
            blendScaled (pixels->getPixelPointer (x, y), argb, colour, (juce::uint32) level);
    };
    auto rect = [&] (int x, int y, int w, int h, PixelARGB c)
    {
        for (int i = 0; i < w; ++i)
            blendColumn (x + i, y, h, c);
    };
    const int clipLeft = clip.getX(), clipRight = clip.getRight(), clipTop = clip.getY(), clipBottom = clip.getBottom();
    const int y1 = juce::jmax (clipTop, top), y2 = juce::jmin (bottom, clipBottom);
    if (right - left == 1 && leftAlpha + rightAlpha == 0)
    {
        // One pixel wide, as every column of a spectrum fill is.
        if (left < clipLeft || left >= clipRight)
            return;
        if (topAlpha != 0 && totalTop >= clipTop)
            pixel (left, totalTop, topAlpha);
        if (y2 > y1)
            rect (left, y1, 1, y2 - y1, colour);
        if (bottomAlpha != 0 && bottom < clipBottom)
            pixel (left, bottom, bottomAlpha);
        return;
    }

    const int clippedLeft = juce::jmax (left, clipLeft);
    const int clippedWidth = juce::jmin (right, clipRight) - clippedLeft;
    const bool doLeft = leftAlpha != 0 && totalLeft >= clipLeft;
    const bool doRight = rightAlpha != 0 && right < clipRight;
    auto row = [&] (int y, int level, int leftCorner, int rightCorner)
    {
        if (doLeft)
            pixel (totalLeft, y, leftCorner);
        if (clippedWidth > 0)
            rect (clippedLeft, y, clippedWidth, 1, scaledForRun (colour, level));
        if (doRight)
            pixel (right, y, rightCorner);
    };
    if (topAlpha != 0 && totalTop >= clipTop)
        row (totalTop, topAlpha, (topAlpha * leftAlpha) >> 8, (topAlpha * rightAlpha) >> 8);
    if (y2 > y1)
    {
        if (y2 - y1 == 1)
        {
            if (doLeft)
                pixel (totalLeft, y1, leftAlpha);
            if (clippedWidth > 0)
                rect (clippedLeft, y1, clippedWidth, 1, colour);
            if (doRight)
                pixel (right, y1, rightAlpha);
        }
        else
        {
            if (doLeft)
                rect (totalLeft, y1, 1, y2 - y1, scaledForRun (colour, leftAlpha));
            if (clippedWidth > 0)
                rect (clippedLeft, y1, clippedWidth, y2 - y1, colour);
            if (doRight)
                rect (right, y1, 1, y2 - y1, scaledForRun (colour, rightAlpha));
        }
    }
    if (bottomAlpha != 0 && bottom < clipBottom)
        row (bottom, bottomAlpha, (bottomAlpha * leftAlpha) >> 8, (bottomAlpha * rightAlpha) >> 8);
}

bool SpectrumRasteriser::shownRows (int x0, int x1, int& top, int& bottom) const
{
    top = std::numeric_limits<int>::max();
    bottom = std::numeric_limits<int>::min();
    for (int x = juce::jmax (x0, clip.getX()); x < juce::jmin (x1, clip.getRight()); ++x)
    {
        const auto i = (size_t) (x - clip.getX());
        if (shownTop[i] < shownBottom[i])
        {
            top = juce::jmin (top, shownTop[i]);
            bottom = juce::jmax (bottom, shownBottom[i]);
        }
    }
    return top < bottom;
}

void SpectrumRasteriser::fillPath (const juce::Path& path, const juce::AffineTransform& transform, PixelARGB colour,
                                   int x0, int x1)
{
    x0 = juce::jmax (x0, clip.getX());
    x1 = juce::jmin (x1, clip.getRight());
    int top = 0, bottom = 0;
    if (! pixels || x0 >= x1 || ! shownRows (x0, x1, top, bottom))
        return;

    // Where each edge crosses each scan line: one crossing per scan line it passes (more where it
    // runs flat, so that its slope is followed within a line), with the part of the line's height
    // it covers as its winding. A crossing left of the columns acts on all of them: it becomes
    // winding that enters the line. One right of them acts on none, except at the right edge of
    // the whole area, where it is kept inside the last column as the renderer keeps it.
    crossings.clear();
    const int lines = bottom - top;
    entering.assign ((size_t) lines, 0);
    const int leftLimit = 256 * x0, rightLimit = 256 * x1;
    const bool keepRight = x1 == clip.getRight();
    const int topLimit = 256 * top, heightLimit = 256 * lines;
    juce::PathFlatteningIterator it (path, transform);
    while (it.next())
    {
        int y1 = juce::roundToInt (it.y1 * 256.0f), y2 = juce::roundToInt (it.y2 * 256.0f);
        if (y1 == y2)
            continue;
        y1 -= topLimit;
        y2 -= topLimit;
        const int startY = y1;
        int direction = -1;
        if (y1 > y2)
        {
            std::swap (y1, y2);
            direction = 1;
        }
        y1 = juce::jmax (y1, 0);
        y2 = juce::jmin (y2, heightLimit);
        if (y1 >= y2)
            continue;
        if (! keepRight && juce::jmin (it.x1, it.x2) * 256.0f >= (float) rightLimit + 1.0f)
            continue;
        const double startX = 256.0f * it.x1;
        const double multiplier = (it.x2 - it.x1) / (it.y2 - it.y1);
        const int stepSize = juce::jlimit (1, 256, 256 / (1 + (int) std::abs (multiplier)));
        do
        {
            const int step = juce::jmin (stepSize, y2 - y1, 256 - (y1 & 255));
            const int x = juce::roundToInt (startX + multiplier * ((y1 + (step >> 1)) - startY));
            if (x < leftLimit)
                entering[(size_t) (y1 >> 8)] += direction * step;
            else if (x < rightLimit)
                crossings.push_back ({ y1 >> 8, x, direction * step });
            else if (keepRight)
                crossings.push_back ({ y1 >> 8, rightLimit - 1, direction * step });
            y1 += step;
        } while (y1 < y2);
    }

    // Grouped by scan line (a counting sort), then shaded line by line.
    lineCounts.assign ((size_t) lines, 0);
    for (const auto& c : crossings)
        ++lineCounts[(size_t) c.line];
    for (int y = 1; y < lines; ++y)
        lineCounts[(size_t) y] += lineCounts[(size_t) y - 1];
    byLine.resize (crossings.size());
    for (auto c = crossings.rbegin(); c != crossings.rend(); ++c)
        byLine[(size_t) --lineCounts[(size_t) c->line]] = *c;
    for (int y = 0; y < lines; ++y)
    {
        const size_t first = (size_t) lineCounts[(size_t) y];
        const size_t last = y + 1 < lines ? (size_t) lineCounts[(size_t) y + 1] : byLine.size();
        if (last > first || entering[(size_t) y] != 0)
            shadeLine (top + y, x0, x1, entering[(size_t) y], byLine.data() + first, byLine.data() + last, colour);
    }
}

void SpectrumRasteriser::shadeLine (int y, int x0, int x1, int winding, Crossing* begin, Crossing* end,
                                    PixelARGB colour)
{
    // A strip's scan line holds a few crossings, or a few dozen where an edge runs nearly flat
    // (the way back along the line's other side comes in reverse order): sorted in place.
    if (end - begin <= 12)
    {
        for (auto* a = begin + 1; a < end; ++a)
            for (auto* b = a; b > begin && b[-1].x > b->x; --b)
                std::swap (b[-1], *b);
    }
    else
    {
        std::sort (begin, end, [] (const Crossing& a, const Crossing& b) { return a.x < b.x; });
    }

    // Left to right. A pixel with crossings in it gets the area under its level steps, rounded
    // down as the renderer rounds it; a run of pixels between crossings gets the level of the
    // winding over it (the renderer scales the colour once for such a run, then blends it).
    auto blendRun = [&] (int from, int to, int level)
    {
        if (level <= 0 || from >= to)
            return;
        const auto runColour = scaledForRun (colour, level);
        auto* p = pixels->getPixelPointer (from, y);
        for (int x = from; x < to; ++x, p += pixels->pixelStride)
            if (shows (x, y))
                blendFull (p, argb, runColour);
    };
    auto blendEdge = [&] (int x, int area)
    {
        area >>= 8;
        if (area <= 0 || ! shows (x, y))
            return;
        auto* p = pixels->getPixelPointer (x, y);
        if (area >= 255)
            blendFull (p, argb, colour);
        else
            blendScaled (p, argb, colour, (juce::uint32) area);
    };

    int level = levelOf (winding);
    int x = x0 * 256; // where the current level starts
    int area = 0;     // what the current pixel has gathered left of x
    bool crossed = false;
    for (auto* c = begin; c != end; ++c)
    {
        const int cx = c->x;
        if (! crossed && (cx >> 8) != x0)
        {
            blendRun (x0, cx >> 8, level); // the strip's first pixels have no crossing
            area = (cx & 255) * level;
        }
        else if ((cx >> 8) != (x >> 8))
        {
            // Close the pixel of x, then the whole pixels up to the one of this crossing.
            blendEdge (x >> 8, area + (((x >> 8) + 1) * 256 - x) * level);
            blendRun ((x >> 8) + 1, cx >> 8, level);
            area = (cx & 255) * level;
        }
        else
        {
            area += (cx - x) * level;
        }
        x = cx;
        crossed = true;
        winding += c->winding;
        level = levelOf (winding);
    }
    // The pixel of the last crossing, then whatever winding goes on to the strip's right edge.
    if (! crossed)
    {
        blendRun (x0, x1, level);
        return;
    }
    blendEdge (x >> 8, area + (((x >> 8) + 1) * 256 - x) * level);
    blendRun ((x >> 8) + 1, x1, level);
}

} // namespace rindle
