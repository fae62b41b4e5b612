// The EQ panel's versions and switches: version buttons, knob colours and travel, range and
// shelf switches, digital mode, the two layouts, painting and snapshots.
#include "EqPanelFixture.h"

#include "XWindowPixels.h"

#include "ui/controls/UiFunctions.h"
#include "ui/panels/EQPanelTables.h"

#include <cmath>

using rindle::uitest::EqPanelTest;

TEST_F (EqPanelTest, VersionButtonsColoursAndSwitchVisibility)
{
    auto& p = makePanel();
    auto lit = [&p]
    {
        int count = 0, which = -1;
        for (int v = 0; v < 4; ++v)
            if (p.versionButtons[(size_t) v].getToggleState())
                ++count, which = v;
        return count == 1 ? which : -1;
    };
    EXPECT_EQ (lit(), 0);

    gestures().clear();
    click (p.versionButtons[3], { 20, 10 });
    EXPECT_EQ (std::lround (value ("eqVersion")), 3);
    EXPECT_EQ (gestures().begins ("eqVersion"), 1);
    EXPECT_EQ (lit(), 3);
    click (p.versionButtons[3], { 20, 10 }); // the lit one returns to Pink
    EXPECT_EQ (std::lround (value ("eqVersion")), 0);
    EXPECT_EQ (gestures().begins ("eqVersion"), 2);
    click (p.versionButtons[0], { 20, 10 }); // lit Pink stays Pink
    EXPECT_EQ (std::lround (value ("eqVersion")), 0);
    EXPECT_EQ (lit(), 0);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // From the host and from a preset: exactly one lit button, colours and switches follow.
    const KnobComponent* bandKnobs[4][2] { { &p.lfFreqKnob, &p.lfGainKnob },
                                           { &p.lmfFreqKnob, &p.lmfGainKnob },
                                           { &p.hmfFreqKnob, &p.hmfGainKnob },
                                           { &p.hfFreqKnob, &p.hfGainKnob } };
    for (int v : { 1, 2, 3, 0 })
    {
        if (v == 2)
        {
            auto state = processor().apvts.copyState();
            for (auto child : state)
                if (child.getProperty ("id") == "eqVersion")
                    child.setProperty ("value", 2.0f, nullptr);
            processor().apvts.replaceState (state);
            pump (50);
        }
        else
        {
            setFromHost ("eqVersion", (float) v);
        }
        EXPECT_EQ (lit(), v);
        for (int b = 0; b < 4; ++b)
            for (auto* knob : bandKnobs[b])
                EXPECT_EQ (knob->colourIndex, rindle::eqpanel::bandKnobColour ((rindle::eqpanel::Band) b, v));
        EXPECT_EQ (p.lmfQKnob.colourIndex, 3);
        EXPECT_EQ (p.hpfKnob.colourIndex, 3);
        EXPECT_EQ (p.lfShelfBellButton.isVisible(), v != 0);
        EXPECT_EQ (p.hfShelfBellButton.isVisible(), v != 0);
        EXPECT_EQ (p.lmfDiv3Button.isVisible(), v == 0);
        EXPECT_EQ (p.hmfX3Button.isVisible(), v == 0);
    }
}

