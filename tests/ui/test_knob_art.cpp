// Which art a knob shows, which frame, the frame cache, the tint, the vector knob, the
// readout zone, the dot choice and the panel shadows.
#include "UiHarness.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/FilmstripDecoder.h"
#include "ui/controls/ImageResample.h"
#include "ui/controls/KnobComponent.h"
#include "ui/controls/UiFunctions.h"

using rindle::FilmstripStore;
using rindle::KnobComponent;
using rindle::uitest::UiTest;

namespace
{
// Asks only for the grey strip, as a sign that the art was built in. A test that needs another
// image as well checks for that one itself.
bool artEmbedded() { return FilmstripStore::instance().usable (rindle::greyFilmstrip()); }

// The switch is global, so it is tied to a scope and comes back on even when a failed assertion
// leaves the test early. It is set to false and not to its former state, so an inner one of two
// nested objects would turn the images on again too soon.
struct ImagesOff
{
    ImagesOff() { rindle::assets::setImagesDisabledForTesting (true); }
    ~ImagesOff() { rindle::assets::setImagesDisabledForTesting (false); }
};
} // namespace

TEST (KnobArt, FilmstripByColourSizeClassAndCap)
{
    struct Case
    {
        int colour;
        bool large, pointer;
        const char* resource;
    };
    // A combination without a strip of its own gets the grey one, not the same colour in another
    // size or cap: colour 1 small and plain is grey although its other three combinations are
    // pink.
    const Case cases[] = {
        { 1, true, false, "knob_big_pink_plain_286x300_141f_png" },
        { 1, true, true, "knob_big_pink_pointer_340x326_141f_png" },
        { 1, false, false, "rindle_knob_grey_lit_64x384_png" },
        { 1, false, true, "knob_small_pink_pointer_198x190_121f_png" },
        { 2, false, true, "rindle_knob_grey_lit_64x384_png" },
        { 3, false, false, "knob_small_white_plain_166x174_121f_png" },
        { 4, true, true, "rindle_knob_grey_lit_64x384_png" },
        { 7, false, false, "knob_small_orange_plain_166x174_121f_png" },
        { 9, true, false, "knob_big_deep_blue_plain_286x300_141f_png" },
        { 10, true, true, "rindle_knob_grey_lit_64x384_png" },
        { 0, true, false, "rindle_knob_grey_lit_64x384_png" },
        { 11, true, false, "rindle_knob_grey_lit_64x384_png" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (rindle::filmstripFor (c.colour, c.large, c.pointer).resource, c.resource)
            << c.colour << " " << c.large << " " << c.pointer;
}

TEST (KnobArt, FrameIndex)
{
    struct Case
    {
        float p;
        int frames;
        bool reversed;
        int offset;
        int expected;
    };
    // The frame is p x (frames - 1), rounded. Reversed strips mirror before rounding: half of 64
    // frames is 63 - 31.5 = 31.5, so 32, where rounding first would give 31. The offset is added
    // last and wraps at the frame count: 140 + 140 = 280, less 141, is 139.
    const Case cases[] = {
        { 0.0f, 141, false, 0, 0 },     { 0.5f, 141, false, 0, 70 },    { 1.0f, 141, false, 0, 140 },
        { 0.0f, 64, true, 0, 63 },      { 0.5f, 64, true, 0, 32 },      { 1.0f, 64, true, 0, 0 },
        { 0.0f, 141, false, 140, 140 }, { 1.0f, 141, false, 140, 139 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (KnobComponent::frameIndexFor (c.p, c.frames, c.reversed, c.offset), c.expected)
            << c.p << " " << c.frames;
    // The offset of 140 used in the table is the one this strip carries.
    const auto& blackPointer = rindle::filmstripFor (2, true, true);
    EXPECT_EQ (blackPointer.frameOffset, 140);
}

TEST (KnobArt, DotChoice)
{
    struct Case
    {
        double p;
        int dot;
    };
    // The position times 10, rounded and held to 0..10. Halves go to the even dot: 0.25 gives 2.5
    // and so 2, 0.75 gives 7.5 and so 8. NaN must be caught before it is turned into an index, and
    // gives 0.
    const Case cases[] = { { -0.3, 0 }, { 0.0, 0 },  { 0.04, 0 }, { 0.06, 1 }, { 0.25, 2 },
                           { 0.5, 5 },  { 0.75, 8 }, { 1.0, 10 }, { 1.7, 10 }, { std::nan (""), 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (rindle::dotArcSelectedDot (c.p), c.dot) << c.p;
}

TEST (KnobArt, ReadoutZone)
{
    KnobComponent knob (KnobComponent::Standard);
    // Area 64 high (68 - 2 x 2): k = 1, a 120 x 15 zone, clipped to the knob's 100 px width.
    knob.setSize (100, 68);
    const auto r = knob.valueTextRectLocal();
    // With these numbers cy is 30.48 and the zone starts at 30.48 + 28.16 - 4 = 54.64. Its 15 px
    // would reach 69.64, past the knob's 68, so the height is cut to 13.36.
    const float d = 64.0f, cy = 34.0f - 0.055f * d;
    EXPECT_FLOAT_EQ (r.getY(), cy + 0.44f * d - 4.0f);
    // Centred on 50, the 120 px zone would run from -10 to 110; both ends are cut to the knob.
    EXPECT_FLOAT_EQ (r.getX(), 0.0f);
    EXPECT_FLOAT_EQ (r.getWidth(), 100.0f);
    EXPECT_FLOAT_EQ (r.getHeight(), 68.0f - r.getY());
    knob.setSize (600, 300); // k = 296 / 64: the zone grows with the area
    // 120 x 4.625 = 555 px fits within the 600, so this width is not clipped.
    EXPECT_FLOAT_EQ (knob.valueTextRectLocal().getWidth(), 120.0f * (296.0f / 64.0f));
    knob.setSize (0, 0);
    EXPECT_TRUE (knob.valueTextRectLocal().isEmpty());
}

TEST_F (UiTest, SizeClassFollowsTheDesignSize)
{
    KnobComponent knob (KnobComponent::Standard);
    show (knob, { 10, 10, 100, 100 }, 1100);
    EXPECT_TRUE (knob.displayIsLarge());
    // The test sets no new bounds on the knob; the wider window alone changes its class. Against
    // the 1100 px design width its 100 px now count as 100 x 1100 / 1320, about 83.
    resizeWindow (1320, 700);
    EXPECT_FALSE (knob.displayIsLarge());
    EXPECT_FLOAT_EQ (knob.shadowDia(), 254.0f);
    resizeWindow (1100, 700);
    // Asked straight after the resize, with no displayIsLarge call in between, so shadowDia has to
    // notice the new window size by itself.
    EXPECT_FLOAT_EQ (knob.shadowDia(), 141.0f);
}

TEST_F (UiTest, WithoutArtKnobsAreDrawnAsVectorKnobs)
{
    // Declared before the knobs, so the images are off before the knobs are built and stay off
    // until they are destroyed.
    ImagesOff off;
    KnobComponent standard (KnobComponent::Standard), small (KnobComponent::Small);
    show (standard, { 10, 10, 120, 120 });
    show (small, { 200, 10, 120, 120 });
    EXPECT_EQ (standard.currentArt().kind, nullptr);
    // At scale 2 the 120 px knob gives a 240 px image, so the pixel sampled at (150, 100) is (75,
    // 50) on the knob: right of its centre and a little above it.
    const auto s = snapshot (standard, "vector-standard", 2.0f);
    const auto m = snapshot (small, "vector-small", 2.0f);
    // Sample the body away from the pointer (which points to the lower left at the minimum).
    const auto gold = s.getPixelAt (150, 100), grey = m.getPixelAt (150, 100);
    // Gold has far more red than blue, and grey has about as much of one as of the other, so the
    // two styles are told apart without fixing exact colours.
    EXPECT_GT (gold.getRed(), gold.getBlue() + 80) << gold.toDisplayString (true);
    EXPECT_LT (std::abs (grey.getRed() - grey.getBlue()), 20) << grey.toDisplayString (true);
    // The vector knob has no shadow for the panel to draw.
    juce::Image panel (juce::Image::ARGB, 400, 200, true);
    juce::Graphics g (panel);
    KnobComponent::paintPanelShadows (g, window());
    // (70, 90) is 20 px below the centre of the standard knob, inside its bounds. The image began
    // transparent, so any alpha here would be a shadow.
    EXPECT_EQ (panel.getPixelAt (70, 90).getAlpha(), 0);
}

TEST_F (UiTest, FrameCacheIsReusedUntilFrameOrPixelScaleChanges)
{
    if (! artEmbedded())
        GTEST_SKIP() << "the knob art is not in this build";
    KnobComponent knob (KnobComponent::Standard);
    knob.colourIndex = 3;
    knob.setRange (0.0, 1.0);
    show (knob, { 10, 10, 146, 118 });

    juce::Image target (juce::Image::ARGB, 300, 300, true);
    // Paints the knob straight into the image; the transform plays the part of the display's pixel
    // scale.
    auto paintAt = [&] (float pixelScale)
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (pixelScale));
        knob.paintEntireComponent (g, false);
    };

    paintAt (1.0f);
    // Holding this copy keeps its pixel block alive, so a new frame cannot land at the same
    // address and pass for the old one in the comparisons below.
    const auto first = knob.getCachedFrame();
    ASSERT_TRUE (first.isValid());
    paintAt (1.0f);
    // The same pixel block, not just equal pixels, shows that the frame was not made again.
    EXPECT_EQ (knob.getCachedFrame().getPixelData(), first.getPixelData());

    knob.setValue (0.5);
    paintAt (1.0f);
    EXPECT_NE (knob.getCachedFrame().getPixelData(), first.getPixelData());
    // 0.5 x 140 = 70, so the knob is showing a 141-frame strip; one with 121 frames would give 60.
    EXPECT_EQ (knob.getCachedFrameIndex(), 70);

    const auto before = knob.getCachedFrame();
    paintAt (2.0f);
    EXPECT_EQ (knob.getCachedFrame().getWidth(), 2 * before.getWidth());
}

TEST_F (UiTest, TintDarkensOnlyTheKnobsOwnPixels)
{
    if (! artEmbedded())
        GTEST_SKIP() << "the knob art is not in this build";
    KnobComponent knob (KnobComponent::Standard);
    knob.colourIndex = 1;
    knob.setRange (0.0, 1.0);
    knob.setValue (0.3); // the lit tick is not the last one drawn
    show (knob, { 10, 10, 146, 118 });
    const auto lit = snapshot (knob, "tint-off", 1.0f, false);
    // The frame is drawn opaque whatever colour the ticks left behind.
    const auto centre = knob.knobFrameRect().getCentre().roundToInt();
    EXPECT_EQ (lit.getPixelAt (centre.x, centre.y).getAlpha(), 255);
    knob.getProperties().set ("visuallyDisabled", true);
    const auto greyed = snapshot (knob, "tint-on", 1.0f, false);

    int darkened = 0;
    for (int y = 0; y < lit.getHeight(); ++y)
        for (int x = 0; x < lit.getWidth(); ++x)
        {
            const auto a = lit.getPixelAt (x, y), b = greyed.getPixelAt (x, y);
            // Where nothing was drawn the tint must add nothing, so it cannot be a rectangle
            // filled over the whole knob.
            if (a.getAlpha() == 0)
                EXPECT_EQ (b.getAlpha(), 0) << x << "," << y;
            else if (a.getAlpha() == 255 && a.getBrightness() > 0.2f)
                darkened += b.getBrightness() < a.getBrightness() * 0.6f ? 1 : 0;
        }
    EXPECT_GT (darkened, 500);
}

TEST_F (UiTest, PanelShadowsOnlyForVisibleChildKnobs)
{
    // The shadow has an image of its own, so the strip being there is not enough.
    if (! artEmbedded() || ! rindle::assets::sharedImage ("knobs_shadow_small_244_360_png").isValid())
        GTEST_SKIP() << "the knob art is not in this build";
    juce::Component panel, inner;
    KnobComponent shown (KnobComponent::Standard), hidden (KnobComponent::Standard),
        grandchild (KnobComponent::Standard);
    panel.addAndMakeVisible (shown);
    panel.addChildComponent (hidden);
    panel.addAndMakeVisible (inner);
    inner.addAndMakeVisible (grandchild);
    show (panel, { 0, 0, 600, 200 });
    shown.setBounds (0, 0, 146, 118);
    hidden.setBounds (200, 0, 146, 118);
    inner.setBounds (400, 0, 200, 200);
    grandchild.setBounds (0, 0, 146, 118);

    // Starts transparent and receives nothing but the shadows, so any pixel with alpha belongs to
    // one.
    juce::Image image (juce::Image::ARGB, 600, 200, true);
    {
        juce::Graphics g (image);
        KnobComponent::paintPanelShadows (g, panel);
    }
    // Counts the inked pixels over the panel's full height in a strip one knob wide. 0, 200 and
    // 400 are where the three knobs stand in the panel; the grandchild's own 0 becomes 400 through
    // its parent.
    auto inkIn = [&] (int x0)
    {
        int n = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = x0; x < x0 + 146; ++x)
                n += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return n;
    };
    EXPECT_GT (inkIn (0), 100);
    EXPECT_EQ (inkIn (200), 0);
    EXPECT_EQ (inkIn (400), 0);
}

TEST (KnobArt, StreamingDecoderMatchesDecodeThenReduce)
{
    // A three-frame strip with soft edges and partial alpha, written as PNG by the framework.
    const int frameW = 50, frameH = 40, frames = 3;
    juce::Image strip (juce::Image::ARGB, frameW * frames, frameH, true);
    {
        juce::Graphics g (strip);
        for (int f = 0; f < frames; ++f)
        {
            juce::ColourGradient grad (juce::Colours::red.withAlpha (0.9f), (float) (f * frameW), 0.0f,
                                       juce::Colours::cyan.withAlpha (0.3f), (float) (f * frameW + frameW),
                                       (float) frameH, false);
            g.setGradientFill (grad);
            // The ellipse starts 3, 7 and 11 px into its frame, so frames that are swapped or
            // shifted show up as differences. The last one ends at 47 of 50, so none runs into the
            // next frame.
            g.fillEllipse ((float) (f * frameW) + 3.0f + (float) f * 4.0f, 4.0f, 36.0f, 30.0f);
        }
    }
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (strip, png));

    // 17 is an uneven reduction, 32 a milder one and 50 none at all. The heights follow the
    // frame's shape: 40 x 17 / 50 = 13.6, so 14.
    for (const int storedW : { 17, 32, 50 })
    {
        const int storedH = juce::roundToInt ((float) frameH * (float) storedW / (float) frameW);
        juce::Image decoded;
        int decodedFrames = 0;
        ASSERT_TRUE (rindle::decodeFilmstripPng (png.getData(), png.getDataSize(), frameW, storedW, storedH, decoded,
                                                 decodedFrames));
        ASSERT_EQ (decodedFrames, frames);
        ASSERT_EQ (decoded.getWidth(), storedW * frames);

        const auto reread = juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
        juce::Image reference (juce::Image::ARGB, storedW * frames, storedH, true);
        // Each frame is reduced by itself, so that no colour from its neighbour is averaged in at
        // the edges.
        for (int f = 0; f < frames; ++f)
            rindle::resampleArea (reread, { f * frameW, 0, frameW, frameH }, reference,
                                  { f * storedW, 0, storedW, storedH });

        int worst = 0;
        for (int y = 0; y < storedH; ++y)
            for (int x = 0; x < storedW * frames; ++x)
            {
                // Premultiplied, as stored: the reference rounds each source pixel to 8 bits
                // before averaging, so faint pixels differ most when unpremultiplied.
                const auto a = decoded.getPixelAt (x, y).getPixelARGB(), b = reference.getPixelAt (x, y).getPixelARGB();
                for (const int diff : { a.getAlpha() - b.getAlpha(), a.getRed() - b.getRed(),
                                        a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue() })
                    worst = juce::jmax (worst, std::abs (diff));
            }
        EXPECT_LE (worst, 3) << storedW;
    }

    // Frames reduced on their own, in any order, or in runs are those of the whole decode, to
    // the byte: a strip handed out while it fills is never touched up afterwards.
    rindle::InflatedFilmstrip inflated;
    // Read once and then reduced to both sizes in the loop: the inflated strip does not depend on
    // the stored size.
    ASSERT_TRUE (inflated.read (png.getData(), png.getDataSize(), frameW));
    for (const int storedW : { 17, 50 })
    {
        const int storedH = juce::roundToInt ((float) frameH * (float) storedW / (float) frameW);
        juce::Image whole;
        int n = 0;
        ASSERT_TRUE (rindle::decodeFilmstripPng (png.getData(), png.getDataSize(), frameW, storedW, storedH, whole, n));
        juce::Image pieces (juce::Image::ARGB, storedW * frames, storedH, true);
        {
            // The block ends this write access before the pixels are read back below.
            juce::Image::BitmapData out (pieces, juce::Image::BitmapData::writeOnly);
            rindle::FilmstripFrameReducer reducer (inflated, storedW, storedH);
            // The last frame goes first and alone, then the first two as one run, so the result
            // may depend neither on the order nor on how the frames are grouped.
            reducer.reduce (2, 1, out);
            reducer.reduce (0, 2, out);
        }
        for (int y = 0; y < storedH; ++y)
            for (int x = 0; x < storedW * frames; ++x)
                ASSERT_EQ (pieces.getPixelAt (x, y), whole.getPixelAt (x, y)) << storedW << ": " << x << "," << y;
    }

    // Not a PNG of that kind: the caller falls back.
    juce::Image none;
    int n = 0;
    // 9 is the length of the text without its terminator. Bad data must be reported by the return
    // value, not by a crash or a half-filled success.
    EXPECT_FALSE (rindle::decodeFilmstripPng ("not a png", 9, frameW, 10, 8, none, n));
}

TEST (KnobArt, StreamingDecoderReadsTheShippedStripsLikeTheFramework)
{
    // The shipped strips use every PNG row filter (Sub, Up, Average, Paeth).
    int size = 0;
    const void* data = rindle::assets::findResource ("knob_big_pink_plain_286x300_141f_png", size);
    if (data == nullptr)
        GTEST_SKIP() << "the knob art is not in this build";
    juce::Image decoded;
    int frames = 0;
    // The stored size equals the source's 286 x 300, so nothing is reduced and the pixels can be
    // held directly against the framework's.
    ASSERT_TRUE (rindle::decodeFilmstripPng (data, (size_t) size, 286, 286, 300, decoded, frames));
    const auto reference = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    ASSERT_EQ (decoded.getBounds(), reference.getBounds());
    int worst = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < decoded.getWidth(); x += 7)
        {
            const auto a = decoded.getPixelAt (x, y).getPixelARGB(), b = reference.getPixelAt (x, y).getPixelARGB();
            for (const int diff : { a.getAlpha() - b.getAlpha(), a.getRed() - b.getRed(), a.getGreen() - b.getGreen(),
                                    a.getBlue() - b.getBlue() })
                worst = juce::jmax (worst, std::abs (diff));
        }
    // One step out of 255 leaves room for a different rounding when the colours are premultiplied,
    // but not for a wrongly undone row filter, whose error would spread to the pixels after it.
    EXPECT_LE (worst, 1);
}

TEST_F (UiTest, AGrowingKnobGetsLargerFramesWithoutWaitingForThem)
{
    if (! artEmbedded())
        GTEST_SKIP() << "the knob art is not in this build";
    auto& store = FilmstripStore::instance();
    // The store is shared by the whole process; frames left by an earlier test could already be
    // large enough and there would be no growth to watch.
    store.clear();
    KnobComponent knob (KnobComponent::Standard);
    knob.colourIndex = 5;
    const auto& kind = rindle::filmstripFor (5, true, false);
    show (knob, { 10, 10, 146, 118 });
    snapshot (knob, "grow-before");
    const int small = store.heldFrameWidth (kind);
    ASSERT_GT (small, 0);
    // The frames held must be smaller than the source's, or the larger knob would have nothing
    // bigger to ask for.
    ASSERT_LT (small, kind.frameW);

    // The editor grows: the frames needed are larger than those held.
    knob.setBounds (10, 10, 292, 236);
    // Taken at once, while larger frames may still be on their way: the paint has to produce an
    // image from what there is.
    const auto during = snapshot (knob, "grow-during");
    EXPECT_TRUE (during.isValid());
    const int needed = FilmstripStore::storedWidthFor (juce::roundToInt (knob.knobFrameRect().getWidth()), kind.frameW);
    // Gives the larger frames up to 200 x 20 ms = 4 s to arrive, and stops as soon as they do.
    for (int i = 0; i < 200 && store.heldFrameWidth (kind) < needed; ++i)
        pump (20);
    EXPECT_GE (store.heldFrameWidth (kind), needed);
    snapshot (knob, "grow-after");
    // The cached frame is replaced by a paint, hence the snapshot just before. Its width is now
    // that of the drawn rectangle, whatever width the store keeps.
    EXPECT_EQ (knob.getCachedFrame().getWidth(), juce::roundToInt (knob.knobFrameRect().getWidth()));
}
