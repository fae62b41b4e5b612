// The image copy and blend: wherever they take over from the renderer, the target's pixels are the
// ones the renderer's own drawing leaves, for every clip, origin, format pair, placement and
// opacity; where the renderer would resample or scale by the opacity, they leave it the drawing.
#include "ui/controls/ImageBlit.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{
using juce::AffineTransform;
using juce::Image;

/** Opaque noise in `format`: any pixel copied to a wrong place shows. */
Image opaqueNoise (Image::PixelFormat format, int w, int h, unsigned seed)
{
    // The OR with 0xff000000 keeps alpha at 255 whatever the generator returns, which
    // blitOpaqueImage relies on when it copies instead of blending.
    auto image = rindle::makeOpaqueImage (format, w, h);
    std::minstd_rand rng (seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour (0xff000000u | (juce::uint32) (rng() & 0xffffffu)));
    return image;
}

/** A target holding translucent noise where it is ARGB, so that a blend and a copy differ. */
Image targetNoise (Image::PixelFormat format)
{
    Image image (format, 61, 47, true);
    // The fixed seed matters: the tests call this once for the renderer's target and once for the
    // copy's, and both must start with the same pixels. minstd_rand stays below 2^31, so the top
    // byte, used as alpha, is 0 to 127.
    std::minstd_rand rng (99);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) rng()));
    return image;
}

// Counts exact mismatches, alpha included, over the size of `a`; both images must have the same
// size.
int differingPixels (const Image& a, const Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

// One way of placing an image, run by both the opaque copy test and the blend test. `setUp` is
// applied to two separate contexts, so it must leave the same state each time.
struct Placement
{
    const char* name;
    std::function<void (juce::Graphics&)> setUp; // clip, origin, context transform
    AffineTransform transform;                   // given with the image
    // The result expected from blitOpaqueImage; the blend test doesn't read it.
    bool copied;                                 // whether the copy takes over
};

// The final position combines both transforms. With origin (-7, 11) and translation (3, -2) the
// image lands at (-4, 9), losing its four left columns. With the doubled context, scale 0.5 and
// offset (3, 4) become scale 1 and offset (6, 8), so no resampling is needed.
const Placement placements[] {
    { "whole target", [] (juce::Graphics&) {}, {}, true },
    { "offset origin, partly outside", [] (juce::Graphics& g) { g.setOrigin (-7, 11); },
      AffineTransform::translation (3.0f, -2.0f), true },
    { "several clip rectangles",
      [] (juce::Graphics& g)
      {
          // The clip is set before the origin moves, so it is in target coordinates. The last two
          // rectangles overlap, and the excluded square cuts a hole in the third; the image itself
          // starts at (3, 7).
          juce::RectangleList<int> clip;
          clip.add ({ 2, 3, 20, 9 });
          clip.add ({ 30, 1, 13, 30 });
          clip.add ({ 5, 25, 50, 7 });
          g.reduceClipRegion (clip);
          g.excludeClipRegion ({ 10, 26, 4, 4 });
          g.setOrigin (4, 5);
      },
      AffineTransform::translation (-1.0f, 2.0f), true },
    { "device scale undone by the image's", [] (juce::Graphics& g) { g.addTransform (AffineTransform::scale (2.0f)); },
      AffineTransform::scale (0.5f).translated (3.0f, 4.0f), true },
    { "within the renderer's tolerance of whole pixels", [] (juce::Graphics&) {},
      AffineTransform::translation (5.05f, 2.0f), true },
    { "half-pixel offset", [] (juce::Graphics&) {}, AffineTransform::translation (5.5f, 2.0f), false },
    { "scaled", [] (juce::Graphics&) {}, AffineTransform::scale (1.5f), false },
    { "reduced opacity", [] (juce::Graphics& g) { g.setOpacity (0.5f); }, {}, false },
    { "clip shaped by a path",
      [] (juce::Graphics& g)
      {
          // An ellipse leaves partly covered pixels along its edge, where a plain copy would
          // overwrite what should be mixed.
          juce::Path p;
          p.addEllipse (3.0f, 4.0f, 40.0f, 30.0f);
          g.reduceClipRegion (p);
      },
      {},
      false },
    { "nothing visible",
      [] (juce::Graphics& g) { g.reduceClipRegion (juce::Rectangle<int> (200, 200, 5, 5)); },
      {},
      true },
};
} // namespace

