// The EQ panel's channels: binding of channel A or B and stereo link, the right-click and
// Ctrl-click bypasses, value texts and typed values, help targets and the end of held gestures.
#include "EqPanelFixture.h"

#include "ui/controls/HelpTexts.h"

#include <cmath>

using juce::ModifierKeys;
using rindle::uitest::EqPanelTest;
using rindle::uitest::knobIds;

// While the channels are linked the panel stays on channel A (index 0), and neither channel button
// can be used or shows as selected. Both ways to B are tried: a mouse click on the button and a
// direct call.
TEST_F (EqPanelTest, LinkedChannelButtonsAreDisabledAndChangeNothing)
{
    auto& p = makePanel();
    EXPECT_FALSE (p.channelAButton.isEnabled());
    EXPECT_FALSE (p.channelBButton.isEnabled());
    EXPECT_FALSE (p.channelAButton.getToggleState() || p.channelBButton.getToggleState());
    EXPECT_EQ (p.channelBButton.getButtonText(), "S"); // M/S is the default
    click (p.channelBButton, { 10, 10 });
    p.setActiveEqChannel (1);
    EXPECT_EQ (p.activeEqChannel, 0);

    // The drag must reach the parameter of channel A and leave its B twin alone, which shows the
    // binding itself and not just the index.
    expectDragWrites (p.lfGainKnob, "lfGain", "lfGainB");
}

TEST_F (EqPanelTest, ChannelBDrivesEveryBTwin)
{
    auto& p = makePanel();
    setFromHost ("eqVersion", 1.0f); // shows the shelf/bell switches
    // -1 is no channel index, so reading 1 later proves that the callback ran and named B. It has
    // to be installed before unlinkAndSelectB(), or the change would go unheard.
    int told = -1;
    p.onActiveChannelChanged = [&] (int ch) { told = ch; };
    unlinkAndSelectB();
    EXPECT_EQ (told, 1);
    EXPECT_TRUE (p.channelBButton.getToggleState());
    EXPECT_FALSE (p.channelAButton.getToggleState());

    // knobIds holds the channel A names, and the twin's name is that plus "B": row 2 gives
    // "lfGain" and "lfGainB". With B selected the drag must write the twin and not the plain id.
    for (int row = 0; row < EQPanel::numKnobs; ++row)
    {
        const juce::String id = knobIds[row];
        expectDragWrites (p.knobAt (row), id + "B", id, id != "lpfStep");
    }

    const std::pair<juce::Button*, const char*> switches[] { { &p.eqInButton, "eqOn" },
                                                             { &p.lfShelfBellButton, "lfShelfBell" },
                                                             { &p.hfShelfBellButton, "hfShelfBell" } };
    for (const auto& [button, id] : switches)
    {
        // Only a difference from the earlier value is asked for, so the check holds whichever way
        // the switch stood before the click.
        const float before = value (juce::String (id) + "B");
        clickCentre (*button);
        EXPECT_NE (value (juce::String (id) + "B"), before) << id;
        EXPECT_EQ (gestures().changes (id), 0) << id;
    }

    // The B twin's own default comes back on a double-click.
    setFromHost ("lfGainB", 6.0f);
    // The value was moved to 6 dB first, so that a return to 0 can only come from the
    // double-click.
    doubleClick (p.lfGainKnob, p.lfGainKnob.getLocalBounds().getCentre().toFloat());
    EXPECT_NEAR (value ("lfGainB"), 0.0f, 1e-6);
}

// Linking forces the panel to channel A, yet the panel has to remember that B was being edited and
// go back to it on unlinking.
TEST_F (EqPanelTest, LinkAndUnlinkReturnToTheEditedChannel)
{
    auto& p = makePanel();
    unlinkAndSelectB();
    // The counter is attached after B was selected, so that selection is not counted. At least one
    // call is required, and more than one is accepted.
    int calls = 0;
    p.onActiveChannelChanged = [&] (int) { ++calls; };

    clickCentre (p.stereoLinkButton);
    EXPECT_GT (value ("stereoLink"), 0.5f);
    EXPECT_EQ (p.activeEqChannel, 0);
    EXPECT_GE (calls, 1);
    clickCentre (p.stereoLinkButton);
    EXPECT_EQ (p.activeEqChannel, 1);

    // The index could be right while the knobs still wrote to channel A, so a real drag confirms
    // that they were bound to B again.
    expectDragWrites (p.hmfGainKnob, "hmfGainB", "hmfGain");
}

