// The process-wide knob art used from several threads at once, as two plug-in instances that
// open their editors together use it: frames handed out while a strip's first decode is still
// filling it are exactly those of the whole strip, and the store and the panel texture are
// safe to reach from any thread (the ThreadSanitizer stage runs these).
#include <gtest/gtest.h>

#include "ui/EditorChrome.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/FilmstripDecoder.h"
#include "ui/controls/KnobArt.h"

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
