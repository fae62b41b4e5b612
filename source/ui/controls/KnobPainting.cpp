// How a knob draws itself: art by size class, colour and cap; the frame for its value, cached
// at the drawn size; step ticks; the greyed tint; the vector knob without art; the shadow that
// the panel paints under it.
#include "ui/controls/KnobComponent.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/ImageResample.h"
#include "ui/controls/ImageBlit.h"

#include <atomic>
#include <algorithm>
#include <cmath>

namespace rindle
{
namespace
{
// The knob body is this fraction of d across, whatever the art.
constexpr float bodyFraction = 0.5164128f;

// Pixel density of the last knob painted; decoding ahead of the first paint assumes it.
std::atomic<float> lastPixelScale { 1.0f };

// How far the art is raised above the knob's centre, before uiScale is applied; the limit on the
// shadow's position uses it too.
float liftFor (bool large) { return large ? 2.0f : 1.0f; }
} // namespace

// Dividing by the UI scale keeps the size class steady when the editor is zoomed: 140 pixels at
// scale 1.5 count as 93.3 and are large, 120 count as 80 and are small. The floor of 0.01 prevents
// division by zero.
bool KnobComponent::displayIsLarge() const
{
    const float u = uiScale();
    return (float) juce::jmin (getWidth(), getHeight()) / juce::jmax (u, 0.01f) >= 90.0f;
}

// Tries the strip for the colour, size class and cap, then the grey one. If neither is usable, the
// empty Art sends paint to the vector knob, and since it has no shadow the panel draws none.
KnobComponent::Art KnobComponent::currentArt() const
{
    const bool large = displayIsLarge();
    auto& store = FilmstripStore::instance();
    const FilmstripKind* kind = &filmstripFor (colourIndex, large, pointerCap);
    if (! store.usable (*kind))
        kind = &greyFilmstrip();
    if (! store.usable (*kind))
        return {};

    Art art;
    art.kind = kind;
    art.frameW = kind->frameW;
    art.frameH = kind->frameH;
    art.centreX = kind->centreX;
    art.centreY = kind->centreY;
    art.bodyRatio = kind->bodyRatio;
    art.reversed = kind->reversed;
    art.frameOffset = kind->frameOffset;
    art.topRatio = kind->topRatio;

    const auto& shadow = shadowFor (large);
    art.shadow = assets::sharedImage (shadow.resource);
    art.shadowCentreX = shadow.centreX;
    art.shadowCentreY = shadow.centreY;
    art.shadowDiameter = shadow.diameter;
    return art;
}

// Goes by size class alone, so it can return a shadow even when currentArt, finding no usable
// strip, returns none.
juce::Image KnobComponent::shadowForDisplaySize() const
{
    return assets::sharedImage (shadowFor (displayIsLarge()).resource);
}
float KnobComponent::shadowCx() const { return shadowFor (displayIsLarge()).centreX; }
float KnobComponent::shadowCy() const { return shadowFor (displayIsLarge()).centreY; }
float KnobComponent::shadowDia() const { return shadowFor (displayIsLarge()).diameter; }

// Scales the frame so that the knob body is bodyFraction * d across, whatever margin the art has
// round it: with d = 64 and a bodyRatio of 0.5, the body is 33.05 wide and the frame 66.1. The
// art's own centre then lands on (cx, cy - lift), and the height follows from the frame's
// proportions.
juce::Rectangle<float> KnobComponent::knobFrameRectFor (const Art& art) const
{
    const auto area = knobArea();
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const float cx = area.getCentreX();
    const float cy = area.getCentreY() - 0.055f * d;

    if (art.kind != nullptr && art.frameW > 0 && art.frameH > 0 && art.bodyRatio > 0.0f)
    {
        const float w = bodyFraction * d / art.bodyRatio;
        const float h = (float) art.frameH * w / (float) art.frameW;
        const float lift = liftFor (displayIsLarge()) * uiScale();
        return { cx - art.centreX * w / (float) art.frameW, cy - lift - art.centreY * h / (float) art.frameH, w, h };
    }
    return { cx - 0.4185f * d, cy - 0.3645f * d, 0.864f * d, 0.864f * d };
}

int KnobComponent::frameIndexFor (float p, int frames, bool reversed, int frameOffset)
{
    return filmstripFrameIndex (p, frames, reversed, frameOffset);
}

void KnobComponent::prefetchArt()
{
    // Colour 0 is what a knob has before its panel colours it, and a hidden or empty knob
    // (a compact layout) shows nothing: nothing worth decoding yet.
    if (colourIndex == 0 || getWidth() <= 0 || getHeight() <= 0 || ! isVisible())
        return;
    const auto art = currentArt();
    if (art.kind == nullptr)
        return;
    // The density is a guess from the last knob painted, or 1 before the first; paintFrame asks
    // again with the real one. The position is computed as in paint, so the frame reduced first is
    // the one to be drawn unless the value changes.
    const float px = knobFrameRectFor (art).getWidth() * lastPixelScale.load();
    const float p = (float) juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()));
    FilmstripStore::instance().prefetch (*art.kind, juce::roundToInt (px), p);
}

