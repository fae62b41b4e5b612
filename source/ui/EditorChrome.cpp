// The editor's own background: the faceplate (gradient, tinted texture, shading), cached per
// layout, and the rack rails, wood strips and black gaps drawn over it on every paint.
#include "ui/EditorChrome.h"
#include "ui/EditorComponents.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/FilmstripDecoder.h"
#include "ui/controls/ImageBlit.h"

#include <cmath>
#include <future>

namespace rindle
{

void overlayFaceplateShading (juce::Graphics& g, juce::Rectangle<float> full, juce::Rectangle<float> content)
{
    // Both gradient points share one y, so the colour changes along x only and the height chosen
    // here has no effect on the result.
    const float midY = full.getY() + full.getHeight() * 0.5f;
    const juce::Point<float> left (full.getX(), midY), right (full.getRight(), midY);

    // The darkening starts at 8 % black on each edge, is gone at 32 % of the width and returns
    // after 68 %. In an 1100 wide area the stretch from 352 to 748 is left unchanged.
    juce::ColourGradient sides (juce::Colours::black.withAlpha (0.08f), left, juce::Colours::black.withAlpha (0.08f),
                                right, false);
    sides.addColour (0.32, juce::Colours::transparentBlack);
    sides.addColour (0.68, juce::Colours::transparentBlack);
    g.setGradientFill (sides);
    g.fillRect (content);

    // The highlight peaks at 8 % white on the centre line and falls evenly to nothing at the
    // edges: with a width of 1100, 8 % at 550 and 4 % at 275.
    juce::ColourGradient centre (juce::Colours::white.withAlpha (0.0f), left, juce::Colours::white.withAlpha (0.0f),
                                 right, false);
    centre.addColour (0.5, juce::Colours::white.withAlpha (0.08f));
    g.setGradientFill (centre);
    g.fillRect (content);
}

namespace
{
juce::Image makeTintedPanelTexture()
{
    // Decoded here rather than through the shared image cache, which would keep the untinted
    // 2048 x 2048 original (12 MB) for the life of the process.
    int size = 0;
    // With images disabled, or the resource absent, the result is an invalid image, which the
    // overlay function tests for and then draws nothing.
    const void* png =
        assets::imagesDisabledForTesting() ? nullptr : assets::findResource ("rindle_panel_texture_3dcg_png", size);
    if (png == nullptr)
        return juce::Image();
    // Opaque pixels (the whole texture) go through a table: the same rounding as the colour
    // path below, without four float conversions per pixel on the first editor's open.
    juce::uint8 opaque[256];
    // One table serves all three channels because the factor is the same for each; red merely
    // carries the value through the conversion. An input of 100 becomes 72.
    for (int v = 0; v < 256; ++v)
        opaque[v] = juce::Colour::fromFloatRGBA ((float) v / 255.0f * 0.72f, 0.0f, 0.0f, 1.0f).getRed();
    // The shipped texture is plain RGB: decoded and tinted in one pass.
    juce::Image tinted;
    // When this returns false the general decoder below takes over, and replaces whatever tinted
    // holds.
    if (decodeOpaquePngMapped (png, (size_t) size, opaque, tinted))
        return tinted;

    auto decoded = juce::ImageFileFormat::loadFrom (png, (size_t) size);
    if (! decoded.isValid())
        return juce::Image();
    tinted = decoded.convertedToFormat (juce::Image::ARGB);
    // convertedToFormat returns the same pixel data when the image is ARGB already, so the pixels
    // are made this image's own before they are written in place.
    tinted.duplicateIfShared();
    juce::Image::BitmapData data (tinted, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            // The cast is valid only because the image was converted to ARGB above.
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
            // PixelARGB stores colours multiplied by alpha. At alpha 255 stored and real values
            // are equal, so the table applies directly; below that, getPixelColour must undo the
            // multiplication before the tint and setPixelColour apply it again.
            if (pixel->getAlpha() == 255)
            {
                pixel->setARGB (255, opaque[pixel->getRed()], opaque[pixel->getGreen()], opaque[pixel->getBlue()]);
                continue;
            }
            const auto c = data.getPixelColour (x, y);
            data.setPixelColour (x, y,
                                 juce::Colour::fromFloatRGBA (c.getFloatRed() * 0.72f, c.getFloatGreen() * 0.72f,
                                                              c.getFloatBlue() * 0.72f, c.getFloatAlpha()));
        }
    return tinted;
}

// Made once per process on a thread of its own: a 2048 x 2048 PNG inflated and tinted is the
// longest single piece of a first editor's open, and nothing else waits for it until the
// faceplate is painted.
const std::shared_future<juce::Image>& panelTexture()
{
    // The local static is initialised by the first caller only, even with several threads.
    // launch::async forces a separate thread, where the default policy might postpone the work
    // until the first get(); the shared future lets get() be called repeatedly.
    static const std::shared_future<juce::Image> texture =
        std::async (std::launch::async, makeTintedPanelTexture).share();
    return texture;
}

// The rack rails and wood strips (eight PNGs up to 3300 pixels wide): decoded into the shared
// image cache beside the texture, so that the first paint finds them there.
constexpr const char* railImageNames[] { "racking_t1_png",       "racking_b1_png",         "racking_t2_png",
                                         "racking_b2_png",       "racking_t3_png",         "racking_b3_png",
                                         "racking_top_wood_png", "racking_bottom_wood_png" };

void decodeRailImages()
{
    // The future carries no result but has to be kept: one returned by std::async waits in its
    // destructor, so dropping it here would make the call block until all the images were decoded.
    static const std::shared_future<void> decoded = std::async (std::launch::async,
                                                                []
                                                                {
                                                                    for (const auto* name : railImageNames)
                                                                        assets::sharedImage (name);
                                                                })
                                                        .share();
}
} // namespace

void prepareChromeArt()
{
    // Called only to start the work. The returned future is ignored and nothing waits on it here.
    panelTexture();
    decodeRailImages();
}

// The returned Image is a handle on the shared pixels, not a copy: duplicate it before drawing
// into it.
juce::Image vintageBluePanelTexture() { return panelTexture().get(); }

void overlayBlueVintageTextureSpanning (juce::Graphics& g, juce::Component& component, juce::Rectangle<float> area,
                                        float alpha)
{
    const auto texture = vintageBluePanelTexture();
    if (! texture.isValid())
        return;
    auto* top = component.getTopLevelComponent();
    if (top == nullptr)
        top = &component;
    // The component's top-left corner in window coordinates. For a component at (30, 200) the
    // tiling starts at (-30, -200) in its own coordinates, which is the window's corner.
    const auto origin = top->getLocalPoint (&component, juce::Point<int>());

    juce::Graphics::ScopedSaveState saved (g);
    // The clip is rounded to whole units while the fill below keeps the fractional area, so only
    // what lies inside both is painted.
    g.reduceClipRegion (juce::Rectangle<int> (juce::roundToInt (area.getX()), juce::roundToInt (area.getY()),
                                              juce::roundToInt (area.getWidth()), juce::roundToInt (area.getHeight())));
    g.setTiledImageFill (texture, -origin.x, -origin.y, alpha);
    g.fillRect (area);
}

//==================================================================================================
namespace
{
// Bounds text holds four numbers, so "-1" for a component that does not exist cannot be confused
// with a real position.
juce::String boundsText (const juce::Component* c) { return c == nullptr ? "-1" : c->getBounds().toString(); }
int bottomOf (const juce::Component* c) { return c == nullptr ? -1 : c->getBottom(); }
int yOf (const juce::Component* c) { return c == nullptr ? -1 : c->getY(); }
} // namespace

// Lists what the cached painting depends on. Any further state that paintChrome or
// paintChromeRails comes to read must be added here, or the editor goes on showing the old picture
// after that state changes.
juce::String TamselEditor::chromeCacheKey() const
{
    const juce::Component* top = topBar.get();
    const juce::Component* input = micLinePanel.get();
    juce::StringArray parts;
    parts.add (juce::String (getWidth()));
    parts.add (juce::String (getHeight()));
    parts.add (eqKnobsVisible ? "1" : "0");
    parts.add (eqCurveButton.isVisible() ? "1" : "0");
    parts.add (eqKnobsButton.isVisible() ? "1" : "0");
    parts.add (juce::String (bottomOf (top)));
    parts.add (juce::String (yOf (input)));
    parts.add (juce::String (bottomOf (input)));
    parts.add (juce::String (yOf (eqPanel.get())));
    parts.add (juce::String (bottomOf (eqPanel.get())));
    parts.add (eqPanel == nullptr ? "-1" : (eqPanel->isVisible() ? "1" : "0"));
    parts.add (boundsText (&eqCurveButton));
    parts.add (boundsText (&eqKnobsButton));
    // The rails and wood strips are cached too: everything they are placed by is in the key.
    parts.add (boundsText (trimMeterRow.get()));
    parts.add (boundsText (micLinePanel.get()));
    parts.add (boundsText (eqPanel.get()));
    parts.add (eqKnobsVisible ? "k1" : "k0");
    return parts.joinIntoString (",");
}

// Returns a count that rises with each repaint of the cache, so a caller can compare it with an
// earlier value to see whether the faceplate changed. There is one image and one key: callers
// asking in turn for different scales or formats would repaint it each time.
int TamselEditor::ensureChromeCache (float pixelScale, juce::Image::PixelFormat format)
{
    // Cached at the device's pixel scale so that it is drawn 1:1, without resampling, and in the
    // target's format so that drawing it is a plain copy; the faceplate gradient covers every
    // pixel, so the cache is opaque.
    const auto key = chromeCacheKey() + "," + juce::String (pixelScale) + (format == juce::Image::ARGB ? "a" : "r");
    if (! chromeCache.isValid() || key != cachedChromeKey)
    {
        // Rounded up so that a fractional last pixel is still covered: 1101 units at scale 1.5
        // need 1651.5 pixels and get 1652.
        chromeCache = makeOpaqueImage (format, (int) std::ceil ((float) getWidth() * pixelScale),
                                       (int) std::ceil ((float) getHeight() * pixelScale));
        juce::Graphics cg (chromeCache);
        // Lets both painting functions work in the editor's own units at any scale. The rails come
        // second because they lie over the faceplate.
        cg.addTransform (juce::AffineTransform::scale (pixelScale));
        paintChrome (cg);
        paintChromeRails (cg);
        cachedChromeKey = key;
        ++chromePaintCount;
    }
    return chromePaintCount;
}

// Draws the cache as it stands, without refreshing it, so ensureChromeCache must have run first
// for the same scale. The origin is the target's top-left corner in editor coordinates.
void TamselEditor::drawChromeCache (juce::Graphics& g, juce::Point<int> origin) const
{
    // The same lower limit of 1 as in paint, so that the scale undone here is the one the cache
    // was made with. Scaling comes before the shift because the origin is in units, not pixels: at
    // scale 2 with origin y 300, cache row 600 lands at 0.
    const float p = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    drawOpaqueImage (g, chromeCache,
                     p == 1.0f
                         ? juce::AffineTransform::translation ((float) -origin.x, (float) -origin.y)
                         : juce::AffineTransform::scale (1.0f / p).translated ((float) -origin.x, (float) -origin.y));
}

void TamselEditor::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    // The opaque panels draw their own part of the faceplate: the clip leaves them out here.
    ensureChromeCache (juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor()), opaqueCacheFormat (g));
    drawChromeCache (g, {});
}

