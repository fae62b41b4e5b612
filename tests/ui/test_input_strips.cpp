// The trim row and the input-stage panel together on one processor: the clip drive remembered
// while "Unity > Clip" is on and given back only when the row's button switched it off, and
// snapshots of both strips at every scale.
#include "InputStripsFixture.h"

using rindle::uitest::InputStripsTest;

namespace
{
enum class Between
{
    nothing,
    stateLoad,
    factoryReset
};
}

TEST_F (InputStripsTest, UnityToClipWidensTheClipGainAndGivesTheDriveBackOnlyToTheButton)
{
    struct Case
    {
        const char* name;
        float driveBefore;
        Between between;
        bool offByButton;
        float driveAfter; // the drive once unity-to-clip is off again
    };
    // With the input trim at -6 the processor sets the clip drive to +6 while it is on.
    const Case cases[] {
        { "button off", 5.0f, Between::nothing, true, 5.0f },
        { "negative drive comes back clamped", -4.0f, Between::nothing, true, 0.0f },
        { "state load between", 5.0f, Between::stateLoad, true, 6.0f },
        { "factory reset switches it off", 5.0f, Between::factoryReset, false, 0.0f },
        { "automation off", 5.0f, Between::nothing, false, 6.0f },
    };
    for (const auto& c : cases)
    {
        makeStrips();
        setFromHost ("unityToClip", 0.0f);
        setFromHost ("inputTrim", -6.0f);
        setFromHost ("clipperDrive", c.driveBefore);
        pump (20);
        EXPECT_EQ (panel->clipGainKnob.getMinimum(), 0.0) << c.name;

        advance (1000);
        clickCentre (row->unityToClipButton);
        EXPECT_GT (value ("unityToClip"), 0.5f) << c.name;
        EXPECT_NEAR (value ("clipperDrive"), 6.0f, 1e-3) << c.name;
        EXPECT_EQ (panel->clipGainKnob.getMinimum(), -36.0) << c.name;
        EXPECT_EQ (panel->clipGainKnob.getMaximum(), 36.0) << c.name;
        EXPECT_NEAR (panel->clipGainKnob.getValue(), 6.0, 1e-3) << c.name;
        EXPECT_FALSE (processor().unityToClipUserToggled.load()) << c.name;

        gestures().clear();
        if (c.between == Between::stateLoad)
            processor().stateGeneration.fetch_add (1); // what every state, preset and slot load does
        else if (c.between == Between::factoryReset)
            processor().applyFactoryPreset ({});
        pump (20);

        advance (1000);
        if (c.offByButton)
            clickCentre (row->unityToClipButton);
        else if (c.between != Between::factoryReset)
            setFromHost ("unityToClip", 0.0f);
        pump (50);

        EXPECT_LT (value ("unityToClip"), 0.5f) << c.name;
        EXPECT_NEAR (value ("clipperDrive"), c.driveAfter, 1e-3) << c.name;
        EXPECT_EQ (panel->clipGainKnob.getMinimum(), 0.0) << c.name;
        EXPECT_FALSE (processor().unityToClipUserToggled.load()) << c.name;
        EXPECT_FALSE (panel->hasRememberedDrive()) << c.name;
        const bool restored = c.between == Between::nothing && c.offByButton;
        EXPECT_EQ (gesturesWithChanges ("clipperDrive"), restored ? 1 : 0) << c.name;
        // The processor's and the host's own changes carry no gesture; the panel's restore does.
        EXPECT_EQ (gestures().begins ("clipperDrive"), gestures().ends ("clipperDrive")) << c.name;

        panel.reset();
        row.reset();
    }
}

TEST_F (InputStripsTest, AnEditorOpenedWhileUnityToClipIsOnRemembersTheDriveItFinds)
{
    setFromHost ("inputTrim", -10.0f);
    setFromHost ("unityToClip", 1.0f);
    ASSERT_NEAR (value ("clipperDrive"), 10.0f, 1e-3);
    makeStrips();
    EXPECT_TRUE (panel->hasRememberedDrive());
    EXPECT_EQ (panel->clipGainKnob.getMinimum(), -36.0);
    EXPECT_TRUE (row->unityToClipButton.getToggleState());

    // The panel is gone before its posted call runs: nothing happens, nothing crashes.
    clickCentre (row->unityToClipButton);
    processor().unityToClipUserToggled.store (true);
    setFromHost ("unityToClip", 1.0f);
    panel.reset();
    pump (50);
    EXPECT_TRUE (processor().unityToClipUserToggled.load());
}

TEST_F (InputStripsTest, SnapshotsOfBothStripsAtEveryScale)
{
    for (const int W : { 825, 1100, 1650, 2200 })
    {
        setFromHost ("driveMic", 40.0f);
        setFromHost ("analogExpansion", 65.0f);
        setFromHost ("clipperDrive", 3.3f);
        setFromHost ("inputTrim", 2.5f);
        setFromHost ("outputTrim", -6.0f);
        setFromHost ("hpfStep", 105.0f);
        setFromHost ("refCal", 1.0f);
        processor().refCalInDb.store (6.24f);
        makeStrips (W, 208);
        processor().driveMute.store (true);
        panel->refreshNlMuteUI();

        auto& in = processor().inputMeter;
        auto& out = processor().outputMeter;
        in.rmsDb[0].store (-12.0f), in.rmsDb[1].store (-15.0f), in.peakDb[0].store (-6.0f), in.peakDb[1].store (-8.0f);
        out.rmsDb[0].store (-20.0f), out.rmsDb[1].store (-3.0f), out.peakDb[0].store (-14.0f),
            out.peakDb[1].store (-1.0f);
        for (int i = 0; i < 6; ++i)
            row->updateMeters();
        row->updateNumberLabels();
        processor().measureKind.store (1);
        processor().measureTarget.store (144000);
        processor().measureCount.store (57600);
        processor().measureState.store (1);
        panel->updateMeasurementButtons();
        pump (200); // the meters rebuild their images after the size settles

        const auto image = snapshot (window(), "input-strips-" + juce::String (W * 100 / 1100), 1.0f);
        EXPECT_EQ (image.getWidth(), W);
        processor().cancelMeasurement();
        processor().driveMute.store (false);
        panel.reset();
        row.reset();
    }
}
