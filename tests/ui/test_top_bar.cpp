// The top bar on a real processor: layout from the slot sums, the A/B switch and copy, the
// processing-mode switch, oversampling, stereo mode and channel copy, the meter switch, glyph
// sizes, and the preset list (scan, ids, selection by text, revert); snapshots at four scales.
#include "BarFixture.h"

#include "ui/TopBar.h"
#include "ui/controls/HelpTexts.h"
#include "ProcessorInternals.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using rindle::test::ProcessorInternals;

using rindle::TopBar;

namespace
{
const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
const auto ctrlLeft = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

class TopBarTest : public rindle::uitest::BarFixture
{
protected:
    std::unique_ptr<TopBar> bar;
    juce::StringArray warnings;

    void SetUp() override
    {
        BarFixture::SetUp();
        ProcessorInternals::onPresetWarning (processor()) = [this] (const juce::String& m) { warnings.add (m); };
        // The folder lives in the process's HOME: start every test from the user default alone.
        for (const auto& child : presetDir().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (child.getFileName() != "User Default.qrpd")
                child.deleteRecursively();
    }

    void TearDown() override
    {
        bar.reset();
        BarFixture::TearDown();
    }

    void makeBar (int width = 1100)
    {
        bar = std::make_unique<TopBar> (processor());
        show (*bar, { 0, 0, width, barHeight (width) }, width, 700);
    }

    juce::RangedAudioParameter& param (const char* id) { return *processor().apvts.getParameter (id); }
    float plain (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    juce::File presetDir() { return processor().getUserPresetDirectory(); }
    void writePreset (const juce::String& relative)
    {
        const auto file = presetDir().getChildFile (relative);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (ProcessorInternals::handleSavePresetChoice (processor(), file)) << relative;
    }

    juce::String boxItems() const
    {
        juce::StringArray parts;
        for (int i = 0; i < bar->presetBox.getNumItems(); ++i)
            parts.add (bar->presetBox.getItemText (i) + "=" + juce::String (bar->presetBox.getItemId (i)));
        return parts.joinIntoString (" ");
    }

    static juce::String describe (const std::vector<rindle::OptionsMenu::Item>& items)
    {
        juce::StringArray parts;
        for (const auto& item : items)
        {
            if (item.kind == rindle::OptionsMenu::Item::separator)
                parts.add ("--");
            else if (item.kind == rindle::OptionsMenu::Item::section)
                parts.add (item.label + "{" + describe (item.children) + "}");
            else
                parts.add (item.label + ":" + juce::String (item.radioGroup));
        }
        return parts.joinIntoString (",");
    }

    /** Runs the menu action of the preset item with this id, as the preset menu would. */
    static bool selectFromMenu (const std::vector<rindle::OptionsMenu::Item>& items, int id)
    {
        for (const auto& item : items)
        {
            if (item.kind == rindle::OptionsMenu::Item::action && item.radioGroup == id)
            {
                item.onSelect();
                return true;
            }
            if (selectFromMenu (item.children, id))
                return true;
        }
        return false;
    }

    /** The box around the bright glyph pixels inside a button of a snapshot. */
    static juce::Rectangle<int> glyphBox (const juce::Image& img, juce::Rectangle<int> area)
    {
        int left = area.getRight(), top = area.getBottom(), right = -1, bottom = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = img.getPixelAt (x, y); c.getRed() > 170 && c.getGreen() > 170 && c.getBlue() > 170)
                {
                    left = juce::jmin (left, x);
                    top = juce::jmin (top, y);
                    right = juce::jmax (right, x);
                    bottom = juce::jmax (bottom, y);
                }
        return right < 0 ? juce::Rectangle<int>()
                         : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
    }
};
} // namespace

TEST_F (TopBarTest, ControlsSitInTheirSlots)
{
    makeBar (1100);
    auto& b = *bar;
    // Slots at 1100 (start..end), each control narrowed by 2 on both sides.
    const std::pair<juce::Component*, juce::Range<int>> slots1100[] {
        { &b.bypassButton, { 8, 44 } },         { &b.polarityButton, { 44, 80 } },
        { &b.undoButton, { 88, 124 } },         { &b.redoButton, { 124, 160 } },
        { &b.presetBox, { 168, 368 } },         { &b.savePresetButton, { 376, 412 } },
        { &b.loadPresetButton, { 412, 448 } },  { &b.abToggle, { 456, 516 } },
        { &b.copyAbButton, { 516, 561 } },      { &b.meterModeToggle, { 579, 659 } },
        { &b.modeToggle, { 683, 843 } },        { &b.stereoModeToggle, { 861, 925 } },
        { &b.copyChannelButton, { 931, 979 } }, { &b.oversampleButton, { 997, 1032 } },
        { &b.helpButton, { 1032, 1062 } },      { &b.settingsButton, { 1062, 1092 } },
    };
    for (const auto& [c, slot] : slots1100)
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (slot.getStart() + 2, 6, slot.getLength() - 4, 28))
            << c->getName() << " " << slot.getStart();
    EXPECT_EQ (b.presetBox.getBounds(), juce::Rectangle<int> (170, 6, 196, 28));
    EXPECT_EQ (b.settingsButton.getBounds(), juce::Rectangle<int> (1064, 6, 26, 28));
    EXPECT_FLOAT_EQ (b.modeToggle.getFontHeight(), 14.0f);

