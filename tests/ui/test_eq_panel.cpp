// The EQ panel against a real processor: binding of the two channels and stereo link, the
// right-click bypasses, value texts and typed values, versions and knob travel, range and
// shelf switches, digital mode, layout, help targets and snapshots.
#include "UiHarness.h"

#include "ui/controls/HelpTexts.h"
#include "ui/panels/EQPanel.h"
#include "ui/panels/EQPanelTables.h"

#include <cmath>

using rindle::EQPanel;
using rindle::KnobComponent;
using juce::ModifierKeys;

namespace
{
// Channel-A parameter of each knob, in the panel's row order.
const char* const knobIds[EQPanel::numKnobs] { "hpfStep", "lfStep", "lfGain", "lmfFreq", "lmfQ", "lmfGain",
                                               "hmfFreq", "hmfQ", "hmfGain", "hfStep", "hfGain", "lpfStep" };

// Fixture shared by the tests below. Each test builds its panel with makePanel(), acts on it with
// mouse helpers or with setFromHost(), and reads the outcome from two places: the processor's
// parameter values and the log behind gestures(). That log keeps running through a test, so a test
// that counts events clears it just before the action it measures.
class EqPanelTest : public rindle::uitest::UiTest
{
protected:
    void TearDown() override
    {
        // The panel was built on processor() and is shown in the harness, so it goes before the
        // base class takes down its own state.
        panel.reset();
        UiTest::TearDown();
    }

    // Builds a new panel and shows it in a host area at least 200 high, so a strip of height 104
    // sits in a 200-high area. The returned reference dies with the next makePanel() or
    // panel.reset(). On a second call the new panel is constructed before the assignment deletes
    // the old one, which is why tests that build several panels reset first.
    EQPanel& makePanel (int width = 1100, int height = 410)
    {
        panel = std::make_unique<EQPanel> (processor());
        show (*panel, { 0, 0, width, height }, width, juce::jmax (height, 200));
        return *panel;
    }

    // The lookup result is dereferenced unchecked, and getParameter() returns null for an unknown
    // id, so ids passed here must exist.
    juce::RangedAudioParameter& param (const juce::String& id) { return *processor().apvts.getParameter (id); }
    // The raw value is in real units (Hz, dB), not the 0..1 range that hosts use.
    float value (const juce::String& id) { return processor().apvts.getRawParameterValue (id)->load(); }
    /** A change from elsewhere (host automation, a preset): no gesture. */
    void setFromHost (const juce::String& id, float realValue)
    {
        auto& p = param (id);
        // setValueNotifyingHost() expects the normalised value, hence the conversion. No begin or
        // end is sent around it, so the begin counts in the gesture log stay as they were.
        p.setValueNotifyingHost (p.convertTo0to1 (realValue));
    }
    // Needs a panel from makePanel(). The link must go off first, because the channel buttons are
    // disabled while linked and the click would do nothing. The ASSERT leaves just this helper,
    // not the calling test.
    void unlinkAndSelectB()
    {
        setFromHost ("stereoLink", 0.0f);
        click (panel->channelBButton, panel->channelBButton.getLocalBounds().getCentre().toFloat());
        ASSERT_EQ (panel->activeEqChannel, 1);
    }
    /** Drags a knob from its centre: up, or down for knobs that start at their top. */
    void dragKnob (KnobComponent& knob, bool up = true, float distance = 40.0f)
    {
        const auto c = knob.getLocalBounds().getCentre().toFloat();
        // Screen y grows downwards, so an upward drag has a negative offset.
        drag (knob, c, c.translated (0.0f, up ? -distance : distance));
    }
    // Asks the engine for a single point of its curve: one frequency in, one dB value out, for
    // channel 0 (A) or 1 (B).
    float responseDb (int channel, float hz)
    {
        float db = 0.0f;
        processor().eqEngine.computeFreqResponse (&db, &hz, 1, channel);
        return db;
    }

    // Null until makePanel() runs and after each reset; the helpers that use it don't check.
    std::unique_ptr<EQPanel> panel;
};
}

//==================================================================================================
TEST_F (EqPanelTest, LinkedChannelButtonsAreDisabledAndChangeNothing)
{
    auto& p = makePanel();
    EXPECT_FALSE (p.channelAButton.isEnabled());
    EXPECT_FALSE (p.channelBButton.isEnabled());
    EXPECT_FALSE (p.channelAButton.getToggleState() || p.channelBButton.getToggleState());
    EXPECT_EQ (p.channelBButton.getButtonText(), "S"); // M/S is the default
    // Two ways to ask for channel B while linked, the mouse and the direct call. Neither may move
    // the selection away from channel 0.
    click (p.channelBButton, { 10, 10 });
    p.setActiveEqChannel (1);
    EXPECT_EQ (p.activeEqChannel, 0);

    gestures().clear();
    // While linked, the edit goes to the channel-A parameter, and the panel itself writes nothing
    // to the B twin.
    dragKnob (p.lfGainKnob);
    EXPECT_EQ (gestures().begins ("lfGain"), 1);
    EXPECT_EQ (gestures().changes ("lfGainB"), 0);
}

