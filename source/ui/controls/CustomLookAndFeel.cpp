/*
 * Paints the editor's buttons and combo boxes and picks the fonts for their text, for labels,
 * alerts and popup menus. A component chooses its look through properties, which are read afresh
 * on each call, and sizes follow the shared UI scale. A button is drawn in two passes, body then
 * text, and both passes test the same switch-face property so that picture and text agree. Vintage
 * and default button bodies go through an image cache, while the other styles and the combo boxes
 * are painted directly. The typefaces are fetched once at construction, and every font made here
 * falls back to the framework's default when they are null.
 */
#include "ui/controls/CustomLookAndFeel.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/ImageBlit.h"
#include "ui/controls/UiText.h"

#include <cmath>

namespace rindle
{
namespace
{
constexpr juce::uint32 slideToggleBodyArgb = 0xff1a1c24;
// Serves as the divider of borderless buttons and, darkened, as the outline of vintage buttons and
// vintage combo boxes.
constexpr juce::uint32 dividerArgb = 0xff606060;
constexpr juce::uint32 glowRingArgb = 0xffffe068;
// Equal to the TextButton::buttonColourId set in the constructor, which gives combo boxes and
// unlit buttons the same tone. Change both together to keep them matched.
constexpr juce::uint32 comboBodyArgb = 0xffc8ccd4;

// A property that was never set reads as a void var, which converts to false, so absent and false
// mean the same.
bool flag (const juce::Component& c, const char* key) { return (bool) c.getProperties()[juce::Identifier (key)]; }

// The light band over the top 40 % of a body, fading to nothing.
void fillGloss (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c, float alpha, float corner)
{
    const auto band = r.withHeight (r.getHeight() * 0.4f);
    // Both gradient points share an x, so the fade runs straight down. The gradient stays the
    // current fill of g afterwards, so callers set a colour again before they stroke an outline.
    g.setGradientFill (juce::ColourGradient (c.withAlpha (alpha), band.getX(), band.getY(),
                                             juce::Colours::transparentBlack, band.getX(), band.getBottom(), false));
    g.fillRoundedRectangle (band, corner);
}

// Pulls the bounds in by half a stroke on each side, because a stroke of width s is centred on its
// path and would otherwise be cut in half at the component's edge. A 100 x 30 component at s = 2
// gives a body at (1, 1) of 98 x 28. Components smaller than the stroke get a size of zero, not a
// negative one.
juce::Rectangle<float> insetBody (const juce::Component& c, float s)
{
    const auto b = c.getLocalBounds().toFloat();
    return { b.getX() + s * 0.5f, b.getY() + s * 0.5f, juce::jmax (0.0f, b.getWidth() - s),
             juce::jmax (0.0f, b.getHeight() - s) };
}
} // namespace

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height);
}

float scaledFontHeight (const juce::Component* component, float scale)
{
    float base = 12.0f;
    if (component != nullptr)
    {
        // A missing property is void and keeps the base of 12. A property set to 0 is not void: it
        // gives a height of 0, which the floor below lifts to 9.
        const auto& v = component->getProperties()["fontHeightOverride"];
        if (! v.isVoid())
            base = (float) v;
    }
    const float h = base * scale;
    // The floor is tested before the cap and so wins over it: a base of 4 at scale 2 gives 8 and
    // returns 9. With the default base, scale 0.5 gives 6 and returns 9, while scale 3 gives 36
    // and returns 24.
    if (h < 9.0f)
        return 9.0f;
    return juce::jmin (h, 2.0f * base);
}

CustomLookAndFeel::CustomLookAndFeel()
{
    // Installing a scheme resets the framework's standard colours, so this has to come before the
    // setColour calls below or it would overwrite them.
    setColourScheme (getDarkColourScheme());
    playTypeface = assets::sharedTypeface (playResourceName);
    japaneseTypeface = assets::sharedTypeface (japaneseResourceName);

    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff4e5dbd));
    setColour (juce::Slider::thumbColourId, juce::Colour (0xfff6d516));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xfff6d516));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xffa8a8a8));
    setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f0));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc8ccd4));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffe85aa0));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff0f0f0));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xfff0f0f0));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff5565ce));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xfff0f0f0));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff606060));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffe85aa0));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff161c38));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xfff0f0f0));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xfff6d516));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xff0f0f0f));
}

CustomLookAndFeel::~CustomLookAndFeel()
{
    playTypeface = nullptr;
    japaneseTypeface = nullptr;
}

