/*
 * Turns two channel levels in dB into LED step numbers and draws them from pictures rendered in
 * advance. The setters store levels and ask for a repaint only when a step changes. paint then
 * gets a picture set through selectArt, which finds a matching one in a process-wide list or makes
 * it, and rowImage renders a row's step on first use. When size or scale no longer fits the set,
 * paint stretches the old pictures and starts a timer, whose callback marks the cache dirty so
 * that the next paint switches sets. Lists and sets are shared without locks, so one thread must
 * do all of this.
 */
#include "ui/controls/LEDMeter.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/ImageBlit.h"
#include "ui/controls/UiFunctions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rindle
{
namespace
{
struct LedImages
{
    juce::Image offImages[4], onImages[4]; // cyan, green, yellow, red
};

// Decoded on the first rebuild of any meter and shared by all.
const LedImages& ledImages()
{
    static const LedImages images = []
    {
        LedImages li;
        // The order is the band number returned by bandOf, and glowColours follows it too; all
        // three must change together.
        const char* names[4] = { "cyan", "green", "yellow", "red" };
        for (int i = 0; i < 4; ++i)
        {
            const juce::String base = juce::String ("led_meter_") + names[i];
            // The joined string is a temporary, so the pointer passed here is valid only until the
            // call returns.
            li.offImages[i] = assets::sharedImage ((base + "_off_png").toRawUTF8());
            li.onImages[i] = assets::sharedImage ((base + "_on_png").toRawUTF8());
        }
        return li;
    }();
    return images;
}

// LED i stands for i - 36 dB, so cyan ends at -19 (LED 17), green at -13 (LED 23) and yellow at -7
// (LED 29).
int bandOf (int led) { return led < 18 ? 0 : (led < 24 ? 1 : (led < 30 ? 2 : 3)); }

const juce::Colour glowColours[4] { juce::Colour (0xff00bfbf), juce::Colour (0xff3fbf3f), juce::Colour (0xffe8c420),
                                    juce::Colour (0xffec2424) };

struct Geometry
{
    float pad, fh, winner, hinner, gap, rowGap, rowH, ledW, stride, m;
};

// Splits the padded area into a label band, two LED rows with a gap between, and a second label
// band. For 405 x 50 at scale 1: pad 5, inner area 395 x 40, fh 12, rowGap 3, so rowH is (40 - 24
// - 3) / 2 = 6.5; gap is 1, so ledW is (395 - 35) / 36 = 10 and stride 11.
Geometry geometryFor (float w, float h, float s)
{
    Geometry g;
    g.pad = juce::jmax (3.0f, 5.0f * s);
    g.fh = juce::jlimit (9.0f, 24.0f, 12.0f * s);
    g.winner = juce::jmax (w - 2.0f * g.pad, 0.0f);
    g.hinner = juce::jmax (h - 2.0f * g.pad, 0.0f);
    g.gap = juce::jmax (1.0f, 0.0014f * g.winner);
    g.rowGap = juce::jmax (3.0f, 0.055f * g.hinner);
    g.rowH = (g.hinner - 2.0f * g.fh - g.rowGap) / 2.0f;
    g.ledW = (g.winner - 35.0f * g.gap) / 36.0f;
    g.stride = g.ledW + g.gap;
    // The shorter side of an LED sets the glow radii and the image margin, 6.5 in the example
    // above.
    g.m = juce::jmin (g.rowH, g.ledW);
    return g;
}
} // namespace

// The rounded corners leave pixels uncovered, so the parent has to be painted behind the meter.
LEDMeter::LEDMeter() { setOpaque (false); }

// A rebuild may still be pending; it must not call back once the members are gone.
LEDMeter::~LEDMeter() { stopTimer(); }

int LEDMeter::levelToStep (float levelDb)
{
    // In floating point throughout: +inf gives 37, NaN and -inf give 0, nothing else escapes
    // 0..37. Halves round away from zero (-35.5 dB lights two LEDs, -1.5 dB all of them).
    if (std::isnan (levelDb) || levelDb < -36.0f)
        return 0;
    const double n = std::round ((double) levelDb + 36.0);
    // The limit comes before the cast because converting infinity to int is undefined. -6.2 dB
    // gives 29.8, rounded to 30, so step 31, which lights LEDs 0 to 30.
    return (int) juce::jmin (n, 36.0) + 1;
}

void LEDMeter::setLevels (float top, float bottom)
{
    levels[0] = top;
    levels[1] = bottom;
    repaintIfDisplayChanged();
}

void LEDMeter::setPeakLevels (float top, float bottom)
{
    peakLevels[0] = top;
    peakLevels[1] = bottom;
    repaintIfDisplayChanged();
}

void LEDMeter::repaintIfDisplayChanged()
{
    // Both pairs are compared whatever displayMode is. A move from -20.4 to -19.6 dB stays at step
    // 17 and costs no repaint; the initial -1 entries match no step, so the first call repaints.
    const int steps[4] { levelToStep (levels[0]), levelToStep (levels[1]), levelToStep (peakLevels[0]),
                         levelToStep (peakLevels[1]) };
    if (std::equal (steps, steps + 4, shownSteps))
        return;
    std::copy (steps, steps + 4, shownSteps);
    repaint();
}

struct LEDMeter::Art
{
    int width = 0, height = 0;
    float scale = 0.0f, pixelScale = 0.0f;
    // Used for its address alone, to tell fonts apart; it keeps no typeface alive.
    const void* typeface = nullptr;

    Geometry geo {};
    int rowX = 0, topRowY = 0, bottomRowY = 0;
    // The part of a row's position lost by rounding down to whole units. It is baked into the row
    // image, which is why the two rows need separate pictures.
    float rowFracX = 0.0f, rowFracY[2] {};
    int margin = 0, imageW = 0, imageH = 0;
    juce::Image background;
    juce::Image rows[2][numSteps]; // null until first drawn

    bool matches (int w, int h, float s, float p, const void* face) const
    {
        // Exact comparison of the floats is intended: the slightest change of scale counts as
        // another set.
        return width == w && height == h && scale == s && pixelScale == p && typeface == face;
    }

    // Draws one row with k LEDs lit into a transparent image and stores it in rows. The glows go
    // first, so that the LED pictures lie on top of the light of their neighbours.
    void renderRow (int row, int k)
    {
        const float M = (float) margin;
        const auto& leds = ledImages();
        juce::Image image (juce::Image::ARGB, imageW, imageH, true);
        juce::Graphics g (image);
        // Moves in by the margin and the fraction in logical units, then enlarges to physical
        // pixels, so all drawing below stays in logical units.
        g.addTransform (juce::AffineTransform::translation (rowFracX + M, rowFracY[row] + M).scaled (pixelScale));
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

        const float cy = geo.rowH / 2.0f;
        // Step 37 exceeds the 36 LEDs, hence the second condition; steps 36 and 37 look alike.
        for (int i = 0; i < k && i < numLeds; ++i)
        {
            const auto c = glowColours[bandOf (i)];
            const float cx = (float) i * geo.stride + geo.ledW / 2.0f;

            // Must stay below the 1.7 * m used for the margin in selectArt, or the glow is cut off
            // at the image edge.
            const float outer = 1.6f * geo.m;
            juce::ColourGradient og (c.withAlpha (0.34f), cx, cy, c.withAlpha (0.0f), cx + outer, cy, true);
            og.addColour (0.45, c.withAlpha (0.12f));
            g.setGradientFill (og);
            g.fillEllipse (cx - outer, cy - outer, 2.0f * outer, 2.0f * outer);

            const float inner = 0.85f * geo.m;
            juce::ColourGradient ig (c.brighter (0.5f).withAlpha (0.68f), cx, cy, c.withAlpha (0.0f), cx + inner, cy,
                                     true);
            ig.addColour (0.5, c.withAlpha (0.32f));
            g.setGradientFill (ig);
            g.fillEllipse (cx - inner, cy - inner, 2.0f * inner, 2.0f * inner);
        }

        for (int i = 0; i < numLeds; ++i)
        {
            const int band = bandOf (i);
            const float cx = (float) i * geo.stride + geo.ledW / 2.0f;
            // Each picture is widened by half a gap, leaving the other half between neighbours.
            const float bw = geo.ledW + geo.gap / 2.0f;
            const juce::Rectangle<float> box (cx - bw / 2.0f, 0.0f, bw, geo.rowH);
            if (i < k)
            {
                g.setOpacity (1.0f);
                drawImageFast (g, leds.onImages[band], box);
                continue;
            }
            g.setOpacity (0.28f);
            drawImageFast (g, leds.offImages[band], box);
            // The first two unlit LEDs after a lit one catch some of its light.
            if (k > 0 && (i == k || i == k + 1))
            {
                // With k = 5, LED 5 gets 0.42 and LED 6 gets 0.16. The colour is that of the unlit
                // LED's own band, so at k = 18 the spill is green beside a cyan LED.
                g.setOpacity (i == k ? 0.42f : 0.16f);
                drawImageFast (g, leds.onImages[band], box);
            }
        }
        rows[row][k] = image;
    }

    void renderBackground (const juce::Font& font)
    {
        const float s = scale, w = (float) width, h = (float) height;
        background =
            juce::Image (juce::Image::ARGB, (int) std::ceil (w * pixelScale), (int) std::ceil (h * pixelScale), true);
        juce::Graphics g (background);
        g.addTransform (juce::AffineTransform::scale (pixelScale));
        const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, w, h);
        g.setColour (juce::Colours::black);
        g.fillRoundedRectangle (bounds, 2.0f * s);
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        // Inset by half the line width so that the whole stroke falls inside the bounds.
        g.drawRoundedRectangle (bounds.reduced (s / 2.0f), 2.0f * s, s);

        g.addTransform (juce::AffineTransform::translation (geo.pad, geo.pad));
        g.setFont (font);
        g.setColour (juce::Colour (0x99ffffff));

        struct Label
        {
            int db;
            const char* text;
        };
        static const Label kDbLabels[] = { { -36, "-36" }, { -30, "-30" }, { -24, "-24" }, { -18, "-18" },
                                           { -12, "-12" }, { -6, "-6" },   { 0, "0" } };
        // The second band starts one unit lower to make up for the box height of fh - 1, so it
        // ends exactly at hinner.
        for (const float bandY : { 0.0f, geo.hinner - geo.fh + 1.0f })
        {
            for (const auto& label : kDbLabels)
            {
                juce::Rectangle<float> box;
                auto just = juce::Justification::centred;
                if (label.db == -36)
                {
                    box = { 0.0f, bandY, 36.0f, geo.fh - 1.0f };
                    just = juce::Justification::centredLeft;
                }
                else if (label.db == 0)
                {
                    // 0 dB would be LED 36, one past the last, so its label is aligned to the
                    // right edge instead.
                    box = { geo.winner - 36.0f, bandY, 36.0f, geo.fh - 1.0f };
                    just = juce::Justification::centredRight;
                }
                else
                {
                    // -18 gives LED 18, whose centre is 18 * 11 + 5 = 203 in the example of
                    // geometryFor, and a box from 185 to 221.
                    const int led = label.db + 36;
                    const float cx = (float) led * geo.stride + geo.ledW / 2.0f;
                    const float x0 = juce::jmax (0.0f, cx - 18.0f), x1 = juce::jmin (geo.winner, cx + 18.0f);
                    box = { x0, bandY, juce::jmax (0.0f, x1 - x0), geo.fh - 1.0f };
                }
                g.drawText (label.text, box, just, false);
            }
        }
    }
};

