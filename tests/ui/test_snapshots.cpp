// Snapshots for the eye: knobs at EQ and trim sizes, both meters and the four LED buttons at
// 75, 100, 150 and 200 %, written to <build>/ui-snapshots/controls-<percent>.png.
#include "UiHarness.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/KnobComponent.h"
#include "ui/controls/LEDMeter.h"
#include "ui/controls/LedTextButton.h"
#include "ui/controls/UiFunctions.h"

using rindle::uitest::UiTest;

namespace
{
// Lays out one of each control state on a 700 x 260 design area. Positions are written for 100 %
// and pass through r(), so one table serves every scale.
struct ControlsPanel : juce::Component
{
    explicit ControlsPanel (float scale) : s (scale)
    {
        for (auto* k : { &lf, &hf, &lmfQ, &trim })
            addAndMakeVisible (k);
        lf.colourIndex = 2;
        hf.colourIndex = 6;
        hf.pointerCap = true;
        lmfQ.colourIndex = 3;
        trim.colourIndex = 3;
        trim.getProperties().set ("externalScale", true);
        lf.setRange (-22.0, 22.0);
        lf.setValue (6.0);
        hf.setRange (0.0, 100.0);
        hf.setValue (35.0);
        lmfQ.setRange (0.1, 3.5);
        lmfQ.setValue (0.71);
        trim.setRange (-36.0, 36.0);
        trim.setValue (-6.0);
        // Only values above zero need a sign added; a negative number brings its own. So 6 gives
        // "+6.0 dB", 0 gives "0.0 dB" and -6 gives "-6.0 dB".
        trim.textFromValueFunction = [] (double v) { return (v > 0 ? "+" : "") + juce::String (v, 1) + " dB"; };

        addAndMakeVisible (inputMeter);
        addAndMakeVisible (outputMeter);
        // One meter stays well below 0 and the other goes above it, so the two show different
        // parts of their range.
        inputMeter.setLevels (-20.0f, -14.0f);
        outputMeter.setLevels (-4.0f, 3.0f);

        // The off image comes first and the on image second, the order in which setImages()
        // receives them below.
        const auto green = std::make_pair (rindle::assets::sharedImage ("Korral_Green_LED_Off_png"),
                                           rindle::assets::sharedImage ("Korral_Green_LED_On_png"));
        const auto red = std::make_pair (rindle::assets::sharedImage ("Korral_Red_LED_Off_png"),
                                         rindle::assets::sharedImage ("Korral_Red_LED_On_png"));
        eqIn.setImages (green.first, green.second);
        eqIn.ledScale = 0.46f;
        eqIn.faceMode = true;
        // EQ IN and Mic In are on while Stereo Link and Line In are off, so both the green and the
        // red set appear, and both states can be compared in one image.
        eqIn.setToggleState (true, juce::dontSendNotification);
        link.setImages (green.first, green.second);
        link.ledScale = 0.46f;
        mic.setImages (red.first, red.second);
        mic.ledScale = 0.44f;
        mic.setToggleState (true, juce::dontSendNotification);
        line.setImages (green.first, green.second);
        line.ledScale = 0.44f;
        for (auto* b : { &eqIn, &link, &mic, &line })
            addAndMakeVisible (b);
    }

    // Each value is rounded by itself, so edges can shift by a pixel. At 75 %, x = 10 becomes 8
    // and a width of 146 becomes 110, ending at 118, where the scaled edge is 117.
    juce::Rectangle<int> r (int x, int y, int w, int h) const
    {
        return { juce::roundToInt ((float) x * s), juce::roundToInt ((float) y * s), juce::roundToInt ((float) w * s),
                 juce::roundToInt ((float) h * s) };
    }

    // Uses s and not the panel's size, so the caller must give bounds that match the scale, as the
    // test does with r (0, 0, 700, 260).
    void resized() override
    {
        lf.setBounds (r (10, 10, 146, 118));
        hf.setBounds (r (170, 10, 146, 118));
        lmfQ.setBounds (r (330, 35, 88, 68));
        trim.setBounds (r (440, 35, 68, 68));
        inputMeter.setBounds (r (10, 150, 330, 44));
        outputMeter.setBounds (r (350, 150, 330, 44));
        eqIn.setBounds (r (10, 210, 110, 38));
        link.setBounds (r (130, 210, 110, 38));
        mic.setBounds (r (250, 210, 110, 36));
        line.setBounds (r (370, 210, 110, 36));
    }

    // JUCE paints children after their parent, so the shadows and the dot arc end up beneath the
    // knobs. The fill must come first or it would cover both.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff3a4378));
        rindle::KnobComponent::paintPanelShadows (g, *this);
        rindle::drawDotArcForKnob (g, trim, s);
    }

    float s;
    rindle::KnobComponent lf { rindle::KnobComponent::Standard }, hf { rindle::KnobComponent::Standard },
        lmfQ { rindle::KnobComponent::Small }, trim { rindle::KnobComponent::Small };
    rindle::LEDMeter inputMeter, outputMeter;
    rindle::LedTextButton eqIn { "EQ IN" }, link { "Stereo Link" }, mic { "Mic In" }, line { "Line In" };
};
} // namespace

TEST_F (UiTest, ControlSnapshotsAtFourScales)
{
    for (const int percent : { 75, 100, 150, 200 })
    {
        const float s = (float) percent / 100.0f;
        ControlsPanel panel (s);
        show (panel, panel.r (0, 0, 700, 260), juce::roundToInt (1100.0f * s), juce::roundToInt (300.0f * s));
        const auto image = snapshot (panel, "controls-" + juce::String (percent));
        // Holds only if the snapshot has one image pixel per component unit: 525 wide at 75 % and
        // 1400 at 200 %.
        EXPECT_EQ (image.getWidth(), panel.getWidth());
        // The panel is local to this pass, so it is detached before it is destroyed and the next
        // scale starts without it.
        window().removeChildComponent (&panel);
    }
}
