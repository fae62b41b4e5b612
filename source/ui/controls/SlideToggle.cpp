/*
 * Draws a segmented switch and slides its thumb between the segments. setPosition changes the
 * target at once, while displayPosition follows it on a 60 Hz timer. paint works from
 * displayPosition alone, for the thumb, its colour and the lit label. A press becomes a segment
 * index and goes to a single callback; the thumb stays put until the owner calls setPosition.
 */
#include "ui/controls/SlideToggle.h"

#include "ui/controls/UiGeometry.h"

#include <cmath>

SlideToggle::~SlideToggle() { stopTimer(); }

void SlideToggle::setLabels (const juce::String& a, const juce::String& b) { setLabels (juce::StringArray { a, b }); }

void SlideToggle::setLabels (const juce::String& a, const juce::String& b, const juce::String& c, const juce::String& d)
{
    setLabels (juce::StringArray { a, b, c, d });
}

void SlideToggle::setLabels (const juce::StringArray& texts)
{
    // A single text still gives two positions, the second with an empty label; texts after the
    // fourth are ignored. Unused slots are emptied so that no old label remains.
    const int n = juce::jlimit (2, 4, texts.size());
    for (int k = 0; k < 4; ++k)
        labels[(size_t) k] = k < n ? texts[k] : juce::String();
    numPositions = n;
    repaint();
}

void SlideToggle::setColours (juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour text)
{
    positionColours[0] = c0;
    positionColours[1] = c1;
    positionColours[2] = c2;
    textColour = text;
    repaint();
}

void SlideToggle::setColours (juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour c3, juce::Colour text)
{
    // Only this overload sets the fourth colour; the other leaves it as it was.
    positionColours[3] = c3;
    setColours (c0, c1, c2, text);
}

void SlideToggle::setPosition (int index, bool animate)
{
    const int target = juce::jlimit (0, numPositions - 1, index);
    // Compared with the target, not the thumb, so repeating a request during a slide lets the
    // slide carry on.
    if (target == targetPosition)
        return;
    targetPosition = target;
    if (animate)
    {
        // The slide starts from wherever the thumb is now, so a new target in mid-slide causes no
        // jump.
        startTimerHz (60);
    }
    else
    {
        stopTimer();
        displayPosition = (float) target;
        repaint();
    }
}

void SlideToggle::setFontHeight (float h)
{
    fontHeight = h;
    repaint();
}

void SlideToggle::setTypeface (juce::Typeface::Ptr tf)
{
    if (tf != typeface)
        typeface = tf;
    repaint();
}

int SlideToggle::positionForX (float x) const noexcept
{
    const int w = getWidth();
    if (w <= 0)
        return 0;
    // With three positions and a width of 120, x = 79 gives 1 and x = 80 gives 2. x = 120 would
    // give 3 and is limited to 2.
    return juce::jlimit (0, numPositions - 1, (int) std::floor ((float) numPositions * x / (float) w));
}

void SlideToggle::animationTick()
{
    const float remaining = (float) targetPosition - displayPosition;
    // Each tick covers 28% of what remains: from 0 to 1 the thumb goes to 0.28, then about 0.48.
    // That never quite arrives, so the last 0.005 is jumped and the timer stopped.
    if (std::abs (remaining) > 0.005f)
    {
        displayPosition += 0.28f * remaining;
    }
    else
    {
        displayPosition = (float) targetPosition;
        stopTimer();
    }
    repaint();
}

// Blends the two colours on either side of p: 1.5 is halfway between the second and the third.
// With two positions only the first pair is used.
juce::Colour SlideToggle::interpolateColor (float p) const noexcept
{
    if (numPositions <= 2)
        return positionColours[0].interpolatedWith (positionColours[1], juce::jlimit (0.0f, 1.0f, p));
    if (p <= 1.0f)
        return positionColours[0].interpolatedWith (positionColours[1], juce::jlimit (0.0f, 1.0f, p));
    if (p <= 2.0f)
        return positionColours[1].interpolatedWith (positionColours[2], juce::jlimit (0.0f, 1.0f, p - 1.0f));
    return positionColours[2].interpolatedWith (positionColours[3], juce::jlimit (0.0f, 1.0f, p - 2.0f));
}

void SlideToggle::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    const int index = positionForX (e.position.x);
    // isPopupMenu() misses Ctrl on Linux: test the right button and Ctrl themselves.
    const bool stepBack = e.mods.isRightButtonDown() || e.mods.isCtrlDown();
    // Only the most detailed callback that is set gets called; the others are not told.
    if (onPositionClickStep)
        onPositionClickStep (index, stepBack ? -1 : 1);
    else if (onPositionClick)
        onPositionClick (index);
    else if (onClick)
        onClick();
}

void SlideToggle::enablementChanged() { repaint(); }

void SlideToggle::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const float s = rindle::controlScale (*this);
    const float r = 4.0f * s;
    // The property only changes the look: mouseDown tests isEnabled alone, so such a switch still
    // takes clicks.
    const bool greyed = ! isEnabled() || (bool) getProperties().getWithDefault ("visuallyDisabled", false);
    const float a = greyed ? 0.3f : 1.0f;

    g.setColour (juce::Colour (0xff1a1c24));
    g.fillRoundedRectangle (bounds, r);
    g.setColour (juce::Colour (0xff2a2c36));
    g.drawRoundedRectangle (x + 0.5f * s, y + 0.5f * s, juce::jmax (0.0f, w - s), juce::jmax (0.0f, h - s), r, s);

    const float sw = w / (float) numPositions;
    // A width of 120 with three positions gives segments of 40; at displayPosition 1.5 the thumb
    // starts at 60.
    const float tx = x + sw * displayPosition;
    const auto c = interpolateColor (displayPosition);

    g.setColour (c.withAlpha (0.18f * a));
    g.fillRoundedRectangle (tx, y, sw, h, r);
    g.setColour (c.withAlpha (0.7f * a));
    g.drawRoundedRectangle (tx + 0.5f * s, y + 0.5f * s, juce::jmax (0.0f, sw - s), juce::jmax (0.0f, h - s), r, s);

    g.setGradientFill (juce::ColourGradient (c.withAlpha (0.1f * a), tx + sw / 2.0f, y, juce::Colours::transparentBlack,
                                             tx + sw / 2.0f, y + 0.4f * h, false));
    g.fillRoundedRectangle (tx, y, sw, 0.4f * h, r);

    g.setColour (juce::Colour (0xff2a2c36).withAlpha (0.5f));
    // Starts at 1 because dividers go only between segments.
    for (int i = 1; i < numPositions; ++i)
    {
        const float lx = x + (float) i * w / (float) numPositions;
        g.drawLine (lx, y + r, lx, y + h - r, s);
    }

    for (int k = 0; k < numPositions && k < 4; ++k)
    {
        // A label lights up while the thumb is less than half a segment away: at 1.3 it is label
        // 1, at exactly 1.5 none.
        auto colour =
            std::abs (displayPosition - (float) k) < 0.5f ? positionColours[(size_t) k] : textColour.withAlpha (0.35f);
        colour = colour.withMultipliedAlpha (a);
        rindle::ui::drawText (g, typeface, fontHeight, labels[(size_t) k], { x + (float) k * sw, y, sw, h }, colour,
                              juce::Justification::centred, rindle::TextOverflow::whole);
    }
}