// Linking moves the panel to channel A, but a held knob must keep its parameter until release.
// Rebinding in mid-drag would leave lfGainB with a gesture begun and not ended, and would send the
// rest of the movement to lfGain.
TEST_F (EqPanelTest, LinkChangeWhileAKnobIsHeldWaitsForTheRelease)
{
    auto& p = makePanel();
    unlinkAndSelectB();
    gestures().clear();

    auto& knob = p.lfGainKnob;
    const auto c = knob.getLocalBounds().getCentre().toFloat();
    press (knob, c);
    moveTo (knob, c.translated (0, -20));
    setFromHost ("stereoLink", 1.0f); // automation arrives during the drag
    // The wait gives the panel time to react, so an index still at 1 means that the switch was
    // held back.
    pump (50);
    EXPECT_EQ (p.activeEqChannel, 1);
    // This second movement comes after the link change and must still go to lfGainB; the zero
    // changes on lfGain below confirm it.
    moveTo (knob, c.translated (0, -40));
    release (knob, c.translated (0, -40));
    pump (50);
    EXPECT_EQ (p.activeEqChannel, 0);

    EXPECT_EQ (gestures().begins ("lfGainB"), 1);
    EXPECT_EQ (gestures().ends ("lfGainB"), 1);
    EXPECT_EQ (gestures().changes ("lfGain"), 0);

    expectDragWrites (knob, "lfGain", "lfGainB");
}

TEST_F (EqPanelTest, MsLabelsMonoAndAnUnlinkedStart)
{
    // The link is switched off before the panel exists, so the state checked below is what the
    // panel sets up when it is built, not its response to a later change.
    setFromHost ("stereoLink", 0.0f);
    auto& p = makePanel(); // opens unlinked: channel A, selected
    EXPECT_EQ (p.activeEqChannel, 0);
    EXPECT_TRUE (p.channelAButton.getToggleState());
    EXPECT_TRUE (p.channelBButton.isEnabled());

    unlinkAndSelectB();
    int rebinds = 0;
    p.onActiveChannelChanged = [&] (int) { ++rebinds; };
    setFromHost ("msStereoMode", 0.0f);
    EXPECT_EQ (p.channelAButton.getButtonText(), "L");
    EXPECT_EQ (p.channelBButton.getButtonText(), "R");
    setFromHost ("msStereoMode", 1.0f);
    EXPECT_EQ (p.channelAButton.getButtonText(), "M");
    EXPECT_EQ (p.channelBButton.getButtonText(), "S");
    EXPECT_EQ (rebinds, 0); // the labels change, the binding does not
    expectDragWrites (p.lfFreqKnob, "lfStepB", "lfStep");

    // Mono disables the link button as well as the channel buttons. The link is still off at this
    // point, so leaving mono must make channel B available again.
    p.setMonoMode (true);
    EXPECT_FALSE (p.stereoLinkButton.isEnabled());
    EXPECT_FALSE (p.channelAButton.isEnabled());
    EXPECT_FALSE (p.channelBButton.isEnabled());
    p.setMonoMode (false);
    EXPECT_TRUE (p.channelBButton.isEnabled());
}