TEST_F (EqPanelTest, KnobTravelFollowsTheVersion)
{
    auto& p = makePanel();

    // A gain beyond the travel leaves the knob at its end, is kept until the knob moves, and
    // is what the readout names.
    setFromHost ("lfGain", 20.0f);
    setFromHost ("eqVersion", 1.0f);
    EXPECT_EQ (p.lfGainKnob.getMaximum(), 15.0);
    EXPECT_EQ (p.lfGainKnob.getValue(), 15.0);
    EXPECT_EQ (p.readoutText (p.lfGainKnob), "+20.00 dB");
    EXPECT_NEAR (value ("lfGain"), 20.0f, 1e-4);
    setFromHost ("eqVersion", 3.0f);
    EXPECT_EQ (p.hfGainKnob.getMaximum(), 18.0);
    setFromHost ("eqVersion", 0.0f);
    EXPECT_EQ (p.lfGainKnob.getValue(), 20.0);

    // LMF without ÷3: six equal segments; 1/12 of the travel stands at and writes 245 Hz.
    p.lmfFreqKnob.setValue (p.lmfFreqKnob.proportionOfLengthToValue (1.0 / 12.0), juce::sendNotificationSync);
    EXPECT_EQ (p.lmfFreqKnob.getValue(), 245.0);
    EXPECT_NEAR (value ("lmfFreq"), 245.0f, 0.01f);
    EXPECT_NEAR (p.lmfFreqKnob.proportionOfLengthToValue (2.0 / 6.0), 800.0, 1e-6);

    // HMF: x3 on spans 600..18000 in one segment, off stops at 7000.
    setFromHost ("hmfX3", 1.0f);
    EXPECT_NEAR (p.hmfFreqKnob.proportionOfLengthToValue (0.5), 3286.0, 0.5);
    EXPECT_EQ (p.hmfFreqKnob.getMaximum(), 18000.0);
    setFromHost ("hmfX3", 0.0f);
    EXPECT_EQ (p.hmfFreqKnob.getMaximum(), 7000.0);
    EXPECT_EQ (p.hmfFreqKnob.proportionOfLengthToValue (1.0), 7000.0);

    // Later versions use the base tables whatever the range switches hold.
    setFromHost ("hmfX3", 1.0f);
    setFromHost ("lmfDiv3", 1.0f);
    setFromHost ("eqVersion", 2.0f);
    EXPECT_EQ (p.hmfFreqKnob.getMaximum(), 7000.0);
    EXPECT_EQ (p.lmfFreqKnob.getMinimum(), 200.0);
}