    // At 1650 every design length is rounded by itself (halves to even): 2 -> 3, 45 -> 68, 35 -> 52.
    resizeWindow (1650, 700);
    b.setBounds (0, 0, 1650, 60);
    EXPECT_EQ (b.presetBox.getBounds(), juce::Rectangle<int> (255, 9, 294, 42));
    EXPECT_EQ (b.copyAbButton.getBounds(),
               juce::Rectangle<int> (12 + 54 + 54 + 12 + 54 + 54 + 12 + 300 + 12 + 54 + 54 + 12 + 90 + 3, 9, 62, 42));
    EXPECT_EQ (b.settingsButton.getBounds(), juce::Rectangle<int> (1596, 9, 39, 42));
    EXPECT_EQ (b.oversampleButton.getBounds(), juce::Rectangle<int> (1499, 9, 46, 42));
    EXPECT_EQ (b.modeToggle.getBounds(), juce::Rectangle<int> (1028, 9, 234, 42));
    EXPECT_FLOAT_EQ (b.modeToggle.getFontHeight(), 21.0f);
}

TEST_F (TopBarTest, AbSwitchSwitchesOnceAndTheCopyFollowsTheSlot)
{
    makeBar();
    EXPECT_EQ (bar->copyAbButton.getButtonText(), "A > B");

    gestures().clear();
    click (bar->abToggle, { 45, 14 });
    EXPECT_EQ (processor().currentAbSlot.load(), 1) << "the echo of presetAB must not switch back";
    EXPECT_EQ (bar->abToggle.getPosition(), 1);
    EXPECT_EQ (bar->copyAbButton.getButtonText(), "B > A");
    EXPECT_GT (plain ("presetAB"), 0.5f);
    // The bar's own write is one gesture (the switch itself notifies without one).
    EXPECT_EQ (gestures().begins ("presetAB"), 1);
    EXPECT_EQ (gestures().ends ("presetAB"), 1);

    // On B the copy goes from B to A: a change made on B reaches slot A's stored state.
    setPlain ("lfGain", 7.0f);
    click (bar->copyAbButton, { 20, 14 });
    click (bar->abToggle, { 45, 14 });
    EXPECT_EQ (processor().currentAbSlot.load(), 0);
    EXPECT_EQ (bar->copyAbButton.getButtonText(), "A > B");
    EXPECT_NEAR (plain ("lfGain"), 7.0f, 1e-3f);

    // A host change of presetAB switches too (on the next message).
    setPlain ("presetAB", 1.0f);
    pump (20);
    EXPECT_EQ (processor().currentAbSlot.load(), 1);
    EXPECT_EQ (bar->abToggle.getPosition(), 1);
}

