/*
 * Shrinks a region of one image into a region of another in two passes. For each target column and
 * row, makeTaps works out which source pixels lie under it and how much each one counts.
 * resampleArea applies the column taps to the source rows, keeps the result as floats, then
 * applies the row taps to that buffer and rounds once to bytes. The arithmetic is on premultiplied
 * values, so fully transparent pixels add no colour of their own along an edge.
 */
#include "ui/controls/ImageResample.h"

#include <cmath>
#include <vector>

namespace rindle
{
namespace
{
// Source taps of one target pixel along one axis: first index and weights summing to 1.
struct Taps
{
    // weights[k] belongs to source index first + k, so the taps are one contiguous run that must
    // end inside the source.
    int first = 0;
    std::vector<float> weights;
};

// Divides the source evenly among the targets and weights a source pixel by the part of it under
// the target. With 5 source and 2 target pixels step is 2.5: target 0 covers 0 to 2.5 and gets
// 0.4, 0.4, 0.2 from index 0; target 1 covers 2.5 to 5 and gets 0.2, 0.4, 0.4 from index 2.
// targetLength must be above zero, which resampleArea ensures by its empty checks.
std::vector<Taps> makeTaps (int sourceLength, int targetLength)
{
    std::vector<Taps> taps ((size_t) targetLength);
    const double step = (double) sourceLength / (double) targetLength;
    for (int i = 0; i < targetLength; ++i)
    {
        auto& t = taps[(size_t) i];
        // Same size or enlarging: one tap at the source pixel under the target's centre. Going
        // from 2 to 4 gives step 0.5 and indices 0, 0, 1, 1.
        if (step <= 1.0)
        {
            t.first = juce::jlimit (0, sourceLength - 1, (int) std::floor ((i + 0.5) * step));
            t.weights = { 1.0f };
            continue;
        }
        const double a = i * step, b = (i + 1) * step;
        t.first = (int) std::floor (a);
        // The end is exclusive, hence the minus one: b = 5.0 stops at index 4. The cap keeps a b
        // that rounding pushed just above sourceLength from reaching past the last pixel.
        const int last = juce::jmin (sourceLength - 1, (int) std::ceil (b) - 1);
        for (int s = t.first; s <= last; ++s)
        {
            const double cover = juce::jmin (b, (double) (s + 1)) - juce::jmax (a, (double) s);
            t.weights.push_back ((float) (cover / step));
        }
    }
    return taps;
}

// One source pixel as premultiplied A, R, G, B in 0..255.
inline void readPixel (const juce::Image::BitmapData& d, int x, int y, float* out)
{
    const auto* p = d.getPixelPointer (x, y);
    switch (d.pixelFormat)
    {
        case juce::Image::ARGB:
        {
            const auto* px = reinterpret_cast<const juce::PixelARGB*> (p);
            out[0] = px->getAlpha();
            out[1] = px->getRed();
            out[2] = px->getGreen();
            out[3] = px->getBlue();
            break;
        }
        case juce::Image::RGB:
        {
            const auto* px = reinterpret_cast<const juce::PixelRGB*> (p);
            out[0] = 255.0f;
            out[1] = px->getRed();
            out[2] = px->getGreen();
            out[3] = px->getBlue();
            break;
        }
        case juce::Image::SingleChannel:
        case juce::Image::UnknownFormat:
        default:
            // One channel value fills all four outputs, which as a premultiplied pixel is white at
            // that opacity.
            out[0] = out[1] = out[2] = out[3] = *p;
            break;
    }
}
} // namespace

void resampleArea (const juce::Image& source, juce::Rectangle<int> from, juce::Image& target, juce::Rectangle<int> to)
{
    // Each rectangle is clipped on its own and the scale comes from what is left, so a region
    // reaching past its image changes the ratio instead of leaving a margin.
    from = from.getIntersection (source.getBounds());
    to = to.getIntersection (target.getBounds());
    if (from.isEmpty() || to.isEmpty() || target.getFormat() != juce::Image::ARGB)
        return;

    const auto tapsX = makeTaps (from.getWidth(), to.getWidth());
    const auto tapsY = makeTaps (from.getHeight(), to.getHeight());

    auto sourceRef = source; // BitmapData wants a non-const image; the pixels are only read
    // Both views start at the clipped corner, so the taps and loop counters are relative to the
    // region, not to the whole image.
    const juce::Image::BitmapData src (sourceRef, from.getX(), from.getY(), from.getWidth(), from.getHeight(),
                                       juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (target, to.getX(), to.getY(), to.getWidth(), to.getHeight(),
                                 juce::Image::BitmapData::writeOnly);
    const bool argb = src.pixelFormat == juce::Image::ARGB;

    // Horizontal pass into a float buffer of source rows x target columns, then vertical.
    const int rows = from.getHeight(), cols = to.getWidth();
    // Must start at zero, because the taps are summed straight into it.
    std::vector<float> mid ((size_t) rows * (size_t) cols * 4u, 0.0f);
    float px[4];
    for (int y = 0; y < rows; ++y)
    {
        float* out = mid.data() + (size_t) y * (size_t) cols * 4u;
        const juce::uint8* line = src.getLinePointer (y);
        for (int x = 0; x < cols; ++x, out += 4)
        {
            const auto& t = tapsX[(size_t) x];
            const size_t n = t.weights.size();
            const float* w = t.weights.data();
            for (size_t k = 0; k < n; ++k)
            {
                // Reads through the line pointer, sparing the format switch in readPixel for each
                // tap.
                if (argb)
                {
                    // Premultiplied in memory as B, G, R, A on this platform's byte order.
                    const auto* p = reinterpret_cast<const juce::PixelARGB*> (
                        line + (size_t) (t.first + (int) k) * (size_t) src.pixelStride);
                    px[0] = p->getAlpha();
                    px[1] = p->getRed();
                    px[2] = p->getGreen();
                    px[3] = p->getBlue();
                }
                else
                    readPixel (src, t.first + (int) k, y, px);
                out[0] += w[k] * px[0];
                out[1] += w[k] * px[1];
                out[2] += w[k] * px[2];
                out[3] += w[k] * px[3];
            }
        }
    }

    for (int y = 0; y < to.getHeight(); ++y)
    {
        const auto& t = tapsY[(size_t) y];
        const size_t n = t.weights.size();
        auto* line = dst.getLinePointer (y);
        for (int x = 0; x < cols; ++x)
        {
            float acc[4] = { 0, 0, 0, 0 };
            for (size_t k = 0; k < n; ++k)
            {
                const float* m = mid.data() + ((size_t) (t.first + (int) k) * (size_t) cols + (size_t) x) * 4u;
                const float w = t.weights[k];
                acc[0] += w * m[0];
                acc[1] += w * m[1];
                acc[2] += w * m[2];
                acc[3] += w * m[3];
            }
            // Adding 0.5 before the cast rounds to nearest; the limit catches sums that float
            // error carries past 255.
            const auto a = (juce::uint8) juce::jlimit (0, 255, (int) (acc[0] + 0.5f));
            // Premultiplied: no channel may exceed alpha.
            auto channel = [a] (float v) { return (juce::uint8) juce::jlimit (0, (int) a, (int) (v + 0.5f)); };
            // Replaces the target pixel without blending.
            reinterpret_cast<juce::PixelARGB*> (line + (size_t) x * (size_t) dst.pixelStride)
                ->setARGB (a, channel (acc[1]), channel (acc[2]), channel (acc[3]));
        }
    }
}
} // namespace rindle