TEST_F (EqPanelTest, RangeSwitchPullsFrequenciesInOnlyOnTheUsersClick)
{
    auto& p = makePanel();
    setFromHost ("lmfDiv3", 1.0f);
    setFromHost ("lmfFreq", 100.0f);
    setFromHost ("lmfFreqB", 100.0f);
    EXPECT_TRUE (p.lmfDiv3Button.getToggleState());
    EXPECT_EQ (p.lmfFreqKnob.getValue(), 100.0);

    // A change from elsewhere only narrows the travel.
    gestures().clear();
    setFromHost ("lmfDiv3", 0.0f);
    EXPECT_FALSE (p.lmfDiv3Button.getToggleState());
    EXPECT_NEAR (value ("lmfFreq"), 100.0f, 0.01f);
    EXPECT_NEAR (value ("lmfFreqB"), 100.0f, 0.01f);
    EXPECT_EQ (p.lmfFreqKnob.getValue(), 200.0);
    EXPECT_EQ (gestures().total (rindle::uitest::GestureRecorder::Kind::begin), 0);
    setFromHost ("lmfDiv3", 1.0f);

    // The user's click turning ÷3 off moves both channels, each in its own gesture.
    gestures().clear();
    clickCentre (p.lmfDiv3Button);
    EXPECT_LT (value ("lmfDiv3"), 0.5f);
    EXPECT_NEAR (value ("lmfFreq"), 200.0f, 0.01f);
    EXPECT_NEAR (value ("lmfFreqB"), 200.0f, 0.01f);
    EXPECT_EQ (gestures().begins ("lmfDiv3"), 1);
    EXPECT_EQ (gestures().begins ("lmfFreq"), 1);
    EXPECT_EQ (gestures().begins ("lmfFreqB"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // Turning it on again moves nothing.
    gestures().clear();
    clickCentre (p.lmfDiv3Button);
    EXPECT_GT (value ("lmfDiv3"), 0.5f);
    EXPECT_NEAR (value ("lmfFreq"), 200.0f, 0.01f);
    EXPECT_EQ (gestures().changes ("lmfFreq") + gestures().changes ("lmfFreqB"), 0);

    // HMF x3 the same way, from above.
    setFromHost ("hmfX3", 1.0f);
    setFromHost ("hmfFreq", 15000.0f);
    clickCentre (p.hmfX3Button);
    EXPECT_NEAR (value ("hmfFreq"), 7000.0f, 0.01f);
    EXPECT_NEAR (value ("hmfFreqB"), 3000.0f, 0.01f); // inside the base range: untouched
}

// A value beyond the knob's travel (a range switch turned off from elsewhere, a version with a
// narrower gain travel) leaves the knob at its travel's end, but the readout under it names the
// value the band plays, and follows that value while the knob cannot move.
TEST_F (EqPanelTest, ReadoutNamesTheValueThatPlays)
{
    auto& p = makePanel();
    // What the panel paints in a knob's readout box (the panel fills the window from 0, 0),
    // rendered here rather than read back from the display server, whose repaint can lag
    // behind on a loaded machine.
    auto readout = [&] (KnobComponent& knob, rindle::eqpanel::TextBox which)
    {
        pump (60);
        const auto box = rindle::eqpanel::textBox (
            which, rindle::eqpanel::ringCentre (knob.getBounds(), 2.0f * rindle::controlScale (knob)), 1.0f);
        const auto image = p.createComponentSnapshot (box, true, 1.0f);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                out.push_back (pixels.getPixelColour (x, y).getARGB());
        return out;
    };
    using rindle::eqpanel::TextBox;

    struct Case
    {
        const char* what;
        const char* id;
        KnobComponent& knob;
        TextBox box;
        const char* switchId;
        float switchOn, switchOff, beyond, further;
    };
    const Case cases[] {
        { "LMF with the ÷3 switch turned off", "lmfFreq", p.lmfFreqKnob, TextBox::top, "lmfDiv3", 1.0f, 0.0f, 100.0f,
          90.0f },
        { "HMF with the x3 switch turned off", "hmfFreq", p.hmfFreqKnob, TextBox::top, "hmfX3", 1.0f, 0.0f, 15000.0f,
          12000.0f },
        { "LF gain under Brown", "lfGain", p.lfGainKnob, TextBox::gain, "eqVersion", 0.0f, 1.0f, 20.0f, 18.0f },
    };
    for (const auto& c : cases)
    {
        // The readouts of both values while the travel still reaches them.
        setFromHost (c.switchId, c.switchOn);
        setFromHost (c.id, c.further);
        const auto showsFurther = readout (c.knob, c.box);
        setFromHost (c.id, c.beyond);
        const auto showsBeyond = readout (c.knob, c.box);
        ASSERT_NE (showsFurther, showsBeyond) << c.what;

        // Off from elsewhere: the knob stops at its travel's end, the band keeps the value.
        setFromHost (c.switchId, c.switchOff);
        EXPECT_NE (c.knob.getValue(), (double) c.beyond) << c.what;
        EXPECT_NEAR (value (c.id), c.beyond, 0.01f) << c.what;
        EXPECT_TRUE (readout (c.knob, c.box) == showsBeyond) << c.what << ": the readout shows the travel's end";

        // The parameter moves on beyond the travel: the knob cannot, the readout does.
        setFromHost (c.id, c.further);
        EXPECT_TRUE (readout (c.knob, c.box) == showsFurther) << c.what << ": the readout did not follow";
        setFromHost (c.switchId, c.switchOn);
        setFromHost ("eqVersion", 0.0f);
    }
}

TEST_F (EqPanelTest, DigitalAndAnalogModeButtons)
{
    auto& p = makePanel();
    EXPECT_TRUE (p.analogModeButton.getToggleState());
    EXPECT_FALSE (p.digitalModeButton.getToggleState());
    EXPECT_FALSE (p.isQTextShown());

    gestures().clear();
    click (p.digitalModeButton, { 20, 10 });
    std::vector<juce::String> begun;
    for (const auto& e : gestures().all())
        if (e.kind == rindle::uitest::GestureRecorder::Kind::begin)
            begun.push_back (e.id);
    EXPECT_EQ (begun, (std::vector<juce::String> { "digitalF", "digitalQ", "digitalG" }));
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    EXPECT_TRUE (p.digitalModeButton.getToggleState());
    EXPECT_FALSE (p.analogModeButton.getToggleState());
    EXPECT_TRUE (p.digitalFreqButton.getToggleState() && p.digitalQButton.getToggleState()
                 && p.digitalGainButton.getToggleState());
    EXPECT_TRUE (p.isQTextShown());
    EXPECT_EQ (p.hmfQKnob.getTextFromValue (p.hmfQKnob.getValue()), "0.71");

    click (p.analogModeButton, { 20, 10 });
    for (auto* id : { "digitalF", "digitalQ", "digitalG" })
        EXPECT_LT (value (id), 0.5f) << id;
    EXPECT_TRUE (p.analogModeButton.getToggleState());
    EXPECT_EQ (p.hmfQKnob.getTextFromValue (p.hmfQKnob.getValue()), "");

    click (p.digitalGainButton, { 20, 10 }); // only digital gain: a mixed setting lights neither
    EXPECT_GT (value ("digitalG"), 0.5f);
    EXPECT_FALSE (p.analogModeButton.getToggleState());
    EXPECT_FALSE (p.digitalModeButton.getToggleState());
}

TEST_F (EqPanelTest, SwitchTextsOnThePanelAndInTheStrip)
{
    auto& p = makePanel();
    const auto div = juce::String::fromUTF8 ("\xc3\xb7");
    auto face = [] (juce::Button& b) { return (bool) b.getProperties()["korralPngButton"]; };
    auto grey = [] (juce::Button& b) { return (bool) b.getProperties()["vintageButton"]; };

    EXPECT_EQ (p.lmfDiv3Button.getButtonText(), div + "1");
    EXPECT_EQ (p.hmfX3Button.getButtonText(), "x1");
    EXPECT_TRUE (face (p.lmfDiv3Button) && ! grey (p.lmfDiv3Button));
    setFromHost ("lmfDiv3", 1.0f);
    setFromHost ("hmfX3", 1.0f);
    EXPECT_EQ (p.lmfDiv3Button.getButtonText(), div + "3");
    EXPECT_EQ (p.hmfX3Button.getButtonText(), "x3");

    setFromHost ("eqVersion", 1.0f);
    EXPECT_EQ (p.lfShelfBellButton.getButtonText(), "Shelf");
    setFromHost ("hfShelfBell", 1.0f);
    EXPECT_EQ (p.hfShelfBellButton.getButtonText(), "Bell");
    EXPECT_TRUE (face (p.hfShelfBellButton));

    p.setCompactControlsOnly (true);
    EXPECT_EQ (p.lfShelfBellButton.getButtonText(), "LF Shelf");
    EXPECT_EQ (p.hfShelfBellButton.getButtonText(), "HF Bell");
    EXPECT_TRUE (grey (p.hfShelfBellButton) && ! face (p.hfShelfBellButton));
    setFromHost ("eqVersion", 0.0f);
    EXPECT_EQ (p.lmfDiv3Button.getButtonText(), "LMF Freq " + div + "3");
    EXPECT_EQ (p.hmfX3Button.getButtonText(), "HMF Freq x3");
    setFromHost ("lmfDiv3", 0.0f);
    EXPECT_EQ (p.lmfDiv3Button.getButtonText(), "LMF Freq " + div + "1");
    EXPECT_FALSE (p.digitalFreqButton.isVisible());
    EXPECT_TRUE (p.digitalModeButton.isVisible());
}

TEST_F (EqPanelTest, LayoutFollowsTheWidthAndTheLowerColumnsTheHeight)
{
    struct Size
    {
        int width, height;
        bool compact;
    };
    const Size sizes[] { { 1100, 410, false }, { 1650, 615, false }, { 825, 308, false },
                         { 1100, 104, true },  { 1650, 156, true },  { 550, 205, false } };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (juce::String (size.width) + "x" + juce::String (size.height));
        auto& p = makePanel (size.width, size.height);
        p.setCompactControlsOnly (size.compact);
        const auto l = size.compact ? rindle::eqpanel::compactLayout (size.width, size.height)
                                    : rindle::eqpanel::fullLayout (size.width, size.height);
        EXPECT_EQ (p.hpfKnob.getBounds(), l.topKnobs[0]);
        EXPECT_EQ (p.hfGainKnob.getBounds(), l.gainKnobs[3]);
        EXPECT_EQ (p.hmfQKnob.getBounds(), l.qKnobs[1]);
        EXPECT_EQ (p.bandLabels[2].getBounds(), l.labels[2]);
        EXPECT_EQ (p.lmfDiv3Button.getBounds(), l.lowSwitch);
        EXPECT_EQ (p.hfShelfBellButton.getBounds(), l.highSwitch);
        EXPECT_EQ (p.eqInButton.getBounds(), l.eqIn);
        EXPECT_EQ (p.stereoLinkButton.getBounds(), l.stereoLink);
        EXPECT_EQ (p.digitalQButton.getBounds(), l.modeButtons[3]);
        EXPECT_EQ (p.digitalModeButton.getBounds(), l.modeButtons[1]);
        EXPECT_EQ (p.channelBButton.getBounds(), l.channelB);
        EXPECT_EQ (p.versionButtons[2].getBounds(), l.versions[2]);
        EXPECT_EQ (p.eqModeLabel.getBounds(), l.eqModeLabel);
        EXPECT_EQ (p.eqInButton.labelFontHeight, l.labelFontHeight);
        panel.reset();
    }

    // The design numbers at 1100 x 410, through the panel.
    auto& p = makePanel (1100, 410);
    EXPECT_EQ (p.eqInButton.getBounds(), juce::Rectangle<int> (43, 202, 110, 38));
    EXPECT_EQ (p.channelBButton.getBounds(), juce::Rectangle<int> (1000, 236, 53, 28));
    const auto knobsBefore = p.lmfGainKnob.getBounds();
    const auto linkBefore = p.stereoLinkButton.getBounds();
    p.setSize (1100, 470);
    EXPECT_EQ (p.versionButtons[3].getY(), 364 + 60);
    EXPECT_EQ (p.analogModeButton.getY(), 236 + 60);
    EXPECT_EQ (p.lmfGainKnob.getBounds(), knobsBefore);
    EXPECT_EQ (p.stereoLinkButton.getBounds(), linkBefore);
    panel.reset();

    auto& strip = makePanel (550, 52);
    strip.setCompactControlsOnly (true);
    EXPECT_EQ (strip.eqInButton.labelFontHeight, 9.0f);
    EXPECT_EQ (strip.eqModeLabel.getFont().getHeight(), 9.0f);
}

TEST_F (EqPanelTest, CompactStripPaintsNothing)
{
    auto& p = makePanel (1100, 104);
    p.setCompactControlsOnly (true);
    juce::Image image (juce::Image::ARGB, 1100, 104, true);
    {
        juce::Graphics g (image);
        p.paint (g);
    }
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
    EXPECT_TRUE (p.hpfKnob.getBounds().isEmpty());

    // The full panel does paint (rings, texts, speckles).
    p.setCompactControlsOnly (false);
    p.setSize (1100, 410);
    juce::Image full (juce::Image::ARGB, 1100, 410, true);
    {
        juce::Graphics g (full);
        p.paint (g);
    }
    // The lit dot of the LF gain ring at 0 dB is dot 5, straight above the knob centre.
    const auto c = rindle::eqpanel::ringCentre (p.lfGainKnob.getBounds(), 2.0f);
    EXPECT_GT (full.getPixelAt (juce::roundToInt (c.x), juce::roundToInt (c.y - 45.0f)).getAlpha(), 200);
}

TEST_F (EqPanelTest, Snapshots)
{
    const char* versions[] { "pink", "brown", "orange", "black" };
    for (const int width : { 825, 1100, 1650, 2200 })
    {
        const int percent = width * 100 / 1100;
        auto& p = makePanel (width, 410 * width / 1100);
        setFromHost ("lfGain", 6.0f);
        setFromHost ("hmfGain", -4.5f);
        setFromHost ("hpfStep", 50.0f);
        setFromHost ("digitalQ", 1.0f);
        for (int v = 0; v < 4; ++v)
        {
            setFromHost ("eqVersion", (float) v);
            pump (20);
            snapshot (p, juce::String ("eq-panel-") + versions[v] + "-" + juce::String (percent));
        }
        p.setSize (width, 104 * width / 1100);
        p.setCompactControlsOnly (true);
        pump (20);
        snapshot (p, "eq-panel-compact-" + juce::String (percent));
        panel.reset();
        setFromHost ("digitalQ", 0.0f);
    }

    // Switches on, one bypassed knob greyed but usable, one locked, on channel B (L/R).
    setFromHost ("eqVersion", 0.0f);
    auto& p = makePanel();
    setFromHost ("msStereoMode", 0.0f);
    unlinkAndSelectB();
    setFromHost ("lmfDiv3", 1.0f);
    setFromHost ("hmfX3", 1.0f);
    setFromHost ("eqOnB", 0.0f);
    processor().editWhileBypassed = true;
    clickCentre (p.hmfGainKnob, juce::ModifierKeys::rightButtonModifier);
    processor().editWhileBypassed = false;
    clickCentre (p.lpfKnob, juce::ModifierKeys::rightButtonModifier);
    snapshot (p, "eq-panel-pink-switches-100");
    setFromHost ("eqVersion", 3.0f);
    setFromHost ("lfShelfBellB", 1.0f);
    snapshot (p, "eq-panel-black-bell-100");
    p.setSize (1100, 104);
    p.setCompactControlsOnly (true);
    snapshot (p, "eq-panel-compact-bell-100");
}
