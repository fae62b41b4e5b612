// The process-wide knob art used from several threads at once, as two plug-in instances that
// open their editors together use it: frames handed out while a strip's first decode is still
// filling it are exactly those of the whole strip, and the store and the panel texture are
// safe to reach from any thread (the ThreadSanitizer stage runs these).
#include <gtest/gtest.h>

#include "ui/EditorChrome.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/FilmstripDecoder.h"
#include "ui/controls/KnobArt.h"

#include "SkipUnderTsan.h"

#include <cstring>
#include <thread>
#include <vector>

namespace
{
using rindle::FilmstripStore;

// Frame `index` of two strips of equal frame size, byte for byte.
bool sameFrame (const juce::Image& a, const juce::Image& b, int index, int frameW, int frameH)
{
    auto ca = a, cb = b; // BitmapData wants non-const images; both are only read
    const juce::Image::BitmapData da (ca, index * frameW, 0, frameW, frameH, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (cb, index * frameW, 0, frameW, frameH, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < frameH; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) frameW * 4u) != 0)
            return false;
    return true;
}
} // namespace

TEST (FilmstripStore, FramesHandedOutWhileAStripFillsAreThoseOfTheWholeStrip)
{
    // The smallest strip: 121 frames of 166 x 174.
    const auto& kind = rindle::filmstripFor (3, false, false);
    int size = 0;
    const void* data = rindle::assets::findResource (kind.resource, size);
    if (data == nullptr)
        GTEST_SKIP() << "the knob art is not in this build";

    constexpr int width = 60;
    const int storedW = FilmstripStore::storedWidthFor (width, kind.frameW);
    const int storedH = juce::roundToInt ((float) kind.frameH * (float) storedW / (float) kind.frameW);
    juce::Image reference;
    int frames = 0;
    ASSERT_TRUE (rindle::decodeFilmstripPng (data, (size_t) size, kind.frameW, storedW, storedH, reference, frames));

    auto& store = FilmstripStore::instance();
    store.clear();

    // Knobs of two editors painting and laying out at once, each at its own value.
    const float positions[] { 0.0f, 0.37f, 0.5f, 1.0f, 0.81f, 0.12f };
    constexpr int callers = (int) std::size (positions);
    std::vector<FilmstripStore::Strip> got ((size_t) callers);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back (
                [&, i]
                {
                    if (i % 2 != 0)
                        store.prefetch (kind, width, positions[i]);
                    got[(size_t) i] = store.get (kind, width, true, positions[i]);
                });
        for (auto& t : threads)
            t.join();
    }
    for (int i = 0; i < callers; ++i)
    {
        const auto& strip = got[(size_t) i];
        ASSERT_TRUE (strip.image.isValid()) << i;
        ASSERT_EQ (strip.frames, frames);
        ASSERT_EQ (strip.frameW, storedW);
        const int index = rindle::filmstripFrameIndex (positions[i], frames, kind.reversed, kind.frameOffset);
        EXPECT_TRUE (sameFrame (strip.image, reference, index, storedW, storedH)) << "position " << positions[i];
    }

    // Without a position the whole strip is waited for: the same image, filled in place.
    const auto whole = store.get (kind, width);
    EXPECT_TRUE (store.holdsWholeStrip (kind));
    EXPECT_EQ (whole.image.getPixelData(), got[0].image.getPixelData());
    for (int f = 0; f < frames; ++f)
        ASSERT_TRUE (sameFrame (whole.image, reference, f, storedW, storedH)) << "frame " << f;
    store.clear();
}

TEST (FilmstripStore, PanelTextureIsMadeOnceForEveryThread)
{
    // Editors of two instances may open at once, each starting the texture and painting it.
    std::vector<juce::Image> got (3);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < got.size(); ++i)
            threads.emplace_back (
                [&got, i]
                {
                    rindle::prepareChromeArt();
                    got[i] = rindle::vintageBluePanelTexture();
                });
        for (auto& t : threads)
            t.join();
    }
    for (const auto& image : got)
        EXPECT_EQ (image.getPixelData(), got[0].getPixelData());
}

TEST (FilmstripStore, OpaqueDecodeGivesTheFrameworksPixels)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    juce::uint8 identity[256], half[256];
    for (int v = 0; v < 256; ++v)
    {
        identity[v] = (juce::uint8) v;
        half[v] = (juce::uint8) (v / 2);
    }
    auto framework = [] (const void* data, size_t size)
    { return juce::ImageFileFormat::loadFrom (data, size).convertedToFormat (juce::Image::ARGB); };
    auto expectSame = [] (const juce::Image& a, const juce::Image& b, const juce::uint8* table)
    {
        ASSERT_EQ (a.getBounds(), b.getBounds());
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                ASSERT_EQ (p.getAlpha(), 255);
                ASSERT_EQ (p.getRed(), table[q.getRed()]) << x << "," << y;
                ASSERT_EQ (p.getGreen(), table[q.getGreen()]) << x << "," << y;
                ASSERT_EQ (p.getBlue(), table[q.getBlue()]) << x << "," << y;
            }
    };

    // A small RGB image written by the framework (its writer picks the row filters).
    juce::Image source (juce::Image::RGB, 61, 37, true);
    {
        juce::Graphics g (source);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::teal, 61, 37, true));
        g.fillAll();
        g.setColour (juce::Colours::white);
        g.drawEllipse (5, 5, 40, 20, 3);
    }
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (source, png));
    juce::Image fast;
    ASSERT_TRUE (rindle::decodeOpaquePngMapped (png.getData(), png.getDataSize(), half, fast));
    expectSame (fast, framework (png.getData(), png.getDataSize()), half);

    // With transparency it is not this decoder's kind: the caller falls back.
    juce::Image withAlpha (juce::Image::ARGB, 8, 8, true);
    juce::MemoryOutputStream alphaPng;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (withAlpha, alphaPng));
    EXPECT_FALSE (rindle::decodeOpaquePngMapped (alphaPng.getData(), alphaPng.getDataSize(), identity, fast));

    // The shipped panel texture.
    int size = 0;
    if (const void* data = rindle::assets::findResource ("rindle_panel_texture_3dcg_png", size))
    {
        ASSERT_TRUE (rindle::decodeOpaquePngMapped (data, (size_t) size, identity, fast));
        expectSame (fast, framework (data, (size_t) size), identity);
    }
}