//==================================================================================================
void KnobComponent::paint (juce::Graphics& g)
{
    const auto area = knobArea();
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const float u = uiScale();
    const float p = (float) juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()));
    // Ticks and vector knob use the plain centre of the area; the art and its shadow are placed
    // from a point 0.055 d higher.
    const juce::Point<float> centre = area.getCentre();

    if (! (bool) getProperties()["externalScale"])
        paintTicks (g, p, d, centre, u);

    const auto art = currentArt();
    if (art.kind != nullptr)
        paintFrame (g, art, p);
    else
        paintVectorKnob (g, p, d, centre, u);
}

void KnobComponent::paintTicks (juce::Graphics& g, float p, float d, juce::Point<float> m, float u) const
{
    // Counts below 2 take the default, which also keeps n - 1 from being zero in the divisions
    // below.
    const bool explicitCount = stepIndicators >= 2;
    const int n = explicitCount ? stepIndicators : (style == Small ? 9 : 13);
    const float R = 0.48f * d;
    const float inner = (explicitCount ? 0.84f : 0.88f) * R;
    const float outer = 0.4752f * d;
    // A tick lights when the position is less than half a step away. With 13 ticks, half a step is
    // 0.0417, so a position of 0.53 lights the tick at 0.5; a position midway between two can
    // leave both unlit.
    const float halfStep = 0.5f / (float) (n - 1);

    for (int i = 0; i < n; ++i)
    {
        const float t = (float) i / (float) (n - 1);
        // Screen y points down, so t = 0 gives 0.75 pi at lower left, 0.5 gives 1.5 pi straight up
        // and 1 gives 2.25 pi at lower right.
        const float a = t * 1.5f * juce::MathConstants<float>::pi + 0.75f * juce::MathConstants<float>::pi;
        const juce::Point<float> dir (std::cos (a), std::sin (a));
        const bool lit = std::abs (t - p) < halfStep;
        if (lit)
            g.setColour (juce::Colour (0xfffae062));
        else
            g.setColour (juce::Colour (0xfff0f0f0).withAlpha (explicitCount ? 0.76f : 0.42f));
        g.drawLine ({ m + dir * inner, m + dir * outer }, (lit ? 2.2f : 1.4f) * u);
    }
}

void KnobComponent::paintFrame (juce::Graphics& g, const Art& art, float p)
{
    const auto rect = knobFrameRectFor (art);
    const juce::Rectangle<int> dest (juce::roundToInt (rect.getX()), juce::roundToInt (rect.getY()),
                                     juce::roundToInt (rect.getWidth()),
                                     juce::jmax (1, juce::roundToInt (rect.getHeight())));
    if (dest.getWidth() <= 0)
        return;

    const float pixelScale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    lastPixelScale.store (pixelScale);
    // The cache is sized in physical pixels, so that drawing it needs little or no scaling: 66
    // units at density 1.5 give 99.
    const int cacheW = juce::jmax (1, juce::roundToInt ((float) dest.getWidth() * pixelScale));
    const int cacheH = juce::jmax (1, juce::roundToInt ((float) dest.getHeight() * pixelScale));

    // Once a strip is held, a larger one (the editor grew) decodes in the background while
    // this one is drawn enlarged. Only the frame drawn here need be ready.
    auto strip = FilmstripStore::instance().get (*art.kind, cacheW, true, p);
    if (! strip.image.isValid())
    {
        // The strip did not decode: the next paint takes the grey strip or the vector knob.
        repaint();
        return;
    }
    const int frames = strip.frames;
    const int index = frameIndexFor (p, frames, art.reversed, art.frameOffset);
    // The pixel data identifies the strip, so one decoded again at a larger size replaces the
    // cached frame even when the index is the same.
    const void* source = strip.image.getPixelData();

    if (! (cachedFrame.isValid() && cachedFrameIndex == index && cachedFrameWidth == cacheW
           && cachedFrameHeight == cacheH && cachedSource == source))
    {
        cachedFrame = juce::Image (juce::Image::ARGB, cacheW, cacheH, true, juce::SoftwareImageType());
        const juce::Rectangle<int> region (index * strip.frameW, 0, strip.frameW, strip.frameH);
        // Averaging is for reduction. If the cache is larger than the frame in either direction,
        // for example 132 wide from 96 while a larger strip is decoding, the frame is interpolated
        // instead.
        if (cacheW <= strip.frameW && cacheH <= strip.frameH)
            resampleArea (strip.image, region, cachedFrame, cachedFrame.getBounds());
        else
        {
            juce::Graphics cg (cachedFrame);
            cg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            cg.drawImage (strip.image.getClippedImage (region), cachedFrame.getBounds().toFloat());
        }
        cachedFrameIndex = index;
        cachedFrameWidth = cacheW;
        cachedFrameHeight = cacheH;
        cachedSource = source;
    }

    // Images are drawn with the alpha of the current colour: the ticks leave theirs behind.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    drawImageFast (g, cachedFrame, dest.toFloat());

    if (! isEnabled() || (bool) getProperties()["visuallyDisabled"])
    {
        // Darken only the knob's own opaque pixels.
        juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The cached frame's alpha becomes the clip, mapped from physical pixels back to dest: 99
        // pixels onto 66 units is a scale of 0.667. The saved state removes the clip afterwards.
        g.reduceClipRegion (cachedFrame,
                            juce::AffineTransform::scale ((float) dest.getWidth() / (float) cacheW,
                                                          (float) dest.getHeight() / (float) cacheH)
                                .translated ((float) dest.getX(), (float) dest.getY()));
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRect (dest);
    }
}

