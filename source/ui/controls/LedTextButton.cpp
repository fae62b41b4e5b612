/*
 * Paints a toggle button in one of two layouts, worked out afresh from the current size on each
 * paint. paintButton sizes the LED and hands over to paintFace or paintLed, which both draw the
 * LED through drawLedImage and the text through drawLabel. The setters repaint by themselves, but
 * ledScale, labelFontHeight and faceMode are plain fields, so whoever changes them must ask for
 * the repaint.
 */
#include "ui/controls/LedTextButton.h"

#include "ui/controls/CustomLookAndFeel.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/UiText.h"

namespace rindle
{
namespace
{
// The width limit leaves room for the label: at scale 1, 100 x 36 gives 36, while 60 x 36 gives
// 25.2.
float ledSide (float w, float h, float ledScale) { return juce::jmin (0.42f * w, ledScale * h); }
} // namespace

LedTextButton::LedTextButton (const juce::String& label) : juce::Button (label), labelText (label)
{
    setWantsKeyboardFocus (false);
}

void LedTextButton::setImages (juce::Image off, juce::Image on)
{
    offImage = std::move (off);
    onImage = std::move (on);
    repaint();
}

void LedTextButton::setLabelText (const juce::String& label)
{
    labelText = label;
    setName (label);
    repaint();
}

// Centres the face in the width left of the LED. For 100 x 36 at ledScale 0.5, d is 18 and a is 4,
// so avail is 100 - 4 - 21.6 = 74.4 and the face is about 39.4 x 24.6 at x = 17.5.
juce::Rectangle<float> LedTextButton::faceBox (float w, float h, float ledScale)
{
    const float d = ledSide (w, h, ledScale);
    const float a = juce::jmax (h / 9.0f, 4.0f);
    const float avail = juce::jmax (w - a - 1.2f * d, 0.0f);
    const float faceH = 13.0f / 19.0f * h;
    const float faceW = juce::jmin (1.0947368f * h, avail);
    return { (avail - faceW) / 2.0f, h / 2.0f - faceH / 2.0f, faceW, faceH };
}

juce::Rectangle<int> LedTextButton::faceLedSquare (float w, float h, float ledScale)
{
    const float d = ledSide (w, h, ledScale);
    // Leaves a tenth of d free on the right; the same example gives x = 80.2, rounded to 80.
    // faceBox reserves 1.2 * d, so the two cannot overlap.
    return juce::Rectangle<float> (w - 1.1f * d, h / 2.0f - d / 2.0f, d, d).toNearestInt();
}

void LedTextButton::drawLedImage (juce::Graphics& g, juce::Rectangle<int> square, bool highlighted)
{
    const auto& image = getToggleState() ? onImage : offImage;
    if (! image.isValid())
        return;
    // onlyReduceInSize below keeps an image smaller than the square at its own size, centred.
    g.setOpacity (! isEnabled() ? 0.35f : (highlighted ? 1.0f : 0.96f));
    g.drawImage (image, square.toFloat(),
                 juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

void LedTextButton::drawLabel (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour,
                               juce::Justification just)
{
    const float h = (float) getHeight();
    // Zero or less means automatic: a third of the height, so 12 at 36, held within 9 to 24.
    const float fontHeight = labelFontHeight > 0.0f ? labelFontHeight : juce::jlimit (9.0f, 24.0f, h / 3.0f);
    g.setOpacity (1.0f);
    g.setColour (colour.withMultipliedAlpha (isEnabled() ? 1.0f : 0.45f));
    drawMixedText (g, labelText, box, just, fontHeight, TextFaces::of (*this), 0.7f);
}

void LedTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float d = ledSide ((float) getWidth(), (float) getHeight(), ledScale);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (faceMode)
        paintFace (g, highlighted, down, d);
    else
        paintLed (g, highlighted, down, d);
    // The LED may have been drawn at reduced opacity, which must not carry over to later drawing
    // in this context.
    g.setOpacity (1.0f);
}

void LedTextButton::paintFace (juce::Graphics& g, bool highlighted, bool down, float)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto face = faceBox (w, h, ledScale);

    // Shared by every instance; decoded on the first face-mode paint.
    const auto image = assets::sharedImage ((down || getToggleState()) ? CustomLookAndFeel::switchFaceOnResource
                                                                       : CustomLookAndFeel::switchFaceOffResource);
    // Without the face picture the LED and label are still drawn.
    if (image.isValid())
    {
        g.setOpacity (! isEnabled() ? 0.4f : (highlighted ? 1.0f : 0.96f));
        g.drawImage (image, face);
    }

    drawLedImage (g, faceLedSquare (w, h, ledScale), highlighted);

    const auto labelBox =
        juce::Rectangle<float> (face.getX() + 3.0f, face.getY() + 2.0f, juce::jmax (0.0f, face.getWidth() - 6.0f),
                                juce::jmax (0.0f, face.getHeight() - 4.0f))
            .toNearestInt()
            .toFloat();
    // While pressed, the face already shows its on picture, but the label colour and LED wait for
    // the toggle state.
    drawLabel (g, labelBox, juce::Colour (getToggleState() ? 0xff0f0f0f : 0xff8a8a8a), juce::Justification::centred);
}

void LedTextButton::paintLed (juce::Graphics& g, bool highlighted, bool down, float d)
{
    const float h = (float) getHeight(), w = (float) getWidth();
    const bool reduced = ledScale < 0.999f;
    // At height 36 a full-size LED is centred at 20, a reduced one at 18.
    const float cy = reduced ? h / 2.0f : 5.0f / 9.0f * h;
    float x = 0.1f * d, y = cy - d / 2.0f;
    float k = 1.0f;
    if (down)
    {
        // A press lowers the LED by at least one unit; k shrinks and fades the full-size shadows,
        // as if it sat closer to the panel. The label stays put.
        y += juce::jmax (h / 36.0f, 1.0f);
        k = 0.55f;
    }

    // A radial shadow from a centre to the bottom edge of its ellipse straight below it.
    auto shadow =
        [&g] (juce::Rectangle<float> ellipse, float raise, std::initializer_list<std::pair<double, float>> stops)
    {
        if (ellipse.isEmpty())
            return;
        const auto c = ellipse.getCentre().translated (0.0f, -raise);
        // The first stop supplies the centre's alpha and its position is ignored, so the list must
        // not be empty.
        juce::ColourGradient grad (juce::Colours::black.withAlpha (stops.begin()->second), c.x, c.y,
                                   juce::Colours::transparentBlack, c.x, ellipse.getBottom(), true);
        for (auto it = stops.begin() + 1; it != stops.end(); ++it)
            grad.addColour (it->first, juce::Colours::black.withAlpha (it->second));
        g.setGradientFill (grad);
        g.fillEllipse (ellipse);
    };

    if (reduced)
    {
        shadow ({ x - 0.1538f * d, y + 0.0769f * d, 1.3076f * d, 1.1538f * d }, 0.0f,
                { { 0.0, 0.32f }, { 0.64, 0.15f } });
    }
    else
    {
        // A wide faint layer, then a tighter, darker one. Each spreads evenly around its offset:
        // at height 36 the first adds 6.8 per side, or 3.74 when pressed.
        shadow ({ x + 0.0041667f * h - 0.18889f * h * k, y + 0.083333f * h - 0.15278f * h * k,
                  juce::jmax (0.0f, d + 0.37778f * h * k), juce::jmax (0.0f, d + 0.30556f * h * k) },
                0.022222f * h, { { 0.0, 0.11f * k }, { 0.42, 0.055f * k }, { 0.82, 0.012f * k } });
        const float d2 = juce::jmax (d - 0.077778f * h, 0.0f);
        shadow ({ x + 0.041111f * h - 0.077778f * h * k, y + 0.084722f * h - 0.05f * h * k,
                  juce::jmax (0.0f, d2 + 0.15556f * h * k), juce::jmax (0.0f, d2 + 0.1f * h * k) },
                0.0069444f * h, { { 0.0, 0.18f * k }, { 0.5, 0.075f * k }, { 0.88, 0.01f * k } });
    }

    const auto square = juce::Rectangle<float> (x, y, d, d).toNearestInt();
    // Only the image for the current state is tested, so one missing image falls back to a plain
    // disc in that state alone.
    if ((getToggleState() ? onImage : offImage).isValid())
        drawLedImage (g, square, highlighted);
    else
    {
        g.setOpacity (1.0f);
        g.setColour (juce::Colour (getToggleState() ? 0xffda2c35 : 0xff3b4790));
        g.fillEllipse (square.toFloat());
    }

    // At d = 36 and height 36 the text starts at 3.6 + 36 + 5 = 44.6.
    const float labelX = x + d + juce::jmax (5.0f / 36.0f * h, 5.0f);
    drawLabel (g, { labelX, 0.0f, juce::jmax (0.0f, w - labelX), h }, juce::Colour (0xfff0f0f0),
               juce::Justification::centredLeft);
}
} // namespace rindle