//==================================================================================================
void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    const float s = scale;
    // Only the borderless and vintage styles use c. The slide toggle and the default style look up
    // their own colours, and the switch face is a picture.
    auto c = backgroundColour;
    // The lit colour replaces the one passed in before any tint is applied, so hover, press and
    // disabled shading work on lit and unlit buttons alike. Press takes precedence over hover, and
    // the disabled shading is added on top of either.
    if (button.getToggleState())
        c = button.findColour (juce::TextButton::buttonOnColourId);
    if (down)
        c = c.darker (0.2f);
    else if (highlighted)
        c = c.brighter (0.15f);
    if (! button.isEnabled())
        c = c.withSaturation (0.12f).darker (0.45f);

    const auto r = insetBody (button, s);

    // The first property that matches wins: a button with both "slideToggleButton" and
    // "vintageButton" set is drawn as a slide toggle.
    if (flag (button, "slideToggleButton"))
        drawSlideToggleBody (g, button, r, highlighted);
    else if (flag (button, "noBorder"))
    {
        // Fills the full bounds rather than the inset body, which lets adjacent borderless buttons
        // meet without a gap.
        const auto b = button.getLocalBounds().toFloat();
        g.setColour (c);
        g.fillRect (b);
        if (! flag (button, "noTopDivider"))
        {
            g.setColour (juce::Colour (dividerArgb));
            // The line is centred half its thickness below the top edge, which keeps its whole
            // width inside the button.
            g.drawLine (b.getX(), b.getY() + s * 0.5f, b.getRight(), b.getY() + s * 0.5f, s);
        }
    }
    else if (flag (button, "korralPngButton"))
        drawSwitchFace (g, button, highlighted, down);
    else if (flag (button, "vintageButton"))
    {
        const bool on = button.getToggleState();
        // Hover, press and disabled shading are already part of c and so of the key. The toggle
        // state needs its own bit because drawVintageBody reads it from the button for its
        // shading, shadow offset and ring.
        drawCachedBody (g, button, 1, c.getARGB(), 0, on ? 1 : 0,
                        [&] (juce::Graphics& bg) { drawVintageBody (bg, button, r, c); });
        // The colour the body's last stroke leaves, as when it is painted directly.
        g.setColour (juce::Colour (dividerArgb).darker (0.35f));
    }
    else
    {
        const bool on = button.getToggleState();
        auto b = button.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
        // In this style hover and press change only the opacity, not the colour. Disabled
        // overrides both.
        float fillAlpha = down ? 0.3f : (highlighted ? 0.24f : 0.18f);
        float outlineAlpha = down ? 0.85f : (highlighted ? 1.0f : 0.7f);
        if (! button.isEnabled())
        {
            b = b.withSaturation (0.2f);
            fillAlpha = 0.07f;
            outlineAlpha = 0.3f;
        }
        const float corner = 4.0f * s;
        // The two alphas are not in the key, so these bits stand for them: an enabled, hovered
        // button gives 2 + 4 = 6. Any further state that changes the picture needs a bit of its
        // own.
        const int stateBits = (down ? 1 : 0) | (highlighted ? 2 : 0) | (button.isEnabled() ? 4 : 0);
        drawCachedBody (g, button, 2, b.getARGB(), 0, stateBits,
                        [&] (juce::Graphics& bg)
                        {
                            bg.setColour (b.withAlpha (fillAlpha));
                            bg.fillRoundedRectangle (r, corner);
                            fillGloss (bg, r, b, 0.1f, corner);
                            bg.setColour (b.withAlpha (outlineAlpha));
                            bg.drawRoundedRectangle (r, corner, s);
                        });
        // The cached body is painted through another Graphics, so g is given the outline colour
        // here, as direct painting would leave it.
        g.setColour (b.withAlpha (outlineAlpha));
    }
}