// Runs every mix of two channels, six parameters, two kinds of click and both editWhileBypassed
// settings, 48 in all. Each one bypasses with a first click and restores with a second, and is
// judged by flags, gestures, undo actions and the measured response.
TEST_F (EqPanelTest, RightAndCtrlClickBypassTheEditedChannel)
{
    struct Row
    {
        int knobRow;
        const char* id;
        // Chooses the flag array: cutMute for the two filters, bandGainBypass for the four gains.
        // The index below counts within that array, so both start at 0.
        bool filter;
        int index;
        float setting; // a value whose effect the bypass removes
        // The value at which the parameter does nothing: 0 dB for a gain, and the "Off" end for a
        // filter, which is 0 for hpfStep but 24000 for lpfStep.
        float neutral;
        // A frequency at which the setting clearly shows, such as 40 Hz for a high-pass at 350 Hz
        // or 15000 Hz for a low-pass at 3000 Hz.
        float probeHz;
    };
    const Row rows[] {
        { 2, "lfGain", false, 0, 12.0f, 0.0f, 60.0f },    { 5, "lmfGain", false, 1, 12.0f, 0.0f, 1000.0f },
        { 8, "hmfGain", false, 2, 12.0f, 0.0f, 3000.0f }, { 10, "hfGain", false, 3, 12.0f, 0.0f, 15000.0f },
        { 0, "hpfStep", true, 0, 350.0f, 0.0f, 40.0f },   { 11, "lpfStep", true, 1, 3000.0f, 24000.0f, 15000.0f },
    };
    const ModifierKeys presses[] { ModifierKeys::rightButtonModifier,
                                   ModifierKeys (ModifierKeys::ctrlModifier | ModifierKeys::leftButtonModifier) };

    auto& p = makePanel();
    setFromHost ("stereoLink", 0.0f);
    int bypassCalls = 0;
    p.onGainBypassChanged = [&] { ++bypassCalls; };

    for (int channel = 0; channel < 2; ++channel)
    {
        p.setActiveEqChannel (channel);
        // Stops here if the channel was not taken, since the suffix and the flags below all assume
        // it.
        ASSERT_EQ (p.activeEqChannel, channel);
        const juce::String suffix = channel == 1 ? "B" : "";
        for (const auto& row : rows)
            for (const auto mods : presses)
                for (const bool editable : { false, true })
                {
                    SCOPED_TRACE (juce::String (row.id) + suffix + (mods.isCtrlDown() ? " ctrl" : " right")
                                  + (editable ? " editable" : ""));
                    processor().editWhileBypassed = editable;
                    auto& flag = row.filter ? processor().cutMute[row.index][channel]
                                            : processor().bandGainBypass[row.index][channel];
                    auto& other = row.filter ? processor().cutMute[row.index][1 - channel]
                                             : processor().bandGainBypass[row.index][1 - channel];
                    // The band's effect alone: its setting against its neutral value, on both channels.
                    for (const auto& id : { row.id + juce::String(), row.id + juce::String ("B") })
                        setFromHost (id, row.neutral);
                    const float neutral = responseDb (channel, row.probeHz);
                    for (const auto& id : { row.id + juce::String(), row.id + juce::String ("B") })
                        setFromHost (id, row.setting);
                    const float active = responseDb (channel, row.probeHz);
                    // Guards the later comparisons: if the two responses were nearly equal, the
                    // checks after the click would pass even when the bypass had no effect.
                    ASSERT_GT (std::abs (active - neutral), 3.0f);
                    processor().apvts.copyState(); // brings the tree (and its undo history) up to date

                    auto& knob = p.knobAt (row.knobRow);
                    gestures().clear();
                    const int calls = bypassCalls;
                    // Counted after the tree was brought up to date, so the values set just above
                    // are already included and only actions caused by the click could raise the
                    // number.
                    const int undoable = processor().undoManager.getNumActionsInCurrentTransaction();
                    click (knob, knob.getLocalBounds().getCentre().toFloat(), mods);
                    pump (20);

                    EXPECT_TRUE (flag.load());
                    EXPECT_FALSE (other.load());
                    EXPECT_EQ (bypassCalls, calls + 1);
                    // A bypass is not a parameter edit: no gesture is recorded, and after another
                    // copyState() the undo count is unchanged.
                    EXPECT_TRUE (gestures().all().empty());
                    processor().apvts.copyState();
                    EXPECT_EQ (processor().undoManager.getNumActionsInCurrentTransaction(), undoable);
                    // The re-sent parameter reached the EQ of this channel only.
                    EXPECT_NEAR (responseDb (channel, row.probeHz), neutral, 0.05f);
                    // The other channel has the same setting and must still show its full effect.
                    EXPECT_NEAR (responseDb (1 - channel, row.probeHz), active, 0.5f);
                    // With editWhileBypassed the knob stays usable and is only marked as visually
                    // disabled; without it the knob is really disabled and carries no mark.
                    EXPECT_EQ (knob.isEnabled(), editable);
                    EXPECT_EQ ((bool) knob.getProperties()["visuallyDisabled"], editable);

                    // In the runs that are not editable the knob is disabled by now, and the click
                    // must still get through or the bypass could not be lifted. It also leaves the
                    // flag clear for the next run.
                    click (knob, knob.getLocalBounds().getCentre().toFloat(), mods);
                    EXPECT_FALSE (flag.load());
                    EXPECT_TRUE (knob.isEnabled());
                    EXPECT_FALSE ((bool) knob.getProperties()["visuallyDisabled"]);
                    EXPECT_NEAR (responseDb (channel, row.probeHz), active, 0.5f);
                }
    }
}