// Paints back to front: body, ridges, the cap of a small knob, two rims and the pointer. The body
// radius is 0.288 d for Small and 0.3072 d otherwise, which stays inside the ticks, whose inner
// ends are at 0.4032 d or further out.
void KnobComponent::paintVectorKnob (juce::Graphics& g, float p, float d, juce::Point<float> m, float u) const
{
    const bool small = style == Small;
    const float R = 0.48f * d;
    const float r = (small ? 0.6f : 0.64f) * R;
    const float cx = m.x, cy0 = m.y;
    const auto bright = small ? juce::Colour (0xffc8c8c8).brighter (0.22f) : juce::Colour (0xfff8d92a).brighter (0.05f);
    const auto middle = small ? juce::Colour (0xffc8c8c8) : juce::Colour (0xfff6d516);
    const auto dark = small ? juce::Colour (0xffa0a0a0).darker (0.1f) : juce::Colour (0xffdbb419).darker (0.18f);
    const int ridges = small ? 13 : 17;

    juce::ColourGradient body (bright, cx - 0.55f * r, cy0 - 0.65f * r, dark, cx + 0.55f * r, cy0 + 0.7f * r, true);
    body.addColour (0.52, middle);
    g.setGradientFill (body);
    g.fillEllipse (cx - r, cy0 - r, 2.0f * r, 2.0f * r);

    for (int j = 0; j < ridges; ++j)
    {
        const float b = juce::MathConstants<float>::twoPi * (float) j / (float) ridges;
        const juce::Point<float> dir (std::cos (b - juce::MathConstants<float>::halfPi),
                                      std::sin (b - juce::MathConstants<float>::halfPi));
        // The opacity runs from 0.05 to 0.18 and peaks near b = 5.4, about 310 degrees clockwise
        // from the top, on the same side as the body's highlight.
        g.setColour (juce::Colours::white.withAlpha (0.115f + 0.065f * std::cos (b - 5.40353966f)));
        g.drawLine ({ m + dir * (0.72f * r), m + dir * (0.98f * r) }, u);
    }

    if (small)
    {
        juce::ColourGradient cap (juce::Colour (0xffc8c8c8).brighter (0.28f), cx - 0.288f * r, cy0 - 0.352f * r,
                                  juce::Colour (0xffa0a0a0).darker (0.12f), cx + 0.352f * r, cy0 + 0.384f * r, true);
        g.setGradientFill (cap);
        const float cr = 0.64f * r;
        g.fillEllipse (cx - cr, cy0 - cr, 2.0f * cr, 2.0f * cr);
        g.setColour (juce::Colours::black.withAlpha (0.18f));
        g.drawEllipse (cx - cr, cy0 - cr, 2.0f * cr, 2.0f * cr, u);
    }

    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.drawEllipse (cx - r, cy0 - r, 2.0f * r, 2.0f * r, 1.2f * u);
    // The dark rim lies half a line inside the light one and is painted over it, which leaves the
    // light one as an outer edge.
    const float ri = r - 0.5f * u;
    g.setColour (juce::Colours::black.withAlpha (0.22f));
    g.drawEllipse (cx - ri, cy0 - ri, 2.0f * ri, 2.0f * ri, u);

    // Same mapping as in paintTicks, so the pointer aims at the lit tick.
    const float theta = p * 1.5f * juce::MathConstants<float>::pi + 0.75f * juce::MathConstants<float>::pi;
    const juce::Point<float> dir (std::cos (theta), std::sin (theta));
    const juce::Line<float> pointer (m + dir * (0.1f * r), m + dir * (0.62f * r));
    // Drawn first and shifted up and left, this line stays visible as a light edge beside the dark
    // pointer.
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.drawLine (
        { pointer.getStart().translated (-0.7f * u, -0.7f * u), pointer.getEnd().translated (-0.7f * u, -0.7f * u) },
        3.2f * u);
    g.setColour (juce::Colour (0xff1f1f1f));
    g.drawLine (pointer, (small ? 2.6f : 3.2f) * u);
}