// Looks the body up by everything it is painted from and runs paintBody only on a miss, into a
// transparent image at device resolution. Whatever paintBody reads must be covered by the key,
// otherwise a stale picture is shown after it changes. The callback runs before this returns, so
// callers may capture locals by reference.
template <typename PaintBody>
void CustomLookAndFeel::drawCachedBody (juce::Graphics& g, const juce::Button& button, int style, juce::uint32 colourA,
                                        juce::uint32 colourB, int stateBits, PaintBody&& paintBody)
{
    const int w = button.getWidth(), h = button.getHeight();
    if (w <= 0 || h <= 0)
        return;
    // Never below 1, so the image has at least one pixel per component unit. At 1.5 a 101 x 30
    // button gets an image of 152 x 45, as the 151.5 is rounded up to avoid cutting off the last
    // column.
    const float p = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const BodyKey key { style, w, h, scale, p, colourA, colourB, stateBits };
    auto it = bodyCache.find (key);
    if (it == bodyCache.end())
    {
        // A few dozen buttons in a handful of states: the cache only outgrows that across many
        // sizes (a resize drag), and then it starts again.
        if (bodyCache.size() >= 256)
            bodyCache.clear();
        juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) w * p), (int) std::ceil ((float) h * p), true);
        juce::Graphics bg (image);
        // Lets paintBody work in component units whatever the pixel scale is.
        bg.addTransform (juce::AffineTransform::scale (p));
        paintBody (bg);
        it = bodyCache.emplace (key, image).first;
    }
    // The body's own transparency is already in the image, so an opacity left on g by earlier
    // drawing must not fade it again.
    g.setOpacity (1.0f);
    // The image is p times too large in component units, so it is shrunk by 1 / p. At exactly 1
    // the identity transform is passed instead.
    if (p == 1.0f)
        drawImageFast (g, it->second, juce::AffineTransform());
    else
        drawImageFast (g, it->second, juce::AffineTransform::scale (1.0f / p));
}

// Builds the body in layers: an opaque base, a faint tint and outline in the text colour, then a
// stronger tint, outline and gloss when lit or hovered.
void CustomLookAndFeel::drawSlideToggleBody (juce::Graphics& g, juce::Button& button, juce::Rectangle<float> r,
                                             bool highlighted)
{
    const float s = scale;
    const float corner = 4.0f * s;
    g.setColour (juce::Colour (slideToggleBodyArgb));
    g.fillRoundedRectangle (r, corner);

    const auto t = button.findColour (juce::TextButton::textColourOffId);
    // withAlpha replaces a colour's alpha, so the original is multiplied back in. A text colour at
    // half alpha gives a fill of 0.05 and an outline of 0.2.
    const float a = t.getFloatAlpha();
    g.setColour (t.withAlpha (0.1f * a));
    g.fillRoundedRectangle (r, corner);
    g.setColour (t.withAlpha (0.4f * a));
    g.drawRoundedRectangle (r, corner, s);

    const bool toggled = button.getToggleState();
    if (! toggled && ! highlighted)
        return;

    // Lit takes precedence over hover. The lit alphas are fixed, while the hover ones follow the
    // alpha of the text colour.
    const auto h = button.findColour (toggled ? juce::TextButton::buttonOnColourId : juce::TextButton::textColourOffId);
    const float ah = h.getFloatAlpha();
    g.setColour (h.withAlpha (toggled ? 0.18f : 0.16f * ah));
    g.fillRoundedRectangle (r, corner);
    g.setColour (h.withAlpha (toggled ? 0.7f : 0.55f * ah));
    g.drawRoundedRectangle (r, corner, s);
    fillGloss (g, r, h, toggled ? 0.1f : 0.1f * ah, corner);
}

juce::Rectangle<float> CustomLookAndFeel::fitSwitchFace (float w, float h, float iw, float ih)
{
    // Keeps the ratios below from dividing by zero; an empty rectangle is returned instead.
    if (w <= 0.0f || h <= 0.0f || iw <= 0.0f || ih <= 0.0f)
        return {};
    float dw, dh;
    // A button wider in proportion than the picture is limited by its height, any other by its
    // width. A 160 x 100 picture in a 200 x 50 button becomes 80 x 50, placed at x = 60.
    if (w / h > iw / ih)
    {
        dw = h * iw / ih;
        dh = h;
    }
    else
    {
        dw = w;
        dh = w * ih / iw;
    }
    return { (w - dw) * 0.5f, (h - dh) * 0.5f, dw, dh };
}

