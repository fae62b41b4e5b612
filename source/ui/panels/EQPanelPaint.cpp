// The EQ panel's two layouts (the full panel and the compact strip of buttons) and its own
// drawing: speckles, knob shadows, dot rings, value texts, "-"/"+" marks and the Q glyphs.
#include "ui/controls/UiFunctions.h"
#include "ui/panels/EQPanel.h"
#include "ui/panels/EQPanelTables.h"

namespace rindle
{
namespace
{
constexpr juce::uint32 textColour = 0xfff0f0f0;

// Repaints just when the height really changes, because resized() calls this on each pass,
// including those after a version change. The full layout passes 0, which hands the height back to
// the button.
void setLabelFont (LedTextButton& b, float height)
{
    if (b.labelFontHeight != height)
    {
        b.labelFontHeight = height;
        b.repaint();
    }
}

/** A Q glyph: a broad bump (low Q) or a spike (high Q), stroked in the current colour. */
void drawQWidthGlyph (juce::Graphics& g, juce::Rectangle<float> area, bool narrow)
{
    // qGlyphPath fills this in, so the path has to be built before the stroke type is made from
    // it.
    float strokeWidth = 0.0f;
    const auto path = eqpanel::qGlyphPath (area, narrow, strokeWidth);
    g.strokePath (path,
                  juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

// The flag must change before resized() runs: resized() picks the layout from it and, through
// updateShelfBellVisibility(), also the button faces, their texts and whether the three digital
// switches show.
void EQPanel::setCompactControlsOnly (bool compact)
{
    if (compact == compactControlsOnly)
        return;
    compactControlsOnly = compact;
    resized();
    repaint();
}

void EQPanel::resized()
{
    const int width = getWidth(), height = getHeight();
    KnobComponent* topKnobs[6] { &hpfKnob, &lfFreqKnob, &lmfFreqKnob, &hmfFreqKnob, &hfFreqKnob, &lpfKnob };
    KnobComponent* gainKnobs[4] { &lfGainKnob, &lmfGainKnob, &hmfGainKnob, &hfGainKnob };
    KnobComponent* qKnobs[2] { &lmfQKnob, &hmfQKnob };
    juce::TextButton* modeButtons[5] { &analogModeButton, &digitalModeButton, &digitalFreqButton, &digitalQButton,
                                       &digitalGainButton };

    // Both layouts fill the same structure, so the code below places each control without asking
    // which layout is active. The compact one leaves the knob and column label rectangles empty,
    // which shrinks those controls to nothing.
    const auto l = compactControlsOnly ? eqpanel::compactLayout (width, height) : eqpanel::fullLayout (width, height);

    // paint() draws the values itself under each ring, so a slider's own text box would show the
    // number twice.
    if (! compactControlsOnly)
        for (int row = 0; row < numKnobs; ++row)
            knobAt (row).setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    for (int i = 0; i < 6; ++i)
    {
        bandLabels[(size_t) i].setBounds (l.labels[(size_t) i]);
        topKnobs[i]->setBounds (l.topKnobs[(size_t) i]);
    }
    for (int i = 0; i < 4; ++i)
        gainKnobs[i]->setBounds (l.gainKnobs[(size_t) i]);
    for (int i = 0; i < 2; ++i)
        qKnobs[i]->setBounds (l.qKnobs[(size_t) i]);

    // Each switch place is shared by two buttons lying on top of each other.
    // updateShelfBellVisibility() shows one of the pair: the range switch under version 0, the
    // shelf/bell switch under the others.
    lfShelfBellButton.setBounds (l.lowSwitch);
    lmfDiv3Button.setBounds (l.lowSwitch);
    hfShelfBellButton.setBounds (l.highSwitch);
    hmfX3Button.setBounds (l.highSwitch);
    eqInButton.setBounds (l.eqIn);
    stereoLinkButton.setBounds (l.stereoLink);
    for (int i = 0; i < 5; ++i)
        modeButtons[i]->setBounds (l.modeButtons[(size_t) i]);
    channelAButton.setBounds (l.channelA);
    channelBButton.setBounds (l.channelB);
    for (int i = 0; i < 4; ++i)
        versionButtons[(size_t) i].setBounds (l.versions[(size_t) i]);
    eqModeLabel.setBounds (l.eqModeLabel);

    // The full layout gives this label an empty rectangle and a height of 0, so a font is set for
    // the strip alone.
    if (compactControlsOnly)
        eqModeLabel.setFont (playFontFor (*this, l.labelFontHeight));
    setLabelFont (eqInButton, l.labelFontHeight);
    setLabelFont (stereoLinkButton, l.labelFontHeight);

    // Comes last because it restyles the switches for the layout just applied, and it also runs
    // when the version has not changed.
    updateShelfBellVisibility();
}

//==================================================================================================
void EQPanel::paint (juce::Graphics& g)
{
    // The strip consists of child buttons and a label that draw themselves, so nothing is left to
    // paint here.
    if (compactControlsOnly)
        return;

    const int width = getWidth(), height = getHeight();
    // Scale against the 1100 pixel design width: a panel 1650 pixels wide gives 1.5. Height plays
    // no part in it.
    const float s = (float) width / 1100.0f;

    // Speckles and knob shadows never move with a value: with the window's faceplate they are
    // one cached image, rebuilt only when the layout or the faceplate changes.
    const auto paintStatic = [this, width, height, s] (juce::Graphics& sg)
    {
        // speckle() takes a remainder by the width less 20 and the height less 24 design pixels,
        // so both must stay above zero. At a width of 1100 a panel 24 pixels high or lower gets no
        // speckles.
        if ((float) width > 20.0f * s && (float) height > 24.0f * s)
        {
            sg.setColour (juce::Colours::white.withAlpha (0.055f));
            for (int k = 0; k < eqpanel::numSpeckles; ++k)
                sg.fillEllipse (eqpanel::speckle (k, width, height, s));
        }
        sg.setColour (juce::Colour (textColour).withAlpha (0.86f));
        KnobComponent::paintPanelShadows (sg, *this);
    };
    // While the cached image holds, paintStatic is not run, so anything that follows a knob's
    // value has to be drawn below and not inside it.
    if (backdrop.isProvided())
        backdrop.draw (g, *this, KnobComponent::panelShadowKey (*this), paintStatic);
    else
        paintStatic (g);

    // Uses the same inset as paintKnobRing(), so texts and glyphs are measured from the very
    // centre the dots circle around.
    const auto centreOf = [] (KnobComponent& knob)
    { return eqpanel::ringCentre (knob.getBounds(), 2.0f * controlScale (knob)); };

    struct Column
    {
        KnobComponent* top;
        KnobComponent* q;
        KnobComponent* gain;
    };
    // A null entry means that the column has no such knob; the two filter columns at the ends have
    // just the top one.
    const Column columns[6] {
        { &hpfKnob, nullptr, nullptr },
        { &lfFreqKnob, nullptr, &lfGainKnob },
        { &lmfFreqKnob, &lmfQKnob, &lmfGainKnob },
        { &hmfFreqKnob, &hmfQKnob, &hmfGainKnob },
        { &hfFreqKnob, nullptr, &hfGainKnob },
        { &lpfKnob, nullptr, nullptr },
    };

    for (const auto& column : columns)
    {
        paintKnobRing (g, *column.top, 45.0f, s);
        paintValueText (g, *column.top, eqpanel::textBox (eqpanel::TextBox::top, centreOf (*column.top), s), s);

        if (column.q != nullptr)
        {
            const auto c = centreOf (*column.q);
            // A radius of 28 stays under the limit of 36 in ringDot(), so these dots keep their
            // plain size while the rings of 45 get larger ones.
            paintKnobRing (g, *column.q, 28.0f, s);
            paintValueText (g, *column.q, eqpanel::textBox (eqpanel::TextBox::q, c, s), s);
            g.setColour (juce::Colour (textColour));
            drawQWidthGlyph (g, eqpanel::qGlyphArea (c, s, false), false);
            drawQWidthGlyph (g, eqpanel::qGlyphArea (c, s, true), true);
        }

        if (column.gain != nullptr)
        {
            const auto c = centreOf (*column.gain);
            paintKnobRing (g, *column.gain, 45.0f, s);
            paintValueText (g, *column.gain, eqpanel::textBox (eqpanel::TextBox::gain, c, s), s);
            // The two marks rely on the colour and font that paintValueText() has just set. Drawn
            // before it, they would take the ring's translucent white.
            g.drawText ("-", eqpanel::textBox (eqpanel::TextBox::minus, c, s), juce::Justification::centred, true);
            g.drawText ("+", eqpanel::textBox (eqpanel::TextBox::plus, c, s), juce::Justification::centred, true);
        }
    }
}

void EQPanel::paintKnobRing (juce::Graphics& g, KnobComponent& knob, float radius, float s)
{
    const auto c = eqpanel::ringCentre (knob.getBounds(), 2.0f * controlScale (knob));
    // A pointer at the middle of its travel, 0.5, lights dot 5, the one at the top of the ring.
    const int lit = eqpanel::litDot (knob.getPointerProportion());
    for (int k = 0; k <= 10; ++k)
    {
        g.setColour (juce::Colours::white.withAlpha (k == lit ? 1.0f : 0.7f));
        g.fillEllipse (eqpanel::ringDot (c, radius, k, k == lit, s));
    }
}

// Leaves its colour and font set in the graphics context, which the gain column uses for its "-"
// and "+".
void EQPanel::paintValueText (juce::Graphics& g, KnobComponent& knob, juce::Rectangle<int> box, float s)
{
    g.setColour (juce::Colour (textColour));
    g.setFont (playFontFor (*this, 12.0f * s));
    g.drawText (readoutText (knob), box, juce::Justification::centred, true);
}

juce::String EQPanel::readoutText (KnobComponent& knob) const
{
    // The knob's travel only limits where it can be turned: a parameter set beyond it from
    // elsewhere (a range switch or version changed by the host, a preset, an undo) leaves the
    // knob at its travel's end while the band keeps playing the parameter's value. The readout
    // names what plays.
    double v = knob.getValue();
    // A knob without a bound parameter simply shows its own value.
    if (auto* parameter = knob.boundParameter)
    {
        const double plays = (double) parameter->convertFrom0to1 (parameter->getValue());
        // Suppose a gain parameter holds 20 dB and the version changes from 0 to 1: the travel
        // becomes -15 to +15 and the knob stops at 15, but 20 is above the maximum, so the text is
        // made from 20. Inside the travel the knob's value is used.
        if (plays < knob.getMinimum() || plays > knob.getMaximum())
            v = plays;
    }
    return knob.getTextFromValue (v);
}
} // namespace rindle
