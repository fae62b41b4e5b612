// The spectrum rasteriser against the software renderer it stands in for: the same stroked
// noisy line and the same fractional rectangles, drawn both ways over the same background.
#include "ui/panels/SpectrumRasteriser.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
const juce::Colour background (0xff2e2e30);

// A spectrum-like line: one point per pixel column on the right, sparse on the left, jumping by
// up to +-12 pixels between neighbours.
juce::Array<juce::Point<float>> noisyLine (int width, int height, unsigned seed)
{
    std::minstd_rand rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    juce::Array<juce::Point<float>> points;
    float y = 0.5f * (float) height;
    for (float x = 5.3f; x < (float) width - 5.0f; x += x < 120.0f ? 9.7f : 1.0f)
    {
        y = juce::jlimit (3.0f, (float) height - 3.0f, y + 12.0f * u (rng));
        points.add ({ x, y });
    }
    return points;
}

juce::Path pathThrough (const juce::Array<juce::Point<float>>& points, int first, int last)
{
    juce::Path p;
    p.startNewSubPath (points[first]);
    for (int i = first + 1; i <= last; ++i)
        p.lineTo (points[i]);
    return p;
}

// The largest channel difference between the renderer's picture (on an opaque ARGB image, as a
// window's) and the rasteriser's (on an RGB or opaque ARGB image); an alpha below 255 in the
// rasteriser's counts as a difference of 256.
int worstDifference (const juce::Image& rendered, const juce::Image& rasterised)
{
    int worst = 0;
    for (int y = 0; y < rendered.getHeight(); ++y)
        for (int x = 0; x < rendered.getWidth(); ++x)
        {
            const auto a = rendered.getPixelAt (x, y), b = rasterised.getPixelAt (x, y);
            worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                std::abs (a.getBlue() - b.getBlue()));
            if (b.getAlpha() != 255)
                worst = 256;
        }
    return worst;
}

struct Pictures
{
    juce::Image rendered { juce::Image::ARGB, 400, 120, true };
    juce::Image rasterised;
    explicit Pictures (juce::Image::PixelFormat format = juce::Image::RGB) : rasterised (format, 400, 120, true)
    {
        juce::Graphics (rendered).fillAll (background);
        juce::Graphics (rasterised).fillAll (background);
    }
};

const juce::Image::PixelFormat layerFormats[] { juce::Image::RGB, juce::Image::ARGB };
const char* nameOf (juce::Image::PixelFormat f) { return f == juce::Image::ARGB ? "ARGB" : "RGB"; }

TEST (SpectrumRasteriser, StrokedLineAsTheRendererDrawsIt)
{
    struct Case
    {
        float width;
        int stripWidth; // 0: the whole line at once
        int tolerance;
    };
    // Drawn strip by strip (each from the part of the line near it) a pixel may come out one
    // level apart where the renderer would have shaded the line's outline pieces together.
    for (const auto format : layerFormats)
        for (const auto& c : { Case { 1.0f, 0, 0 }, Case { 2.0f, 0, 0 }, Case { 1.0f, 32, 1 }, Case { 2.0f, 32, 1 },
                               Case { 1.5f, 7, 1 } })
        {
            SCOPED_TRACE (juce::String (c.width) + " wide, strips of " + juce::String (c.stripWidth) + " into "
                          + nameOf (format));
            Pictures pic (format);
            const auto points = noisyLine (400, 120, 5);
            const auto colour = juce::Colour (0xffe85aa0).withAlpha (0.53f);
            {
                juce::Graphics g (pic.rendered);
                g.setColour (colour);
                g.strokePath (pathThrough (points, 0, points.size() - 1), juce::PathStrokeType (c.width));
            }
            rindle::SpectrumRasteriser r;
            r.begin (pic.rasterised, pic.rasterised.getBounds());
            r.showAlso (pic.rasterised.getBounds());
            const int strip = c.stripWidth > 0 ? c.stripWidth : 400;
            for (int x0 = 0; x0 < 400; x0 += strip)
            {
                const float margin = 4.0f * c.width + 2.0f;
                int first = 0, last = points.size() - 1;
                while (first + 1 < points.size() && points[first + 1].x < (float) x0 - margin)
                    ++first;
                while (last > first && points[last - 1].x > (float) (x0 + strip) + margin)
                    --last;
                juce::Path outline;
                juce::PathStrokeType (c.width).createStrokedPath (outline, pathThrough (points, first, last));
                r.fillPath (outline, {}, colour.getPixelARGB(), x0, x0 + strip);
            }
            r.end();
            EXPECT_LE (worstDifference (pic.rendered, pic.rasterised), c.tolerance);
        }
}

TEST (SpectrumRasteriser, RectanglesAsTheRendererFillsThem)
{
    for (const auto format : layerFormats)
    {
        SCOPED_TRACE (nameOf (format));
        Pictures pic (format);
        const auto colour = juce::Colour (0xffb07a42).withAlpha (0.12f);
        // Whole and fractional columns and rows, one pixel wide or wider, as a spectrum fill's.
        const juce::Rectangle<float> rects[] = { { 10.0f, 20.25f, 1.0f, 80.0f }, { 11.0f, 33.7f, 1.0f, 66.55f },
                                                 { 20.4f, 40.1f, 0.6f, 50.0f },  { 30.3f, 10.9f, 5.45f, 60.2f },
                                                 { 50.0f, 50.5f, 3.0f, 0.3f },   { 60.75f, 5.0f, 0.1f, 0.2f },
                                                 { 70.5f, 100.5f, 40.0f, 30.0f } };
        rindle::SpectrumRasteriser r;
        r.begin (pic.rasterised, pic.rasterised.getBounds());
        r.showAlso (pic.rasterised.getBounds());
        for (const auto& rect : rects)
        {
            juce::Graphics g (pic.rendered);
            g.setColour (colour);
            g.fillRect (rect);
            r.fillRect (rect, colour.getPixelARGB());
        }
        r.end();
        EXPECT_EQ (worstDifference (pic.rendered, pic.rasterised), 0);
    }
}

TEST (SpectrumRasteriser, DrawsNothingOutsideWhatIsShown)
{
    Pictures pic;
    const auto points = noisyLine (400, 120, 9);
    juce::Path outline;
    juce::PathStrokeType (2.0f).createStrokedPath (outline, pathThrough (points, 0, points.size() - 1));
    rindle::SpectrumRasteriser r;
    r.begin (pic.rasterised, { 100, 0, 200, 120 });
    r.showAlso ({ 120, 30, 40, 20 });
    r.showAlso ({ 200, 60, 50, 50 });
    r.fillPath (outline, {}, juce::Colours::white.getPixelARGB(), 0, 400);
    r.fillRect ({ 0.0f, 0.0f, 400.0f, 120.0f }, juce::Colours::white.getPixelARGB());
    r.end();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 400; ++x)
        {
            const bool shown = juce::Rectangle<int> (120, 30, 40, 20).contains (x, y)
                || juce::Rectangle<int> (200, 60, 50, 50).contains (x, y);
            ASSERT_EQ (pic.rasterised.getPixelAt (x, y) == background, ! shown) << x << ", " << y;
        }
}
} // namespace