TEST_F (EqPanelTest, ChannelBDrivesEveryBTwin)
{
    auto& p = makePanel();
    setFromHost ("eqVersion", 1.0f); // shows the shelf/bell switches
    // Starts at -1 so that a missing callback can be told apart from a call with channel 0 or 1.
    int told = -1;
    p.onActiveChannelChanged = [&] (int ch) { told = ch; };
    unlinkAndSelectB();
    EXPECT_EQ (told, 1);
    EXPECT_TRUE (p.channelBButton.getToggleState());
    EXPECT_FALSE (p.channelAButton.getToggleState());

    // knobAt (row) and knobIds[row] have to run in the same order; if one is reordered alone, the
    // drag lands on a different parameter from the one checked.
    for (int row = 0; row < EQPanel::numKnobs; ++row)
    {
        const juce::String id = knobIds[row];
        gestures().clear();
        // lpfStep starts at the top of its travel, where an upward drag would change nothing, so
        // this one knob is dragged down.
        dragKnob (p.knobAt (row), id != "lpfStep");
        EXPECT_EQ (gestures().begins (id + "B"), 1) << id;
        EXPECT_GT (gestures().changes (id + "B"), 0) << id;
        // The channel-A parameter must stay silent: the knob has moved over to the B twin rather
        // than driving both.
        EXPECT_EQ (gestures().changes (id), 0) << id;
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    }

    const std::pair<juce::Button*, const char*> switches[] {
        { &p.eqInButton, "eqOn" }, { &p.lfShelfBellButton, "lfShelfBell" }, { &p.hfShelfBellButton, "hfShelfBell" }
    };
    for (const auto& [button, id] : switches)
    {
        // The starting state of each switch is read first, so the check holds whichever way the
        // click flips it.
        const float before = value (juce::String (id) + "B");
        click (*button, button->getLocalBounds().getCentre().toFloat());
        EXPECT_NE (value (juce::String (id) + "B"), before) << id;
        EXPECT_EQ (gestures().changes (id), 0) << id;
    }

    // The B twin's own default comes back on a double-click.
    setFromHost ("lfGainB", 6.0f);
    // The double-click is at the knob's centre, which resets the value: from 6 dB back to 0. On
    // the value text it would open the editor instead, as TypedValues does.
    doubleClick (p.lfGainKnob, p.lfGainKnob.getLocalBounds().getCentre().toFloat());
    EXPECT_NEAR (value ("lfGainB"), 0.0f, 1e-6);
}