TEST (ImageBlit, LeavesTheRenderersPixelsForEveryPlacementAndFormat)
{
    // Source format first, target format second.
    const std::pair<Image::PixelFormat, Image::PixelFormat> formats[] {
        { Image::ARGB, Image::ARGB },
        { Image::RGB, Image::ARGB },
        { Image::RGB, Image::RGB },
        { Image::ARGB, Image::RGB },
    };
    for (const auto& [sourceFormat, targetFormat] : formats)
    {
        const auto source = opaqueNoise (sourceFormat, 40, 33, 5);
        for (const auto& placement : placements)
        {
            SCOPED_TRACE (std::string (placement.name) + (sourceFormat == Image::ARGB ? " ARGB" : " RGB") + " into "
                          + (targetFormat == Image::ARGB ? "ARGB" : "RGB"));
            auto drawn = targetNoise (targetFormat), copied = targetNoise (targetFormat);
            {
                juce::Graphics g (drawn);
                placement.setUp (g);
                g.drawImageTransformed (source, placement.transform);
            }
            bool tookOver = false;
            {
                juce::Graphics g (copied);
                placement.setUp (g);
                tookOver = rindle::blitOpaqueImage (g, source, placement.transform);
                // The fallback draws on the same target, so pixels written before a refusal could
                // show up in the comparison.
                if (! tookOver)
                    g.drawImageTransformed (source, placement.transform);
            }
            // Without this check a copy that always refused would pass, since the fallback matches
            // the renderer by itself.
            EXPECT_EQ (tookOver, placement.copied);
            EXPECT_EQ (differingPixels (drawn, copied), 0);
        }
    }
}

TEST (ImageBlit, CacheFormatFollowsTheTarget)
{
    for (const auto format : { Image::ARGB, Image::RGB })
    {
        Image target (format, 8, 8, true);
        juce::Graphics g (target);
        EXPECT_EQ (rindle::opaqueCacheFormat (g), format);
        // Painted partly, an ARGB cache keeps the RGB cache's colours and stays opaque.
        auto cache = rindle::makeOpaqueImage (format, 3, 3);
        {
            juce::Graphics cg (cache);
            cg.setColour (juce::Colours::orange.withAlpha (0.4f));
            // The rectangle runs from x 0.5 to 2.5, so the outer columns are half covered and the
            // middle one fully, which tests blending at both coverages.
            cg.fillRect (juce::Rectangle<float> (0.5f, 0.0f, 2.0f, 3.0f));
        }
        auto reference = rindle::makeOpaqueImage (Image::RGB, 3, 3);
        {
            juce::Graphics rg (reference);
            rg.setColour (juce::Colours::orange.withAlpha (0.4f));
            rg.fillRect (juce::Rectangle<float> (0.5f, 0.0f, 2.0f, 3.0f));
        }
        // RGB pixels read back with alpha 255, so equality also demands that the ARGB cache stayed
        // opaque.
        EXPECT_EQ (differingPixels (cache, reference), 0);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ (cache.getPixelAt (x, 1).getAlpha(), 255);
    }
}

TEST (ImageBlit, BlendsAsTheRendererAtEveryOpacity)
{
    // Translucent noise, some of it wholly transparent or opaque, over translucent noise.
    Image source (Image::ARGB, 37, 29, true);
    std::minstd_rand rng (17);
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
        {
            const auto v = (juce::uint32) rng();
            // Diagonals where (x + y) % 5 is 0 are transparent and those where it is 1 are opaque:
            // (3, 2) gives alpha 0, (4, 2) gives 255. The rest take the top byte of `v`, at most
            // 127.
            const auto alpha = (x + y) % 5 == 0 ? 0u : ((x + y) % 5 == 1 ? 255u : v >> 24);
            source.setPixelAt (x, y, juce::Colour ((alpha << 24) | (v & 0xffffffu)));
        }
    // Includes both ends and 254/255, one 8-bit step below full opacity.
    const float opacities[] { 1.0f, 0.96f, 0.5f, 0.28f, 0.0f, 254.0f / 255.0f };
    for (const float opacity : opacities)
        for (const auto& placement : placements)
        {
            SCOPED_TRACE (std::string (placement.name) + " at " + std::to_string (opacity));
            auto drawn = targetNoise (Image::ARGB), copied = targetNoise (Image::ARGB);
            {
                juce::Graphics g (drawn);
                placement.setUp (g);
                // Set after `setUp`, so it replaces the 0.5 of the "reduced opacity" placement,
                // which here repeats "whole target".
                g.setOpacity (opacity);
                g.drawImageTransformed (source, placement.transform);
            }
            {
                juce::Graphics g (copied);
                placement.setUp (g);
                g.setOpacity (opacity);
                // No fallback follows, so this call has to draw the scaled and half-pixel
                // placements itself.
                rindle::drawImageFast (g, source, placement.transform);
            }
            EXPECT_EQ (differingPixels (drawn, copied), 0);
        }
    // The blend takes over at any opacity and under any clip, and leaves resampling alone.
    auto target = targetNoise (Image::ARGB);
    juce::Graphics g (target);
    g.setOpacity (0.5f);
    juce::Path ellipse;
    ellipse.addEllipse (2.0f, 2.0f, 30.0f, 20.0f);
    g.reduceClipRegion (ellipse);
    // Half opacity and an ellipse clip are both cases blitOpaqueImage declines. Here just the
    // return values are checked; the loop above has compared the pixels for this combination.
    EXPECT_TRUE (rindle::blitImage (g, source, AffineTransform::translation (3.0f, 1.0f)));
    EXPECT_FALSE (rindle::blitImage (g, source, AffineTransform::scale (1.5f)));
}