// Both functions capture this editor, so the backdrop must not call them once it is gone.
// faceplateVersion has to be called before paintFaceplateUnder, since only the first brings the
// cache up to date.
void TamselEditor::connectPanelBackdrop (PanelBackdrop& backdrop)
{
    backdrop.faceplateVersion = [this] (float pixelScale, juce::Image::PixelFormat format)
    { return ensureChromeCache (pixelScale, format); };
    // The panel's corner is converted to editor coordinates, so the piece drawn continues the
    // faceplate around the panel without a visible step.
    backdrop.paintFaceplateUnder = [this] (juce::Graphics& g, juce::Component& panel)
    { drawChromeCache (g, getLocalPoint (&panel, juce::Point<int>())); };
}

void TamselEditor::paintChrome (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The height of the untextured margins at top and bottom, in proportion to the width: 40 at
    // 1100 wide, 60 at 1650.
    const int u = juce::roundToInt ((float) w * 40.0f / 1100.0f);

    juce::ColourGradient base (juce::Colour (0xff8c8c8e).brighter (0.05f), 0.0f, 0.0f,
                               juce::Colour (0xff646466).brighter (0.02f), (float) w, (float) h, false);
    base.addColour (0.48, juce::Colour (0xffa0a0a2).withMultipliedBrightness (0.78f));
    g.setGradientFill (base);
    g.fillAll();

    auto strip = [&] (int top, int bottom)
    {
        if (bottom > top)
            overlayBlueVintageTextureSpanning (g, *this, juce::Rectangle<int> (0, top, w, bottom - top).toFloat(),
                                               0.7f);
    };
    // Textures the faceplate in strips that leave out the rows of the visible buttons. With a
    // height of 800, a margin of 40 and one button from 300 to 330, the strips are 40 to 300 and
    // 330 to 760. The loop expects the upper button first; in the other order the first strip
    // would run across the second button.
    int start = u;
    for (auto* button : { &eqKnobsButton, &eqCurveButton })
        if (button->isVisible() && ! button->getBounds().isEmpty())
        {
            strip (start, juce::jmin (h - u, button->getY()));
            // The start never moves back up, so no row is textured twice; at 0.7 opacity a second
            // layer would show.
            start = juce::jmax (start, u, button->getBottom());
        }
    strip (juce::jmax (start, u), h - u);

    // The gradients span the whole editor, but only the area between the two margins is shaded.
    overlayFaceplateShading (g, getLocalBounds().toFloat(), juce::Rectangle<int> (0, u, w, h - 2 * u).toFloat());
}