namespace
{
// Message thread only. Meters of one size share one set; the set used last stays alive, so
// an editor opened again at the same size finds its pictures made.
std::vector<std::weak_ptr<LEDMeter::Art>>& sharedArts()
{
    static std::vector<std::weak_ptr<LEDMeter::Art>> arts;
    return arts;
}
std::shared_ptr<LEDMeter::Art>& lastUsedArt()
{
    static std::shared_ptr<LEDMeter::Art> last;
    return last;
}
} // namespace

// Makes art the set for the current size, scales and typeface, and copies its layout into the
// members paint uses. Returns false for an empty component and leaves the old set in place.
bool LEDMeter::selectArt (float s, float p)
{
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return false;
    const auto geo = geometryFor ((float) w, (float) h, s);
    const auto font = playFontFor (*this, geo.fh);
    const void* face = font.getTypefacePtr().get();
    if (art != nullptr && art->matches (w, h, s, p, face))
        return true;

    // Counts changes of set, including those served by a set another meter already made.
    ++rebuilds;
    std::shared_ptr<Art> found;
    auto& arts = sharedArts();
    // Sets whose last owner has gone leave dead entries, dropped here so the list cannot grow with
    // every resize.
    arts.erase (std::remove_if (arts.begin(), arts.end(), [] (const auto& a) { return a.expired(); }), arts.end());
    for (const auto& weak : arts)
        if (auto candidate = weak.lock(); candidate != nullptr && candidate->matches (w, h, s, p, face))
            found = candidate;

    if (found == nullptr)
    {
        found = std::make_shared<Art>();
        auto& a = *found;
        a.width = w;
        a.height = h;
        a.scale = s;
        a.pixelScale = p;
        a.typeface = face;
        a.geo = geo;
        const float rowLeft = geo.pad;
        const float topTop = geo.pad + geo.fh;
        const float bottomTop = geo.pad + geo.fh + geo.rowH + geo.rowGap;
        a.rowX = (int) std::floor (rowLeft);
        a.topRowY = (int) std::floor (topTop);
        a.bottomRowY = (int) std::floor (bottomTop);
        a.rowFracX = rowLeft - (float) a.rowX;
        a.rowFracY[0] = topTop - (float) a.topRowY;
        a.rowFracY[1] = bottomTop - (float) a.bottomRowY;
        // In the example 1.7 * 6.5 = 11.05 gives a margin of 12, against a glow radius of 10.4.
        a.margin = juce::jmax (2, (int) std::ceil (1.7f * geo.m));
        const float M = (float) a.margin;
        const float imageA = juce::jmax (1.0f, std::ceil (geo.winner) + 2.0f * M);
        const float imageB = juce::jmax (1.0f, std::ceil (geo.rowH) + 2.0f * M);
        a.imageW = (int) std::ceil (imageA * p);
        a.imageH = (int) std::ceil (imageB * p);
        // Reads the size, scales and geo from the set, so it has to follow the assignments above.
        a.renderBackground (font);
        arts.push_back (found);
    }
    art = found;
    lastUsedArt() = found;

    rowX = art->rowX;
    topRowY = art->topRowY;
    bottomRowY = art->bottomRowY;
    rowFracX = art->rowFracX;
    topRowFracY = art->rowFracY[0];
    bottomRowFracY = art->rowFracY[1];
    imageMargin = art->margin;
    cacheWidth = w;
    cacheHeight = h;
    cacheScale = s;
    cachePixelScale = p;
    return true;
}