TEST_F (TopBarTest, AbChangeBesideAHostRestoreOnAnotherThreadDoesNotDeadlock)
{
    // A restore holds the state's locks while it sets presetAB, which takes that parameter's
    // listener lock; a presetAB change on the message thread holds the listener lock while the
    // bar reacts. The bar must not take the state's locks there.
    makeBar();
    juce::MemoryBlock onA, onB;
    processor().getStateInformation (onA);
    processor().switchPreset (true);
    processor().getStateInformation (onB);
    processor().switchPreset (false);
    pump (20);

    // A restore that moves the active slot moves the switch with it.
    for (const auto* s : { &onB, &onA })
    {
        processor().setStateInformation (s->getData(), (int) s->getSize());
        pump (20);
        EXPECT_EQ (bar->abToggle.getPosition(), s == &onB ? 1 : 0);
        EXPECT_EQ (processor().currentAbSlot.load(), s == &onB ? 1 : 0);
    }

    std::atomic<bool> stop { false }, finished { false };
    std::thread restorer (
        [&]
        {
            for (int i = 0; ! stop.load(); ++i)
            {
                const auto& s = (i & 1) != 0 ? onB : onA;
                processor().setStateInformation (s.getData(), (int) s.getSize());
            }
        });
    // A deadlock leaves nothing to return to: end the process with a message instead.
    std::thread watchdog (
        [&]
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            while (! finished.load())
            {
                if (std::chrono::steady_clock::now() > until)
                {
                    std::fprintf (stderr, "deadlock: an A/B change beside a restore on another thread\n");
                    std::_Exit (1);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });

    for (int i = 0; i < 300; ++i)
    {
        setPlain ("presetAB", (i & 1) != 0 ? 0.0f : 1.0f);
        pump (1);
    }
    stop = true;
    restorer.join();
    finished = true;
    watchdog.join();

    // Settled: the bar shows the slot the processor holds.
    pump (40);
    EXPECT_EQ (bar->abToggle.getPosition(), processor().currentAbSlot.load());
}

TEST_F (TopBarTest, ModeSwitchLabelsAndStepping)
{
    makeBar();
    auto& mode = bar->modeToggle;

    struct Label
    {
        float hybrid;
        bool v10;
        const char* text;
        juce::uint32 colour;
    };
    for (const auto& c : { Label { 0, false, "Hybrid-", 0xffe85aa0 }, Label { 1, false, "Hybrid+", 0xffe85aa0 },
                           Label { 2, false, "Professional", 0xffda2c35 }, Label { 2, true, "Hybrid", 0xffe85aa0 },
                           Label { 0, true, "Hybrid", 0xffe85aa0 } })
    {
        setPlain ("hybridMode", c.hybrid);
        setPlain ("v10Mode", c.v10 ? 1.0f : 0.0f);
        EXPECT_EQ (mode.getLabel (1), c.text);
        EXPECT_EQ (mode.getPositionColour (1).getARGB(), c.colour) << c.text;
        EXPECT_EQ (mode.getLabel (0), "Standard");
    }

    setPlain ("v10Mode", 0.0f);
    setPlain ("hybridMode", 0.0f);
    setPlain ("mode", 0.0f);
    gestures().clear();
    const juce::Point<float> right { 120, 14 }, left { 20, 14 };
    struct Step
    {
        juce::Point<float> at;
        juce::ModifierKeys mods;
        int mode, hybrid;
    };
    // The first click on the right half keeps the model; then - -> + -> Professional -> -;
    // right and Ctrl clicks step back; the left half returns to Standard.
    for (const auto& s : { Step { right, {}, 1, 0 }, Step { right, {}, 1, 1 }, Step { right, {}, 1, 2 },
                           Step { right, {}, 1, 0 }, Step { right, rightButton, 1, 2 }, Step { right, ctrlLeft, 1, 1 },
                           Step { left, {}, 0, 1 }, Step { right, rightButton, 1, 1 } })
    {
        click (mode, s.at, s.mods);
        EXPECT_EQ (juce::roundToInt (plain ("mode")), s.mode);
        EXPECT_EQ (juce::roundToInt (plain ("hybridMode")), s.hybrid);
        EXPECT_EQ (mode.getPosition(), s.mode);
    }
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // The first-generation models lock the label; clicks never change the model.
    setPlain ("v10Mode", 1.0f);
    for (int i = 0; i < 3; ++i)
        click (mode, right);
    EXPECT_EQ (juce::roundToInt (plain ("hybridMode")), 1);
    EXPECT_EQ (mode.getLabel (1), "Hybrid");

    // A host change of mode moves the switch without animation.
    setPlain ("mode", 0.0f);
    EXPECT_EQ (mode.getPosition(), 0);
    EXPECT_EQ (mode.getDisplayPosition(), 0.0f);
}

TEST_F (TopBarTest, OversamplingCyclesBothWaysWithItsColours)
{
    makeBar();
    auto& os = bar->oversampleButton;
    struct Step
    {
        juce::ModifierKeys mods;
        int index;
        const char* text;
        juce::uint32 colour;
    };
    setPlain ("oversample", 2.0f);
    EXPECT_EQ (os.getButtonText(), "4x");
    gestures().clear();
    for (const auto& s : { Step { {}, 0, "1x", 0xff5565ce }, Step { {}, 1, "2x", 0xffe85aa0 },
                           Step { {}, 2, "4x", 0xffda2c35 }, Step { rightButton, 1, "2x", 0xffe85aa0 },
                           Step { ctrlLeft, 0, "1x", 0xff5565ce }, Step { rightButton, 2, "4x", 0xffda2c35 } })
    {
        click (os, { 15, 14 }, s.mods);
        EXPECT_EQ (juce::roundToInt (plain ("oversample")), s.index);
        EXPECT_EQ (os.getButtonText(), s.text);
        EXPECT_EQ (os.findColour (juce::TextButton::buttonColourId).getARGB(), s.colour) << s.text;
    }
    EXPECT_EQ (gestures().begins ("oversample"), 6);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    EXPECT_FALSE (os.getToggleState());
}

TEST_F (TopBarTest, StereoModeSwitchAndChannelCopy)
{
    makeBar();
    auto& ms = bar->stereoModeToggle;

    // Labels by stereo mode and edited channel.
    struct Label
    {
        float ms;
        int channel;
        const char* text;
    };
    for (const auto& c : { Label { 1, 0, "M>S" }, Label { 1, 1, "S>M" }, Label { 0, 0, "L>R" }, Label { 0, 1, "R>L" } })
    {
        setPlain ("msStereoMode", c.ms);
        bar->setActiveEqChannel (c.channel);
        EXPECT_EQ (bar->copyChannelButton.getButtonText(), c.text);
    }

    // A click flips the stereo mode in one gesture; mono disables the switch where it stands.
    setPlain ("msStereoMode", 0.0f);
    gestures().clear();
    click (ms, { 40, 14 });
    EXPECT_GT (plain ("msStereoMode"), 0.5f);
    EXPECT_EQ (ms.getPosition(), 1);
    EXPECT_EQ (gestures().begins ("msStereoMode"), 1);
    EXPECT_EQ (bar->copyChannelButton.getButtonText(), "S>M");
    bar->setMonoMode (true);
    click (ms, { 10, 14 });
    EXPECT_GT (plain ("msStereoMode"), 0.5f);
    EXPECT_EQ (ms.getPosition(), 1);
    EXPECT_FALSE (ms.isEnabled());
    bar->setMonoMode (false);

    // The copy is disabled while the channels are linked.
    setPlain ("stereoLink", 1.0f);
    EXPECT_FALSE (bar->copyChannelButton.isEnabled());
    setPlain ("stereoLink", 0.0f);
    ASSERT_TRUE (bar->copyChannelButton.isEnabled());

    // Channel B (side) is edited: each A parameter gets its B twin's value, in table order,
    // one gesture each; one undo takes the whole copy back.
    std::vector<float> before;
    int k = 0;
    for (const auto& [a, b] : TopBar::kPairs)
    {
        auto& pb = param (b);
        pb.setValueNotifyingHost (pb.convertTo0to1 (pb.convertFrom0to1 (0.1f + 0.05f * (float) k++)));
        before.push_back (param (a).getValue());
    }
    pump (100); // the tree takes parameter changes on its own timer
    processor().undoManager.beginNewTransaction();
    gestures().clear();
    click (bar->copyChannelButton, { 20, 14 });
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    juce::StringArray order;
    for (const auto& e : gestures().all())
        if (e.kind == rindle::uitest::GestureRecorder::Kind::begin)
            order.add (e.id);
    juce::StringArray expected;
    for (const auto& [a, b] : TopBar::kPairs)
    {
        expected.add (a);
        EXPECT_NEAR (param (a).getValue(), param (b).getValue(), 1e-6f) << a;
    }
    EXPECT_EQ (order.joinIntoString (" "), expected.joinIntoString (" "));

    pump (100);
    click (bar->undoButton, { 15, 14 });
    k = 0;
    for (const auto& [a, b] : TopBar::kPairs)
        EXPECT_NEAR (param (a).getValue(), before[(size_t) k++], 1e-6f) << a;
    click (bar->redoButton, { 15, 14 });
    EXPECT_NEAR (param ("lfGain").getValue(), param ("lfGainB").getValue(), 1e-6f);
}

TEST_F (TopBarTest, MeterSwitchReportsPeakAndFollowsTheStoredModeWithoutAnimation)
{
    makeBar();
    std::vector<bool> reports;
    bar->onMeterModeChanged = [&] (bool peak) { reports.push_back (peak); };
    auto& meter = bar->meterModeToggle;
    EXPECT_EQ (meter.getPosition(), 1) << "starts on RMS";

    click (meter, { 60, 14 });
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_TRUE (reports[0]);
    EXPECT_EQ (meter.getPosition(), 0);
    for (int i = 0; i < 300 && meter.isAnimating(); ++i)
        pump (10);
    bar->syncMeterModeState (true);
    EXPECT_FALSE (meter.isAnimating());
    bar->syncMeterModeState (false);
    EXPECT_FALSE (meter.isAnimating());
    EXPECT_EQ (meter.getDisplayPosition(), 1.0f);
    EXPECT_EQ (reports.size(), 1u) << "a sync reports nothing";

    // Help outside the editor only shows its state.
    click (bar->helpButton, { 13, 14 });
    EXPECT_TRUE (bar->helpButton.getToggleState());
    bar->syncHelpBtnState (false);
    EXPECT_FALSE (bar->helpButton.getToggleState());
}

TEST_F (TopBarTest, GlyphsAtOneHundredPercent)
{
    makeBar();
    const auto img = snapshot (window(), "top-bar-glyphs");
    // z = 0.52 x 28 = 14.56 px; strokes 1.5 px wide.
    struct Case
    {
        juce::Component* button;
        float width, height;
    };
    const float z = 14.56f;
    for (const auto& c : { Case { &bar->bypassButton, 0.9f * z + 1.5f, 0.9675f * z + 1.5f },
                           Case { &bar->polarityButton, 0.84f * z + 1.5f, 0.84f * z + 1.5f },
                           Case { &bar->savePresetButton, 0.7f * z + 1.5f, 0.85f * z + 1.5f },
                           Case { &bar->undoButton, 17.36f, -1.0f }, Case { &bar->redoButton, 17.36f, -1.0f } })
    {
        const auto box = glyphBox (img, c.button->getBounds().reduced (3)); // clear of the outline
        EXPECT_NEAR (box.getWidth(), c.width, 2.0f) << c.button->getName();
        if (c.height > 0.0f)
            EXPECT_NEAR (box.getHeight(), c.height, 2.0f) << c.button->getName();
        else
            EXPECT_LT (box.getHeight(), box.getWidth()) << "the arrows are fitted by their width";
        EXPECT_NEAR (box.getCentreX(), c.button->getBounds().getCentreX(), 1.5f);
    }
}

TEST_F (TopBarTest, PresetListFromTheUserFolder)
{
    const auto dir = presetDir();
    dir.createDirectory();
    writePreset ("b.qrpd");
    writePreset ("A.qrpd");
    writePreset ("Sub/c.qrpd");
    dir.getChildFile ("Empty").createDirectory();
    dir.getChildFile ("Sub2").createDirectory();
    dir.getChildFile ("Sub2/User default.qrpd").replaceWithText ("<Parameters/>");
    writePreset ("Drums/Kick/Punchy.qrpd");

    makeBar();
    EXPECT_EQ (boxItems(), "User Default=1000 Factory Default=1 Drums/Kick/Punchy=1001 Sub/c=1002 A=1003 b=1004");
    EXPECT_EQ (describe (bar->presetMenuItems),
               "User Default:1000,Factory Default:1,--,Drums{Kick{Punchy:1001}},Sub{c:1002},A:1003,b:1004");
    ASSERT_EQ (bar->presetFiles.size(), 4u);
    EXPECT_EQ (bar->presetFiles[3].getFileName(), "b.qrpd");

    // Choosing b from the menu: the box, the current id and the slot's id and name follow.
    ASSERT_TRUE (selectFromMenu (bar->presetMenuItems, 1004));
    EXPECT_EQ (bar->presetBox.getSelectedId(), 1004);
    EXPECT_EQ (processor().currentPresetId.load(), 1004);
    EXPECT_EQ (processor().abPresetIds[0].load(), 1004);
    EXPECT_EQ (processor().getAbPresetName (0), "b");

    // A new file ahead of b: the rebuild finds b by its text under its new id.
    writePreset ("a2.qrpd");
    bar->rebuildPresetList();
    EXPECT_EQ (bar->presetBox.getSelectedId(), 1005);
    EXPECT_EQ (bar->presetBox.getText(), "b");
    EXPECT_EQ (processor().currentPresetId.load(), 1005);
    EXPECT_EQ (processor().abPresetIds[0].load(), 1005);

    // A file deleted since the scan: the warning, and the previous preset shown again.
    dir.getChildFile ("A.qrpd").deleteFile();
    const int generation = processor().stateGeneration.load();
    ASSERT_TRUE (selectFromMenu (bar->presetMenuItems, 1003));
    EXPECT_EQ (warnings.size(), 1);
    EXPECT_EQ (bar->presetBox.getSelectedId(), 1005);
    EXPECT_EQ (processor().currentPresetId.load(), 1005);
    EXPECT_EQ (processor().abPresetIds[0].load(), 1005);
    EXPECT_EQ (processor().getAbPresetName (0), "b");
    EXPECT_EQ (processor().stateGeneration.load(), generation);

    // Factory Default selected: a rebuild changes nothing in the processor.
    ASSERT_TRUE (selectFromMenu (bar->presetMenuItems, 1));
    EXPECT_EQ (processor().currentPresetId.load(), 1);
    const int afterFactory = processor().stateGeneration.load();
    writePreset ("0first.qrpd");
    bar->rebuildPresetList();
    EXPECT_EQ (bar->presetBox.getSelectedId(), 1);
    EXPECT_EQ (processor().currentPresetId.load(), 1);
    EXPECT_EQ (processor().abPresetIds[0].load(), 1);
    EXPECT_EQ (processor().stateGeneration.load(), afterFactory);
}

TEST_F (TopBarTest, PresetListWithoutPresetFilesHasNoSeparatorAndTheBoxOpensTheMenu)
{
    makeBar();
    EXPECT_EQ (describe (bar->presetMenuItems), "User Default:1000,Factory Default:1");
    EXPECT_EQ (boxItems(), "User Default=1000 Factory Default=1");

    int opened = 0;
    bar->onPresetBoxClicked = [&] { ++opened; };
    click (bar->presetBox, { 60, 14 });
    EXPECT_EQ (opened, 1);
    EXPECT_FALSE (bar->presetBox.isPopupActive());
}

TEST_F (TopBarTest, Snapshots)
{
    makeBar (1100);
    bar->bypassButton.setToggleState (true, juce::dontSendNotification);
    snapshotAtFourScales (*bar, "top-bar");
}

TEST_F (TopBarTest, HelpTargetsComeFromTheHelpTable)
{
    makeBar();
    std::unordered_map<juce::Component*, juce::String> map;
    map[&bar->bypassButton] = "stale";
    bar->registerHelpTargets (map);
    EXPECT_EQ (map.size(), 16u);
    const auto& texts = HelpTexts::get();
    const std::pair<juce::Component*, const char*> some[] { { &bar->bypassButton, "bypass" },
                                                            { &bar->copyChannelButton, "copyLR" },
                                                            { &bar->presetBox, "preset" },
                                                            { &bar->settingsButton, "settings" } };
    for (const auto& [c, key] : some)
        EXPECT_EQ (map[c], texts.at (key)) << key;
}