void CustomLookAndFeel::drawSwitchFace (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
{
    // A held button already shows the lit picture, before its toggle state changes.
    const auto image =
        assets::sharedImage ((button.getToggleState() || down) ? switchFaceOnResource : switchFaceOffResource);
    // Without a picture the body stays empty, but drawButtonText still draws the caption.
    if (! image.isValid())
        return;

    const auto face = fitSwitchFace ((float) button.getWidth(), (float) button.getHeight(), (float) image.getWidth(),
                                     (float) image.getHeight());
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (! button.isEnabled() ? 0.4f : (highlighted ? 1.0f : 0.96f));
    drawImageFast (g, image, face);
    // The fade applies to the picture only; later drawing on g starts from full opacity.
    g.setOpacity (1.0f);
}

// Receives c with the toggle, hover, press and disabled shading already applied. It runs only when
// drawCachedBody has no matching image, so it may depend on nothing beyond the size, the scale, c
// and the toggle state.
void CustomLookAndFeel::drawVintageBody (juce::Graphics& g, juce::Button& button, juce::Rectangle<float> r,
                                         juce::Colour c)
{
    const float s = scale;
    const float corner = 3.0f * s;
    const bool on = button.getToggleState();
    if (! on)
        c = c.darker (0.32f);

    // Painted first so that the body covers all but the offset edge. The body leaves only half of
    // s at the right, so the outermost part of the shadow falls outside the button.
    g.setColour (juce::Colours::black.withAlpha (0.26f));
    g.fillRoundedRectangle (r.translated (s, (on ? 1.7f : 1.4f) * s), corner);

    // Runs diagonally from a lighter top left to a darker bottom right, with a stronger drop to
    // dark when unlit.
    g.setGradientFill (juce::ColourGradient (on ? c.brighter (0.2f) : c.brighter (0.14f), r.getX(), r.getY(),
                                             on ? c.darker (0.25f) : c.darker (0.34f), r.getRight(), r.getBottom(),
                                             false));
    g.fillRoundedRectangle (r, corner);

    g.setColour (on ? c.brighter (0.35f).withAlpha (0.72f) : c.brighter (0.3f).withAlpha (0.48f));
    g.drawLine (r.getX() + 2.0f * s, r.getY() + s, r.getRight() - 2.0f * s, r.getY() + s, s);

    if (on)
    {
        const auto ring = juce::Rectangle<float> (r.getX() - 0.8f * s, r.getY() - 0.8f * s,
                                                  juce::jmax (0.0f, r.getWidth() + 1.6f * s),
                                                  juce::jmax (0.0f, r.getHeight() + 1.6f * s));
        g.setColour (juce::Colour (glowRingArgb).withAlpha (0.2f));
        g.drawRoundedRectangle (ring, corner, s);
    }

    // drawButtonBackground sets this same colour on g after the blit, so a change here has to be
    // repeated there.
    g.setColour (juce::Colour (dividerArgb).darker (0.35f));
    g.drawRoundedRectangle (r, corner, s);
}

//==================================================================================================
juce::Font CustomLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    // The height comes from the font property and the scale; the button's own height plays no
    // part.
    return makeFont (playTypeface, scaledFontHeight (&button, scale));
}

void CustomLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    const auto faces = TextFaces { playTypeface, japaneseTypeface };
    const bool on = button.getToggleState();
    const auto colour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                            .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);
    // drawMixedText is passed no colour, so the text colour is set here for both placements below.
    g.setColour (colour);

    const float w = (float) button.getWidth(), h = (float) button.getHeight();

    if (flag (button, "korralPngButton"))
    {
        // The text sits in the face's 1.6 : 1 area.
        juce::Rectangle<float> box;
        // 0.625 is 1 / 1.6, so both branches give the same shape, limited by height or by width. A
        // 100 x 30 button gets a box 48 wide at x = 26. Testing h first avoids a division by zero.
        if (h > 0.0f && w / h > 1.6f)
            box = { (w - 1.6f * h) * 0.5f, 0.0f, 1.6f * h, h };
        else
            box = { 0.0f, (h - 0.625f * w) * 0.5f, w, 0.625f * w };
        // Leaves 3 units free at the sides and 2 above and below, with the size held at zero for
        // very small buttons.
        const auto area =
            juce::Rectangle<int> (juce::roundToInt (box.getX() + 3.0f), juce::roundToInt (box.getY() + 2.0f),
                                  juce::roundToInt (juce::jmax (box.getWidth() - 6.0f, 0.0f)),
                                  juce::roundToInt (juce::jmax (box.getHeight() - 4.0f, 0.0f)));
        drawMixedText (g, button.getButtonText(), area.toFloat(), juce::Justification::centred, font.getHeight(), faces,
                       0.5f);
        return;
    }

    // The framework's text-button placement, drawn run by run so no character is lost.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // The indent is the smaller of a share of the font height and one based on the corner size,
    // halved again on a side joined to another button. For an 80 x 24 button with a 12-high font,
    // cornerSize is 12 and fontHeight 7: a free side gets min (7, 8) = 7, a joined one min (7, 5)
    // = 5.
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    // On a very narrow button the indents can use up the whole width, and then no text is drawn.
    if (textWidth > 0)
        drawMixedText (
            g, button.getButtonText(),
            juce::Rectangle<int> (leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2).toFloat(),
            juce::Justification::centred, font.getHeight(), faces, 0.7f);
}