TEST_F (EqPanelTest, LinkAndUnlinkReturnToTheEditedChannel)
{
    auto& p = makePanel();
    unlinkAndSelectB();
    // Counting begins after channel B was selected, so that earlier selection isn't included.
    int calls = 0;
    p.onActiveChannelChanged = [&] (int) { ++calls; };

    // Turning the link on forces the selection to channel A, but the panel remembers that B was
    // being edited. The second click, which unlinks, therefore lands on channel 1 without a click
    // on the B button.
    click (p.stereoLinkButton, p.stereoLinkButton.getLocalBounds().getCentre().toFloat());
    EXPECT_GT (value ("stereoLink"), 0.5f);
    EXPECT_EQ (p.activeEqChannel, 0);
    // At least one call is required; the exact number is left open.
    EXPECT_GE (calls, 1);
    click (p.stereoLinkButton, p.stereoLinkButton.getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (p.activeEqChannel, 1);

    gestures().clear();
    dragKnob (p.hmfGainKnob);
    EXPECT_EQ (gestures().begins ("hmfGainB"), 1);
    EXPECT_EQ (gestures().changes ("hmfGain"), 0);
}

// Rebinding a held knob would leave lfGainB with a begin and no end, and send the rest of the drag
// to lfGain. The panel therefore puts off the channel change until the mouse button is up.
TEST_F (EqPanelTest, LinkChangeWhileAKnobIsHeldWaitsForTheRelease)
{
    auto& p = makePanel();
    unlinkAndSelectB();
    gestures().clear();

    auto& knob = p.lfGainKnob;
    const auto c = knob.getLocalBounds().getCentre().toFloat();
    // The gesture on lfGainB is opened by this press and first move, before the link changes.
    press (knob, c);
    moveTo (knob, c.translated (0, -20));
    setFromHost ("stereoLink", 1.0f); // automation arrives during the drag
    // Gives an update that came too early time to show itself before the channel is checked.
    pump (50);
    EXPECT_EQ (p.activeEqChannel, 1);
    moveTo (knob, c.translated (0, -40));
    release (knob, c.translated (0, -40));
    pump (50);
    EXPECT_EQ (p.activeEqChannel, 0);

    // One begin and one end on the B twin mean that the whole drag, before and after the link
    // change, was a single gesture on one parameter.
    EXPECT_EQ (gestures().begins ("lfGainB"), 1);
    EXPECT_EQ (gestures().ends ("lfGainB"), 1);
    EXPECT_EQ (gestures().changes ("lfGain"), 0);

    gestures().clear();
    // The next drag uses the new binding, so it begins on the channel-A parameter.
    dragKnob (knob);
    EXPECT_EQ (gestures().begins ("lfGain"), 1);
}

TEST_F (EqPanelTest, MsLabelsMonoAndAnUnlinkedStart)
{
    // Set before the panel exists, so the checks that follow cover what the constructor reads, not
    // a later update.
    setFromHost ("stereoLink", 0.0f);
    auto& p = makePanel(); // opens unlinked: channel A, selected
    EXPECT_EQ (p.activeEqChannel, 0);
    EXPECT_TRUE (p.channelAButton.getToggleState());
    EXPECT_TRUE (p.channelBButton.isEnabled());

    unlinkAndSelectB();
    // Mode 0 labels the channels L and R, mode 1 labels them M and S. Only the texts change:
    // channel B stays selected.
    setFromHost ("msStereoMode", 0.0f);
    EXPECT_EQ (p.channelAButton.getButtonText(), "L");
    EXPECT_EQ (p.channelBButton.getButtonText(), "R");
    EXPECT_EQ (p.activeEqChannel, 1);
    setFromHost ("msStereoMode", 1.0f);
    EXPECT_EQ (p.channelAButton.getButtonText(), "M");
    EXPECT_EQ (p.channelBButton.getButtonText(), "S");

    // Mono disables the link button and both channel buttons. stereoLink is still 0 here, so
    // leaving mono makes the channel buttons usable again.
    p.setMonoMode (true);
    EXPECT_FALSE (p.stereoLinkButton.isEnabled());
    EXPECT_FALSE (p.channelAButton.isEnabled());
    EXPECT_FALSE (p.channelBButton.isEnabled());
    p.setMonoMode (false);
    EXPECT_TRUE (p.channelBButton.isEnabled());
}

//==================================================================================================
TEST_F (EqPanelTest, RightAndCtrlClickBypassTheEditedChannel)
{
    // One bypassable knob, with the processor flag it toggles and the numbers needed to measure
    // its effect on the response.
    struct Row
    {
        int knobRow;
        const char* id;
        // Chooses the flag array: cutMute for the two filters, bandGainBypass for the four gains.
        // The next field is the index in that array, so it restarts at 0 for the filters.
        bool filter;
        int index;
        float setting; // a value whose effect the bypass removes
        // The value at which the band does nothing: 0 dB for a gain, and the "Off" end of the
        // travel for a filter, which is 0 for the high-pass and 24000 for the low-pass.
        float neutral;
        // Where the response is read. It has to lie where the setting acts, for example at 40 Hz
        // for a high-pass set to 350 Hz.
        float probeHz;
    };
    // Six rows, two kinds of click, two edit modes and two channels make 48 passes, and each pass
    // must leave its bypass cleared for the next.
    const Row rows[] {
        { 2, "lfGain", false, 0, 12.0f, 0.0f, 60.0f },         { 5, "lmfGain", false, 1, 12.0f, 0.0f, 1000.0f },
        { 8, "hmfGain", false, 2, 12.0f, 0.0f, 3000.0f },      { 10, "hfGain", false, 3, 12.0f, 0.0f, 15000.0f },
        { 0, "hpfStep", true, 0, 350.0f, 0.0f, 40.0f },        { 11, "lpfStep", true, 1, 3000.0f, 24000.0f, 15000.0f },
    };
    const ModifierKeys presses[] { ModifierKeys::rightButtonModifier,
                                   ModifierKeys (ModifierKeys::ctrlModifier | ModifierKeys::leftButtonModifier) };

    auto& p = makePanel();
    // While linked, setActiveEqChannel (1) is ignored, so the channel loop needs the link off.
    setFromHost ("stereoLink", 0.0f);
    int bypassCalls = 0;
    p.onGainBypassChanged = [&] { ++bypassCalls; };

    for (int channel = 0; channel < 2; ++channel)
    {
        p.setActiveEqChannel (channel);
        ASSERT_EQ (p.activeEqChannel, channel);
        const juce::String suffix = channel == 1 ? "B" : "";
        for (const auto& row : rows)
            for (const auto mods : presses)
                for (const bool editable : { false, true })
                {
                    SCOPED_TRACE (juce::String (row.id) + suffix + (mods.isCtrlDown() ? " ctrl" : " right")
                                  + (editable ? " editable" : ""));
                    // Decides how a bypassed knob behaves: with true it stays usable and is only
                    // marked as disabled, with false it is really disabled.
                    processor().editWhileBypassed = editable;
                    auto& flag = row.filter ? processor().cutMute[row.index][channel]
                                            : processor().bandGainBypass[row.index][channel];
                    // 1 - channel maps 0 to 1 and 1 to 0, giving the same flag on the opposite
                    // channel, which the click must not touch.
                    auto& other = row.filter ? processor().cutMute[row.index][1 - channel]
                                             : processor().bandGainBypass[row.index][1 - channel];
                    // The band's effect alone: its setting against its neutral value, on both channels.
                    for (const auto& id : { row.id + juce::String(), row.id + juce::String ("B") })
                        setFromHost (id, row.neutral);
                    // Measured again in every pass because earlier rows keep their settings: after
                    // the lfGain passes that band still stands at 12 dB and shifts the whole
                    // reference.
                    const float neutral = responseDb (channel, row.probeHz);
                    for (const auto& id : { row.id + juce::String(), row.id + juce::String ("B") })
                        setFromHost (id, row.setting);
                    const float active = responseDb (channel, row.probeHz);
                    // If the setting hardly changed the response, the later comparison with the
                    // neutral value would pass even with a bypass that did nothing. Hence at least
                    // 3 dB of difference before going on.
                    ASSERT_GT (std::abs (active - neutral), 3.0f);
                    processor().apvts.copyState(); // brings the tree (and its undo history) up to date

                    auto& knob = p.knobAt (row.knobRow);
                    gestures().clear();
                    const int calls = bypassCalls;
                    // Counted after the flush above. The count after the click is also taken
                    // behind a copyState(), so a parameter change caused by the bypass would
                    // already have become an undo action and would show.
                    const int undoable = processor().undoManager.getNumActionsInCurrentTransaction();
                    click (knob, knob.getLocalBounds().getCentre().toFloat(), mods);
                    pump (20);

                    EXPECT_TRUE (flag.load());
                    EXPECT_FALSE (other.load());
                    EXPECT_EQ (bypassCalls, calls + 1);
                    // The bypass isn't a parameter edit: no begin, change or end may reach the
                    // host.
                    EXPECT_TRUE (gestures().all().empty());
                    processor().apvts.copyState();
                    EXPECT_EQ (processor().undoManager.getNumActionsInCurrentTransaction(), undoable);
                    // The re-sent parameter reached the EQ of this channel only.
                    EXPECT_NEAR (responseDb (channel, row.probeHz), neutral, 0.05f);
                    // Both channels were given the same setting, so the active value measured on
                    // this channel also serves as the expected value for the opposite one.
                    EXPECT_NEAR (responseDb (1 - channel, row.probeHz), active, 0.5f);
                    EXPECT_EQ (knob.isEnabled(), editable);
                    // The mark is set only for a knob that still accepts edits. With editing off
                    // the component itself is disabled and the mark stays false.
                    EXPECT_EQ ((bool) knob.getProperties()["visuallyDisabled"], editable);

                    // With editing off the knob is disabled at this point, yet the same click must
                    // still reach it; otherwise a bypass could not be undone from the knob.
                    click (knob, knob.getLocalBounds().getCentre().toFloat(), mods);
                    EXPECT_FALSE (flag.load());
                    EXPECT_TRUE (knob.isEnabled());
                    EXPECT_FALSE ((bool) knob.getProperties()["visuallyDisabled"]);
                    EXPECT_NEAR (responseDb (channel, row.probeHz), active, 0.5f);
                }
    }
}

//==================================================================================================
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
    // The formats differ by knob. lfStep drops the fraction (99.9 reads 99 Hz) while lmfFreq
    // rounds (1234.6 reads 1235 Hz). A tiny negative gain reads 0.00 dB without a minus sign, and
    // positive gains carry a plus. The low-pass says "Off" at 24000 but still gives a number at
    // 22000. A Q knob has no text while digitalQ is off.
    const Case cases[] {
        { 0, "hpfStep", 0.0f, "Off" },        { 0, "hpfStep", 105.0f, "105 Hz" },    { 0, "hpfStep", 5.0f, "5 Hz" },
        { 11, "lpfStep", 24000.0f, "Off" },   { 11, "lpfStep", 12000.0f, "12000 Hz" },
        { 11, "lpfStep", 22000.0f, "22000 Hz" }, { 1, "lfStep", 99.9f, "99 Hz" },  { 3, "lmfFreq", 1234.6f, "1235 Hz" },
        { 9, "hfStep", 16000.0f, "16000 Hz" }, { 2, "lfGain", -0.004f, "0.00 dB" }, { 5, "lmfGain", 1.5f, "+1.50 dB" },
        { 10, "hfGain", -1.5f, "-1.50 dB" },  { 4, "lmfQ", 0.71f, "" },
    };
    for (const auto& c : cases)
    {
        setFromHost (c.id, c.value);
        auto& knob = p.knobAt (c.row);
        // The text is made from the knob's own value, so each case covers the path from parameter
        // to knob to text.
        EXPECT_EQ (knob.getTextFromValue (knob.getValue()), juce::String (c.text)) << c.id << " " << c.value;
    }

    // One switch turns on the readout of both Q knobs. hmfQ was not set in this test, so its 0.71
    // is the default.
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
    // Text goes through three steps: reading the number and a k suffix, trying the thousandfold if
    // the number lies below the travel, then limiting to the travel. So "5" on the low-pass
    // becomes 5000. Input that isn't finite, such as "nan" or "1e999", is dropped and leaves the
    // parameter alone.
    const Case cases[] {
        { 9, "hfStep", 8000, "2k", 2000 },      { 9, "hfStep", 8000, "2 kHz", 2000 },
        { 9, "hfStep", 8000, "3.5", 3500 },     // below the travel, its thousandfold inside it
        { 11, "lpfStep", 24000, "5", 5000 },
        { 3, "lmfFreq", 1000, "12", 200 },      // 12 Hz, limited to the knob's travel
        { 9, "hfStep", 8000, "abc", 1500 },     // no number reads as 0, limited to the travel
        { 9, "hfStep", 8000, "nan", NAN },      { 3, "lmfFreq", 1000, "1e999", NAN },
        { 2, "lfGain", 1, "nan", NAN },         { 2, "lfGain", 1, "4.5", 4.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + c.text);
        setFromHost (c.id, c.start);
        auto& knob = p.knobAt (c.row);
        // Read back after the host set it, because the rejected cases compare for exact equality
        // with the stored value.
        const float before = value (c.id);

        const auto readout = knob.valueTextRectLocal();
        // The double-click has to hit the value text to open the editor, so an empty rectangle
        // ends the test here.
        ASSERT_FALSE (readout.isEmpty());
        doubleClick (knob, readout.getCentre());
        ASSERT_NE (knob.getValueEditor(), nullptr);
        gestures().clear();
        // Selecting the old text makes the typed characters replace it instead of being added to
        // it.
        knob.getValueEditor()->selectAll();
        typeText (c.text);
        key (juce::KeyPress (juce::KeyPress::returnKey));
        pump (20);

        // NAN never compares equal, even to itself, so the marker has to be tested with isnan().
        if (std::isnan (c.expected))
        {
            EXPECT_EQ (value (c.id), before);
            EXPECT_EQ (gestures().changes (c.id), 0);
        }
        else
        {
            // The tolerance accepts a frequency rounded to a whole hertz.
            EXPECT_NEAR (value (c.id), c.expected, 0.51f);
            EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        }
        advance (1000); // the next double-click is a new one
    }
}