void TamselEditor::paintChromeRails (juce::Graphics& g)
{
    // The indices follow the order of railImageNames, so reordering that list swaps the pictures.
    // Being static, these handles are fetched on the first call and keep the images alive
    // afterwards.
    static const juce::Image t1 = assets::sharedImage (railImageNames[0]);
    static const juce::Image b1 = assets::sharedImage (railImageNames[1]);
    static const juce::Image t2 = assets::sharedImage (railImageNames[2]);
    static const juce::Image b2 = assets::sharedImage (railImageNames[3]);
    static const juce::Image t3 = assets::sharedImage (railImageNames[4]);
    static const juce::Image b3 = assets::sharedImage (railImageNames[5]);
    static const juce::Image woodT = assets::sharedImage (railImageNames[6]);
    static const juce::Image woodB = assets::sharedImage (railImageNames[7]);

    const int w = getWidth();
    // Rail thickness, in proportion to the width: 8 at 1100 wide, 12 at 1650.
    const int r = juce::roundToInt ((float) w * 8.0f / 1100.0f);
    // drawImage takes its opacity from the current colour, so an opaque one is set before any
    // image is drawn.
    g.setColour (juce::Colours::white);

    // Stretches an image across the full width. A height of zero or less is skipped, so callers
    // may pass the plain difference of two positions even when panels touch or overlap.
    auto draw = [&] (const juce::Image& image, int top, int height)
    {
        if (image.isValid() && height > 0)
            g.drawImage (image, juce::Rectangle<int> (0, top, w, height).toFloat(),
                         juce::RectanglePlacement::stretchToFit);
    };
    // Fills a gap between racks with black but spares the rows of the knobs button when it reaches
    // into the gap. For a gap from 300 to 380 and a button from 320 to 350, it fills 300 to 320
    // and 350 to 380.
    auto gapFill = [&] (int top, int bottom)
    {
        if (bottom <= top)
            return;
        g.setColour (juce::Colours::black);
        const auto k = eqKnobsButton.getBounds();
        if (eqKnobsButton.isVisible() && eqKnobsVisible && ! k.isEmpty() && k.getY() < bottom && k.getBottom() > top)
        {
            if (k.getY() > top)
                g.fillRect (0, top, w, k.getY() - top);
            if (bottom > k.getBottom())
                g.fillRect (0, k.getBottom(), w, bottom - k.getBottom());
        }
        else
            g.fillRect (0, top, w, bottom - top);
        // Puts back the opaque white that the following draw calls rely on.
        g.setColour (juce::Colours::white);
    };

    const int topBarBottom = topBar->getBottom();
    const int trimY = trimMeterRow->getY(), trimBottom = trimMeterRow->getBottom();
    const int inputY = micLinePanel->getY(), inputBottom = micLinePanel->getBottom();

    draw (woodT, topBarBottom, trimY - r - topBarBottom);
    // Each rail sits directly against its panel, outside the panel's bounds: with the trim row at
    // y 100 and a thickness of 8, this one covers 92 to 100.
    draw (t1, trimY - r, r);
    draw (b1, trimBottom, r);
    gapFill (trimBottom + r, inputY - r);
    draw (t2, inputY - r, r);

    // With the EQ panel open there is a third pair of rails around it, and the bottom wood starts
    // beneath them; otherwise the wood starts right under the input panel's lower rail.
    if (eqPanel->isVisible() && eqKnobsVisible)
    {
        draw (b2, inputBottom, r);
        gapFill (inputBottom + r, eqPanel->getY() - r);
        draw (t3, eqPanel->getY() - r, r);
        draw (b3, eqPanel->getBottom(), r);
        const int woodTop = eqPanel->getBottom() + r;
        // The wood reaches down to the curve button or, when that is hidden, gets a fixed share of
        // the width: 24 at 1100 wide.
        const int woodBottom =
            eqCurveButton.isVisible() ? eqCurveButton.getY() : woodTop + juce::roundToInt ((float) w * 0.0218181815f);
        draw (woodB, woodTop, woodBottom - woodTop);
    }
    else
    {
        draw (b2, inputBottom, r);
        // Here the knobs button marks the wood's lower edge, so without it no wood is drawn and
        // the faceplate shows below the rail.
        if (eqKnobsButton.isVisible())
            draw (woodB, inputBottom + r, eqKnobsButton.getY() - (inputBottom + r));
    }
}

} // namespace rindle