juce::Font CustomLookAndFeel::getAlertWindowTitleFont() { return getAlertWindowFont(); }
juce::Font CustomLookAndFeel::getAlertWindowMessageFont() { return getAlertWindowFont(); }

juce::Font CustomLookAndFeel::getAlertWindowFont()
{
    // The same limits as scaledFontHeight with its base of 12, as there is no component here to
    // read an override from.
    const float h = 12.0f * scale;
    return makeFont (playTypeface, h < 9.0f ? 9.0f : juce::jmin (h, 24.0f));
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    // Follows the same rule with a base of 14, which makes the cap 28.
    const float h = 14.0f * scale;
    return makeFont (playTypeface, h < 9.0f ? 9.0f : juce::jmin (h, 28.0f));
}

void CustomLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                   int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    // Raises the framework's height when the scaled font needs more room: at scale 2 the 28-high
    // font asks for 39.2, rounded up to 40. Separators keep the framework's height.
    if (! isSeparator)
        idealHeight = juce::jmax (idealHeight, (int) std::ceil (1.4f * getPopupMenuFont().getHeight()));
}

void CustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                      int buttonW, int buttonH, juce::ComboBox& box)
{
    const float s = scale;
    // The same half-stroke inset as insetBody, taken from the size passed in.
    const juce::Rectangle<float> r (s * 0.5f, s * 0.5f, juce::jmax ((float) width - s, 0.0f),
                                    juce::jmax ((float) height - s, 0.0f));

    if (flag (box, "vintageCombo"))
    {
        const float corner = 3.0f * s;
        // The body colour is the constant, not ComboBox::backgroundColourId, so setting that
        // colour on a box has no effect on this drawing. Only the arrow colour is looked up.
        const auto base = juce::Colour (comboBodyArgb).darker (0.32f);
        g.setColour (juce::Colours::black.withAlpha (0.26f));
        g.fillRoundedRectangle (r.translated (s, 1.4f * s), corner);
        g.setGradientFill (juce::ColourGradient (base.brighter (0.14f), r.getX(), r.getY(), base.darker (0.34f),
                                                 r.getRight(), r.getBottom(), false));
        g.fillRoundedRectangle (r, corner);
        g.setColour (base.brighter (0.3f).withAlpha (0.48f));
        g.drawLine (r.getX() + 2.0f, r.getY() + 1.0f, r.getRight() - 2.0f, r.getY() + 1.0f, 1.0f);
        g.setColour (juce::Colour (dividerArgb).darker (0.35f));
        g.drawRoundedRectangle (r, corner, s);
    }
    else
    {
        const float corner = 4.0f * s;
        const auto body = juce::Colour (comboBodyArgb);
        // These are the alphas of a default button at rest; a box has no hover or pressed look.
        g.setColour (body.withAlpha (0.18f));
        g.fillRoundedRectangle (r, corner);
        fillGloss (g, r, body, 0.1f, corner);
        g.setColour (body.withAlpha (0.7f));
        g.drawRoundedRectangle (r, corner, s);
    }

    const float cx = (float) buttonX + (float) buttonW * 0.5f;
    const float cy = (float) buttonY + (float) buttonH * 0.5f;
    juce::Path arrow;
    // Points down, 8 s wide and 5.2 s high, around the middle of the arrow area the framework
    // passes in.
    arrow.addTriangle (cx - 4.0f * s, cy - 2.0f * s, cx + 4.0f * s, cy - 2.0f * s, cx, cy + 3.2f * s);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return makeFont (playTypeface, scaledFontHeight (&box, scale));
}

juce::PopupMenu::Options CustomLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label);
    // Open the list inside the plug-in window rather than as a separate desktop window.
    if (auto* top = box.getTopLevelComponent())
        options = options.withParentComponent (top);
    return options;
}

juce::Font CustomLookAndFeel::getLabelFont (juce::Label& label)
{
    // A combo box shows its text in a child label, so the label takes the "fontHeightOverride" of
    // the box. For a label without a parent the cast yields null and the label's own property
    // counts.
    const juce::Component* owner = &label;
    if (auto* parent = label.getParentComponent(); dynamic_cast<juce::ComboBox*> (parent) != nullptr)
        owner = parent;
    return makeFont (playTypeface, scaledFontHeight (owner, scale));
}
} // namespace rindle
