/*
 * Each click sets the flash level to full and starts a 60 Hz timer; every tick lowers the level
 * until the timer stops, and paint lays the fading highlight over the normal button.
 */
#include "ui/controls/FlashButton.h"

#include "ui/controls/UiGeometry.h"

namespace rindle
{

FlashButton::~FlashButton() { stopTimer(); }

// A click during a fade starts it again from full.
void FlashButton::clicked()
{
    flashLevel = 1.0f;
    startTimerHz (60);
    repaint();
    juce::TextButton::clicked();
}

void FlashButton::flashTick()
{
    flashLevel -= 0.05f;
    // 20 steps of 0.05 do not sum to exactly 1 in floats: treat the last crumb as zero.
    if (flashLevel <= 1.0e-4f)
    {
        flashLevel = 0.0f;
        stopTimer();
    }
    repaint();
}

void FlashButton::paint (juce::Graphics& g)
{
    juce::TextButton::paint (g);
    if (flashLevel <= 0.0f)
        return;

    const float s = controlScale (*this);
    const auto bounds = getLocalBounds().toFloat();
    const auto fill = bounds.reduced (0.6f * s);
    g.setColour (juce::Colour (0xffff9800).withAlpha (0.4f * flashLevel));
    g.fillRoundedRectangle (fill, 4.0f * s);

    // The stroke is centred on its outline, so at scale 1 it covers 0.6 to 1.8 pixels from the
    // edge and begins exactly where the fill does.
    const float inset = 1.2f * s;
    const juce::Rectangle<float> ring (bounds.getX() + inset, bounds.getY() + inset,
                                       juce::jmax (0.0f, bounds.getWidth() - 2.0f * inset),
                                       juce::jmax (0.0f, bounds.getHeight() - 2.0f * inset));
    g.setColour (juce::Colour (0xffff9800).withAlpha (0.9f * flashLevel));
    g.drawRoundedRectangle (ring, 4.0f * s, 1.2f * s);
}

} // namespace rindle