TEST_F (EqPanelTest, ValueTexts)
{
    auto& p = makePanel();
    struct Case
    {
        int row;
        const char* id;
        float value;
        const char* text;
    };
    // Rounding differs by knob: lfStep drops the fraction, so 99.9 reads "99 Hz", while lmfFreq
    // rounds, so 1234.6 reads "1235 Hz". A gain that rounds to zero has no sign, hence -0.004
    // gives "0.00 dB".
    const Case cases[] {
        { 0, "hpfStep", 0.0f, "Off" },
        { 0, "hpfStep", 105.0f, "105 Hz" },
        { 0, "hpfStep", 5.0f, "5 Hz" },
        { 11, "lpfStep", 24000.0f, "Off" },
        { 11, "lpfStep", 12000.0f, "12000 Hz" },
        { 11, "lpfStep", 22000.0f, "22000 Hz" },
        { 1, "lfStep", 99.9f, "99 Hz" },
        { 3, "lmfFreq", 1234.6f, "1235 Hz" },
        { 9, "hfStep", 16000.0f, "16000 Hz" },
        { 2, "lfGain", -0.004f, "0.00 dB" },
        { 5, "lmfGain", 1.5f, "+1.50 dB" },
        { 10, "hfGain", -1.5f, "-1.50 dB" },
        { 4, "lmfQ", 0.71f, "" },
    };
    for (const auto& c : cases)
    {
        setFromHost (c.id, c.value);
        auto& knob = p.knobAt (c.row);
        EXPECT_EQ (knob.getTextFromValue (knob.getValue()), juce::String (c.text)) << c.id << " " << c.value;
    }

    // The Q knobs have a text only while digitalQ is on; the last row above expected an empty one
    // for the same 0.71.
    setFromHost ("digitalQ", 1.0f);
    EXPECT_EQ (p.lmfQKnob.getTextFromValue (p.lmfQKnob.getValue()), "0.71");
    EXPECT_EQ (p.hmfQKnob.getTextFromValue (p.hmfQKnob.getValue()), "0.71");
}

TEST_F (EqPanelTest, TypedValues)
{
    auto& p = makePanel();
    struct Case
    {
        int row;
        const char* id;
        float start;
        const char* text;
        float expected; // NAN: the value must not change
    };
    // A bare number below the travel is read as thousands only if that lands inside the travel:
    // "5" on lpfStep becomes 5000, but "12" on lmfFreq stays 12 Hz and is raised to 200. Input
    // that is not finite, such as "nan" or the overflowing "1e999", is refused.
    const Case cases[] {
        { 9, "hfStep", 8000, "2k", 2000 },   { 9, "hfStep", 8000, "2 kHz", 2000 },
        { 9, "hfStep", 8000, "3.5", 3500 }, // below the travel, its thousandfold inside it
        { 11, "lpfStep", 24000, "5", 5000 }, { 3, "lmfFreq", 1000, "12", 200 }, // 12 Hz, limited to the knob's travel
        { 9, "hfStep", 8000, "abc", 1500 }, // no number reads as 0, limited to the travel
        { 9, "hfStep", 8000, "nan", NAN },   { 3, "lmfFreq", 1000, "1e999", NAN },
        { 2, "lfGain", 1, "nan", NAN },      { 2, "lfGain", 1, "4.5", 4.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + c.text);
        setFromHost (c.id, c.start);
        auto& knob = p.knobAt (c.row);
        const float before = value (c.id);

        const auto readout = knob.valueTextRectLocal();
        ASSERT_FALSE (readout.isEmpty());
        // The place matters: a double-click on the readout opens the text editor, while one in the
        // middle of the knob resets the value to its default.
        doubleClick (knob, readout.getCentre());
        ASSERT_NE (knob.getValueEditor(), nullptr);
        // Cleared once the editor is open, so that only the typed entry is counted.
        gestures().clear();
        knob.getValueEditor()->selectAll();
        typeText (c.text);
        key (juce::KeyPress (juce::KeyPress::returnKey));
        pump (20);

        // NAN compares unequal even to itself, so the marker has to be found with isnan.
        if (std::isnan (c.expected))
        {
            EXPECT_EQ (value (c.id), before);
            EXPECT_EQ (gestures().changes (c.id), 0);
        }
        else
        {
            // The tolerance leaves room for a value snapped to a whole hertz, and still tells the
            // gain of 4.5 from its start at 1.
            EXPECT_NEAR (value (c.id), c.expected, 0.51f);
            EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        }
        advance (1000); // the next double-click is a new one
    }
}