// Needs a non-null art and a step from levelToStep. The reference points into the shared set, so
// it holds only while that set is alive.
const juce::Image& LEDMeter::rowImage (int row, int step)
{
    auto& image = art->rows[row][step];
    if (! image.isValid())
        art->renderRow (row, step);
    return image;
}

void LEDMeter::rebuildCache (float s, float p)
{
    if (! selectArt (s, p))
        return;
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < numSteps; ++k)
            rowImage (row, k);
}

void LEDMeter::paint (juce::Graphics& g)
{
    const float s = controlScale (*this, 0.72f, 2.0f);
    const float p = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int w = getWidth(), h = getHeight();
    const float* shown = displayMode == 1 ? peakLevels : levels;
    const int topStep = levelToStep (shown[0]), bottomStep = levelToStep (shown[1]);

    // A changed typeface is not tested here; selectArt notices it and changes sets at once,
    // without a stretched phase.
    const bool matches = w == cacheWidth && h == cacheHeight && s == cacheScale && p == cachePixelScale;
    if (art == nullptr || matches || cacheDirty)
    {
        cacheDirty = false;
        if (! selectArt (s, p))
            return;
        const float M = (float) imageMargin;
        const auto unscale = juce::AffineTransform::scale (1.0f / p);
        drawImageFast (g, art->background, unscale);
        // The margin is subtracted so that the LEDs, not the glow's border, land at rowX: 5 - 12 =
        // -7 in the example.
        drawImageFast (g, rowImage (0, topStep), unscale.translated ((float) rowX - M, (float) topRowY - M));
        drawImageFast (g, rowImage (1, bottomStep), unscale.translated ((float) rowX - M, (float) bottomRowY - M));
        // No paint has this width, so the next mismatch starts the timer even if it repeats an
        // earlier stale size.
        staleWidth = -1;
        return;
    }

    // A cache for another size or scale: draw it stretched and rebuild once changes have been
    // quiet for 60 ms. Only a new size or scale restarts the wait; level repaints do not, or a
    // meter resized during playback would stay blurred.
    if (w != staleWidth || h != staleHeight || s != staleScale || p != stalePixelScale)
    {
        startTimer (60);
        staleWidth = w;
        staleHeight = h;
        staleScale = s;
        stalePixelScale = p;
    }

    const float M = (float) imageMargin;
    const float sx = (float) w / (float) cacheWidth, sy = (float) h / (float) cacheHeight;
    // Undoes the cached pixel density and stretches to the new size. Translation is applied after
    // this scaling, so the offsets below are multiplied by sx and sy themselves.
    const auto stretch = juce::AffineTransform::scale (sx / cachePixelScale, sy / cachePixelScale);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    drawImageFast (g, art->background, stretch);
    drawImageFast (g, rowImage (0, topStep), stretch.translated (((float) rowX - M) * sx, ((float) topRowY - M) * sy));
    drawImageFast (g, rowImage (1, bottomStep),
                   stretch.translated (((float) rowX - M) * sx, ((float) bottomRowY - M) * sy));
}

void LEDMeter::timerCallback()
{
    // The timer would otherwise repeat every 60 ms; one shot is enough.
    stopTimer();
    cacheDirty = true;
    repaint();
}
} // namespace rindle