//==================================================================================================
TEST_F (EqPanelTest, VersionButtonsColoursAndSwitchVisibility)
{
    auto& p = makePanel();
    // Returns the index of the lit button if exactly one is lit, otherwise -1. Comparing it with a
    // version therefore also catches two lit buttons or none.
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
    const KnobComponent* bandKnobs[4][2] { { &p.lfFreqKnob, &p.lfGainKnob }, { &p.lmfFreqKnob, &p.lmfGainKnob },
                                           { &p.hmfFreqKnob, &p.hmfGainKnob }, { &p.hfFreqKnob, &p.hfGainKnob } };
    // Ending on 0 makes every step a real change, since the version is 0 before the loop.
    for (int v : { 1, 2, 3, 0 })
    {
        if (v == 2)
        {
            // copyState() returns a separate tree, so the edit reaches the parameters only through
            // replaceState(). A child taken by value still refers to the same node, so setting its
            // property changes the tree that is passed on.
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
        // The expected colours come from the panel's own table, so this ties each knob to its band
        // and version without fixing the colours themselves.
        for (int b = 0; b < 4; ++b)
            for (auto* knob : bandKnobs[b])
                EXPECT_EQ (knob->colourIndex, rindle::eqpanel::bandKnobColour ((rindle::eqpanel::Band) b, v));
        EXPECT_EQ (p.lmfQKnob.colourIndex, 3);
        EXPECT_EQ (p.hpfKnob.colourIndex, 3);
        // The low and high switch pairs take turns: version 0 shows the two range switches,
        // versions 1 to 3 show shelf/bell instead.
        EXPECT_EQ (p.lfShelfBellButton.isVisible(), v != 0);
        EXPECT_EQ (p.hfShelfBellButton.isVisible(), v != 0);
        EXPECT_EQ (p.lmfDiv3Button.isVisible(), v == 0);
        EXPECT_EQ (p.hmfX3Button.isVisible(), v == 0);
    }
}

TEST_F (EqPanelTest, KnobTravelFollowsTheVersion)
{
    auto& p = makePanel();

    // A gain beyond the travel is shown at its end and kept until the knob moves.
    setFromHost ("lfGain", 20.0f);
    // Version 1 ends the gain travel at 15, so the knob and its text show +15 while the parameter
    // keeps 20. Version 0 reaches 20 again, and the knob returns there because the parameter was
    // never overwritten.
    setFromHost ("eqVersion", 1.0f);
    EXPECT_EQ (p.lfGainKnob.getMaximum(), 15.0);
    EXPECT_EQ (p.lfGainKnob.getValue(), 15.0);
    EXPECT_EQ (p.lfGainKnob.getTextFromValue (p.lfGainKnob.getValue()), "+15.00 dB");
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
    // The middle of the travel is the geometric mean: the square root of 600 * 18000 is about
    // 3286. A linear scale would give 9300.
    EXPECT_NEAR (p.hmfFreqKnob.proportionOfLengthToValue (0.5), 3286.0, 0.5);
    EXPECT_EQ (p.hmfFreqKnob.getMaximum(), 18000.0);
    setFromHost ("hmfX3", 0.0f);
    EXPECT_EQ (p.hmfFreqKnob.getMaximum(), 7000.0);
    EXPECT_EQ (p.hmfFreqKnob.proportionOfLengthToValue (1.0), 7000.0);

    // Later versions use the base tables whatever the range switches hold.
    setFromHost ("hmfX3", 1.0f);
    setFromHost ("lmfDiv3", 1.0f);
    setFromHost ("eqVersion", 2.0f);
    // With x3 in effect the maximum would be 18000, and with ÷3 the minimum would be below 200.
    EXPECT_EQ (p.hmfFreqKnob.getMaximum(), 7000.0);
    EXPECT_EQ (p.lmfFreqKnob.getMinimum(), 200.0);
}

TEST_F (EqPanelTest, RangeSwitchPullsFrequenciesInOnlyOnTheUsersClick)
{
    auto& p = makePanel();
    // ÷3 has to be on first: 100 Hz lies below the base minimum of 200, and the knob could not
    // show it otherwise.
    setFromHost ("lmfDiv3", 1.0f);
    setFromHost ("lmfFreq", 100.0f);
    setFromHost ("lmfFreqB", 100.0f);
    EXPECT_TRUE (p.lmfDiv3Button.getToggleState());
    EXPECT_EQ (p.lmfFreqKnob.getValue(), 100.0);

    // A change from elsewhere only narrows the travel.
    gestures().clear();
    // The host turns the range off. The knob can only show 200, but both parameters keep 100 and
    // no gesture begins, so automation of the switch doesn't rewrite the frequencies.
    setFromHost ("lmfDiv3", 0.0f);
    EXPECT_FALSE (p.lmfDiv3Button.getToggleState());
    EXPECT_NEAR (value ("lmfFreq"), 100.0f, 0.01f);
    EXPECT_NEAR (value ("lmfFreqB"), 100.0f, 0.01f);
    EXPECT_EQ (p.lmfFreqKnob.getValue(), 200.0);
    EXPECT_EQ (gestures().total (rindle::uitest::GestureRecorder::Kind::begin), 0);
    setFromHost ("lmfDiv3", 1.0f);

    // The user's click turning ÷3 off moves both channels, each in its own gesture.
    gestures().clear();
    // Three gestures come from one click: the switch itself, then lmfFreq and lmfFreqB, each
    // raised from 100 to the base minimum of 200.
    click (p.lmfDiv3Button, p.lmfDiv3Button.getLocalBounds().getCentre().toFloat());
    EXPECT_LT (value ("lmfDiv3"), 0.5f);
    EXPECT_NEAR (value ("lmfFreq"), 200.0f, 0.01f);
    EXPECT_NEAR (value ("lmfFreqB"), 200.0f, 0.01f);
    EXPECT_EQ (gestures().begins ("lmfDiv3"), 1);
    EXPECT_EQ (gestures().begins ("lmfFreq"), 1);
    EXPECT_EQ (gestures().begins ("lmfFreqB"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // Turning it on again moves nothing.
    gestures().clear();
    // The wider range contains the base range, so 200 is still valid and neither frequency needs a
    // write.
    click (p.lmfDiv3Button, p.lmfDiv3Button.getLocalBounds().getCentre().toFloat());
    EXPECT_GT (value ("lmfDiv3"), 0.5f);
    EXPECT_NEAR (value ("lmfFreq"), 200.0f, 0.01f);
    EXPECT_EQ (gestures().changes ("lmfFreq") + gestures().changes ("lmfFreqB"), 0);

    // HMF x3 the same way, from above.
    setFromHost ("hmfX3", 1.0f);
    setFromHost ("hmfFreq", 15000.0f);
    // Turning x3 off lowers the maximum from 18000 to 7000, so the 15000 on channel A is pulled
    // down to 7000.
    click (p.hmfX3Button, p.hmfX3Button.getLocalBounds().getCentre().toFloat());
    EXPECT_NEAR (value ("hmfFreq"), 7000.0f, 0.01f);
    EXPECT_NEAR (value ("hmfFreqB"), 3000.0f, 0.01f); // inside the base range: untouched
}

//==================================================================================================
TEST_F (EqPanelTest, DigitalAndAnalogModeButtons)
{
    auto& p = makePanel();
    EXPECT_TRUE (p.analogModeButton.getToggleState());
    EXPECT_FALSE (p.digitalModeButton.getToggleState());
    EXPECT_FALSE (p.isQTextShown());

    gestures().clear();
    click (p.digitalModeButton, { 20, 10 });
    // Collects the begins in the order they arrived; comparing whole vectors checks order and
    // number together.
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

    // Analog mode clears all three digital switches, and with digitalQ off the Q text disappears
    // again.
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
    // The division sign is written as its two UTF-8 bytes and needs fromUTF8(), because
    // juce::String expects plain ASCII from an ordinary char pointer.
    const auto div = juce::String::fromUTF8 ("\xc3\xb7");
    // Two properties select the look of a button, one for the panel and one for the strip. A
    // property that isn't set reads as false, so exactly one of the two should be true at a time.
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

    // The strip adds the band to each switch text and changes the look from one property to the
    // other. The old property has to be cleared too, or both would apply.
    p.setCompactControlsOnly (true);
    EXPECT_EQ (p.lfShelfBellButton.getButtonText(), "LF Shelf");
    EXPECT_EQ (p.hfShelfBellButton.getButtonText(), "HF Bell");
    EXPECT_TRUE (grey (p.hfShelfBellButton) && ! face (p.hfShelfBellButton));
    // Back to version 0, where the range switches are in use. Both are still on from above, so the
    // texts read ÷3 and x3.
    setFromHost ("eqVersion", 0.0f);
    EXPECT_EQ (p.lmfDiv3Button.getButtonText(), "LMF Freq " + div + "3");
    EXPECT_EQ (p.hmfX3Button.getButtonText(), "HMF Freq x3");
    setFromHost ("lmfDiv3", 0.0f);
    EXPECT_EQ (p.lmfDiv3Button.getButtonText(), "LMF Freq " + div + "1");
    // The strip leaves out the separate digital frequency button but keeps the button for digital
    // mode as a whole.
    EXPECT_FALSE (p.digitalFreqButton.isVisible());
    EXPECT_TRUE (p.digitalModeButton.isVisible());
}

//==================================================================================================
TEST_F (EqPanelTest, LayoutFollowsTheWidthAndTheLowerColumnsTheHeight)
{
    struct Size
    {
        int width, height;
        bool compact;
    };
    // Full sizes keep the 1100 x 410 proportions: 1.5 times gives 1650 x 615, and 0.75 times gives
    // 825 x 307.5, rounded to 308. The strips scale from 1100 x 104 in the same way.
    const Size sizes[] { { 1100, 410, false }, { 1650, 615, false }, { 825, 308, false },
                         { 1100, 104, true },  { 1650, 156, true },  { 550, 205, false } };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (juce::String (size.width) + "x" + juce::String (size.height));
        auto& p = makePanel (size.width, size.height);
        p.setCompactControlsOnly (size.compact);
        // The expected bounds come from the layout functions, so the loop checks that each
        // component gets its own rectangle. The fixed numbers after the loop check the layout
        // itself.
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

    // The Part's own numbers, through the panel.
    auto& p = makePanel (1100, 410);
    EXPECT_EQ (p.eqInButton.getBounds(), juce::Rectangle<int> (43, 202, 110, 38));
    EXPECT_EQ (p.channelBButton.getBounds(), juce::Rectangle<int> (1000, 236, 53, 28));
    const auto knobsBefore = p.lmfGainKnob.getBounds();
    const auto linkBefore = p.stereoLinkButton.getBounds();
    // 60 more pixels of height at the same width: the version and mode buttons move down by
    // exactly 60, while the gain knobs and the link button stay put.
    p.setSize (1100, 470);
    EXPECT_EQ (p.versionButtons[3].getY(), 364 + 60);
    EXPECT_EQ (p.analogModeButton.getY(), 236 + 60);
    EXPECT_EQ (p.lmfGainKnob.getBounds(), knobsBefore);
    EXPECT_EQ (p.stereoLinkButton.getBounds(), linkBefore);
    panel.reset();

    // At half the reference width the label fonts of the strip stand at 9.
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
        // The Graphics object lives in its own block so that drawing has finished before the
        // pixels are read.
        juce::Graphics g (image);
        p.paint (g);
    }
    // Samples every third pixel in both directions and stops at the first one that isn't fully
    // transparent.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
    // The strip gives this knob an empty rectangle, so it takes no space and no mouse input.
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
    // 45 pixels above the centre, so the y offset is negative. An alpha above 200 out of 255 means
    // the dot itself was drawn, not just a soft edge.
    EXPECT_GT (full.getPixelAt (juce::roundToInt (c.x), juce::roundToInt (c.y - 45.0f)).getAlpha(), 200);
}

//==================================================================================================
TEST_F (EqPanelTest, HelpTargets)
{
    auto& p = makePanel();
    // The map starts with a stale entry for one of the panel's buttons and an entry for a foreign
    // component. Registration must replace the first and leave the second alone.
    std::unordered_map<juce::Component*, juce::String> map;
    juce::TextButton stranger;
    map[&p.eqInButton] = "old";
    map[&stranger] = "kept";
    p.registerHelpTargets (map);

    const auto& texts = HelpTexts::get();
    // A key without a help text must not create an entry. That branch uses count(), because
    // map[&c] would insert an empty string by itself.
    auto expectKey = [&] (juce::Component& c, const char* key)
    {
        const auto it = texts.find (key);
        if (it == texts.end())
            EXPECT_EQ (map.count (&c), 0u) << key;
        else
            EXPECT_EQ (map[&c], it->second) << key;
    };
    for (int row = 0; row < EQPanel::numKnobs; ++row)
        expectKey (p.knobAt (row), knobIds[row]);
    expectKey (p.eqInButton, "eqOn");
    expectKey (p.stereoLinkButton, "stereoLink");
    // Several controls share a text: both channel buttons use one key, as do both shelf/bell
    // switches and all the version buttons, and the digital mode button uses that of digital
    // frequency.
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

TEST_F (EqPanelTest, HeldKnobsEndTheirGesturesWhenThePanelCloses)
{
    // Both channels are tried because the held knob is bound to a different parameter in each, and
    // the end must go to the one that began.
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
        EXPECT_EQ (gestures().begins (id), 1);
        EXPECT_EQ (gestures().ends (id), 0);

        // Destroys the knob in the middle of its drag. The references p and knob are dangling from
        // here on, so the lines below use the id copied earlier. The missing end has to be sent
        // while the panel is being destroyed, or the host would see the parameter as held for
        // good.
        panel.reset(); // the editor closes while the mouse is held
        EXPECT_EQ (gestures().ends (id), 1);
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        // The knob no longer exists, so the button is released over the window. The next pass then
        // starts with the mouse up.
        release (window(), { 5, 5 });
        pump (20);
        // The processor keeps its state between passes, so the link is restored here.
        setFromHost ("stereoLink", 1.0f);
    }
}

//==================================================================================================
TEST_F (EqPanelTest, Snapshots)
{
    // Indexed by the eqVersion value, so the order must match versions 0 to 3.
    const char* versions[] { "pink", "brown", "orange", "black" };
    for (const int width : { 825, 1100, 1650, 2200 })
    {
        // Size relative to the reference width of 1100: 825 gives 75 and 2200 gives 200. It keeps
        // the file names of the different widths apart.
        const int percent = width * 100 / 1100;
        // Integer arithmetic drops the fraction: at width 825 the height is 307, not 307.5.
        auto& p = makePanel (width, 410 * width / 1100);
        setFromHost ("lfGain", 6.0f);
        setFromHost ("hmfGain", -4.5f);
        setFromHost ("hpfStep", 50.0f);
        setFromHost ("digitalQ", 1.0f);
        for (int v = 0; v < 4; ++v)
        {
            setFromHost ("eqVersion", (float) v);
            // Lets pending updates settle so that the picture shows the new version's colours and
            // switches.
            pump (20);
            snapshot (p, juce::String ("eq-panel-") + versions[v] + "-" + juce::String (percent));
        }
        // Reuses the same panel at strip height, 78 for width 825. The version loop ended at 3, so
        // the strip is pictured in that version.
        p.setSize (width, 104 * width / 1100);
        p.setCompactControlsOnly (true);
        pump (20);
        snapshot (p, "eq-panel-compact-" + juce::String (percent));
        panel.reset();
        setFromHost ("digitalQ", 0.0f);
    }
}