TEST_F (EqPanelTest, HelpTargets)
{
    auto& p = makePanel();
    std::unordered_map<juce::Component*, juce::String> map;
    juce::TextButton stranger;
    // The map is filled beforehand with a stale text for one of the panel's own buttons and an
    // entry for a component outside the panel. The first must go and the second must survive.
    map[&p.eqInButton] = "old";
    map[&stranger] = "kept";
    p.registerHelpTargets (map);

    const auto& texts = HelpTexts::get();
    auto expectKey = [&] (juce::Component& c, const char* key)
    {
        const auto it = texts.find (key);
        // A key without a help text must leave no entry at all. count() is used for this because
        // operator[] would insert an empty one.
        if (it == texts.end())
            EXPECT_EQ (map.count (&c), 0u) << key;
        else
            EXPECT_EQ (map[&c], it->second) << key;
    };
    for (int row = 0; row < EQPanel::numKnobs; ++row)
        expectKey (p.knobAt (row), knobIds[row]);
    expectKey (p.eqInButton, "eqOn");
    expectKey (p.stereoLinkButton, "stereoLink");
    expectKey (p.channelAButton, "eqChannel");
    expectKey (p.channelBButton, "eqChannel");
    expectKey (p.lmfDiv3Button, "lmfDiv3");
    expectKey (p.hmfX3Button, "hmfX3");
    expectKey (p.lfShelfBellButton, "shelfBell");
    expectKey (p.hfShelfBellButton, "shelfBell");
    for (auto& b : p.versionButtons)
        expectKey (b, "eqVersion");
    expectKey (p.analogModeButton, "analogMode");
    expectKey (p.digitalModeButton, "digitalF");
    expectKey (p.digitalFreqButton, "digitalF");
    expectKey (p.digitalQButton, "digitalQ");
    expectKey (p.digitalGainButton, "digitalG");
    EXPECT_EQ (map[&stranger], "kept");
    EXPECT_NE (map[&p.eqInButton], "old");
}

// Destroying the panel in mid-drag must still end the open gesture, on the parameter of whichever
// channel the knob was bound to.
TEST_F (EqPanelTest, HeldKnobsEndTheirGesturesWhenThePanelCloses)
{
    for (const bool channelB : { false, true })
    {
        SCOPED_TRACE (channelB ? "channel B" : "channel A");
        auto& p = makePanel();
        if (channelB)
            unlinkAndSelectB();
        gestures().clear();
        auto& knob = p.hmfFreqKnob;
        const auto c = knob.getLocalBounds().getCentre().toFloat();
        press (knob, c);
        moveTo (knob, c.translated (0, -30));
        const juce::String id = channelB ? "hmfFreqB" : "hmfFreq";
        // Confirms that a gesture is really open before the panel goes; otherwise the end counted
        // afterwards would prove nothing.
        EXPECT_EQ (gestures().begins (id), 1);
        EXPECT_EQ (gestures().ends (id), 0);

        // From here on p and knob refer to destroyed objects and must not be used, so the mouse is
        // released on the window instead.
        panel.reset(); // the editor closes while the mouse is held
        EXPECT_EQ (gestures().ends (id), 1);
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        release (window(), { 5, 5 });
        pump (20);
        setFromHost ("stereoLink", 1.0f);
    }
}