//==================================================================================================
void KnobComponent::drawPanelShadowUnderlay (juce::Graphics& g) const
{
    const auto art = currentArt();
    if (! art.shadow.isValid() || art.shadowDiameter <= 0.0f)
        return;

    const auto area = knobArea();
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const float u = uiScale();
    const float cx = area.getCentreX();
    const float cy = area.getCentreY() - 0.055f * d;
    const float D = bodyFraction * d;
    const float k = D / art.shadowDiameter;
    const float lift = liftFor (displayIsLarge()) * u;

    const float x = cx - k * art.shadowCentreX;
    const float y = juce::jmax (cy - k * art.shadowCentreY, cy - lift - art.topRatio * D + 3.0f * u);
    const float pixelScale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The whole part is applied when drawing and the fraction is rendered into the cached image.
    // Unlike a cast, floor keeps the fraction from going negative: x = -3.3 gives ix = -4 and fx =
    // 0.7, so the left edge is not cut off.
    const float ix = std::floor (x), iy = std::floor (y);
    const float fx = x - ix, fy = y - iy;
    const float sw = k * (float) art.shadow.getWidth(), sh = k * (float) art.shadow.getHeight();
    // Exact comparison is enough, since an unchanged layout computes the same four numbers. They
    // are in local coordinates, so moving the knob alone does not rebuild the image.
    const float key[4] { k, fx, fy, pixelScale };
    const void* source = art.shadow.getPixelData();
    if (! cachedShadow.isValid() || cachedShadowSource != source || ! std::equal (key, key + 4, cachedShadowKey))
    {
        cachedShadow =
            juce::Image (juce::Image::ARGB, juce::jmax (1, (int) std::ceil ((fx + sw) * pixelScale)),
                         juce::jmax (1, (int) std::ceil ((fy + sh) * pixelScale)), true, juce::SoftwareImageType());
        juce::Graphics cg (cachedShadow);
        cg.addTransform (juce::AffineTransform::scale (pixelScale));
        cg.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        cg.drawImage (art.shadow, { fx, fy, sw, sh });
        cachedShadowSource = source;
        std::copy (key, key + 4, cachedShadowKey);
    }
    g.setOpacity (0.82f);
    drawImageFast (g, cachedShadow, juce::AffineTransform::scale (1.0f / pixelScale).translated (ix, iy));
    g.setOpacity (1.0f);
}

void KnobComponent::paintPanelShadows (juce::Graphics& g, juce::Component& panel)
{
    for (auto* child : panel.getChildren())
    {
        auto* knob = dynamic_cast<KnobComponent*> (child);
        if (knob == nullptr || ! knob->isVisible())
            continue;
        // The shadow is drawn in the knob's own coordinates, and the saved state restores the
        // panel's origin before the next child.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (knob->getPosition());
        knob->drawPanelShadowUnderlay (g);
    }
}

juce::String KnobComponent::panelShadowKey (juce::Component& panel)
{
    // Where each shadow goes and whether its art is there yet (it may be decoded later).
    juce::String key;
    for (auto* child : panel.getChildren())
        if (auto* knob = dynamic_cast<KnobComponent*> (child); knob != nullptr && knob->isVisible())
        {
            const auto art = knob->currentArt();
            // The text box height counts because knobArea can shrink by it, which moves the
            // shadow. The pixel address tells one shadow image from another, such as after a
            // change of size class.
            key << knob->getBounds().toString() << "," << knob->getTextBoxHeight() << (art.shadow.isValid() ? "s" : "-")
                << juce::String::toHexString ((juce::pointer_sized_int) art.shadow.getPixelData()) << ";";
        }
    return key;
}
} // namespace rindle
