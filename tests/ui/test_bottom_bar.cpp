// The bottom bar on a real processor: layout without the GPU button, initial texts, the spectrum
// controls and their callbacks, the stored display state, the meters and their repaint dedupe,
// the LECF field's mute, the product-page button; snapshots at four scales.
#include "BarFixture.h"

#include "processor/UpdateCheck.h"
#include "ui/BottomBar.h"
#include "ui/controls/HelpTexts.h"

using rindle::BottomBar;

namespace
{
const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
// On the size button and the LECF field below, ctrl with the left button must act as a
// right-click.
const auto ctrlLeft = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

/** Counts the bar's own paints, to see which updates repaint. */
struct CountingBar : BottomBar
{
    using BottomBar::BottomBar;
    // A paint may cover several repaint requests, because JUCE merges dirty areas. The tests
    // therefore compare counts with "greater than" or "unchanged" and expect no exact number of
    // paints per update.
    void paint (juce::Graphics& g) override
    {
        ++paints;
        BottomBar::paint (g);
    }
    int paints = 0;
};

class BottomBarTest : public rindle::uitest::BarFixture
{
protected:
    std::unique_ptr<CountingBar> bar;

    void TearDown() override
    {
        // The bar was built on the fixture's processor, so it is destroyed before the base class
        // tears down.
        bar.reset();
        BarFixture::TearDown();
    }

    void makeBar (int width = 1100)
    {
        // A second call within one test would replace the bar, so references taken from the old
        // one must not be used afterwards.
        bar = std::make_unique<CountingBar> (processor());
        show (*bar, { 0, 0, width, barHeight (width) }, width, 300);
    }

    // The id must name an existing parameter: getParameter returns null for an unknown one, and
    // the result is dereferenced here without a check.
    juce::RangedAudioParameter& param (const char* id) { return *processor().apvts.getParameter (id); }
};
} // namespace

TEST_F (BottomBarTest, LayoutAtOneHundredPercentWithoutTheGpuButton)
{
    makeBar();
    auto& b = *bar;
    ASSERT_NE (b.lecfField, nullptr);
    // The pairs are left and right edges, not left and width. The home button's { 10, 36 } becomes
    // x 10 and width 26 in the loop, which adds the shared top of 6 and height of 28.
    const std::pair<juce::Component*, juce::Range<int>> places[] {
        { &b.homeButton, { 10, 36 } },       { &b.captionLabel, { 38, 148 } },   { &b.dbScaleToggle, { 346, 516 } },
        { &b.fftButton, { 526, 566 } },      { &b.fftSizeButton, { 570, 622 } }, { &b.octCorrButton, { 626, 680 } },
        { b.lecfField.get(), { 688, 772 } }, { &b.grLabel, { 780, 804 } },       { &b.grValueLabel, { 804, 854 } },
        { &b.cpuLabel, { 884, 920 } },       { &b.cpuValueLabel, { 920, 972 } },
    };
    for (const auto& [c, x] : places)
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (x.getStart(), 6, x.getLength(), 28)) << x.getStart();
    // Each meter starts 3 pixels after its value label: 854 + 3 = 857 here and 972 + 3 = 975 for
    // the CPU. It is one pixel shorter than the label at top and bottom.
    EXPECT_EQ (b.meterBarRect (b.grMeterX), juce::Rectangle<int> (857, 7, 8, 26));
    EXPECT_EQ (b.meterBarRect (b.cpuMeterX), juce::Rectangle<int> (975, 7, 8, 26));
    EXPECT_EQ (b.lecfField->fontHeight, 14.0f);

    // No GPU backend: the button is hidden and disabled, yet still follows its parameter.
    EXPECT_FALSE (b.gpuAvailable);
    EXPECT_FALSE (b.gpuButton.isVisible());
    EXPECT_FALSE (b.gpuButton.isEnabled());
    param ("gpuProcessing").setValueNotifyingHost (1.0f);
    pump (20);
    EXPECT_TRUE (b.gpuButton.getToggleState());
    b.setGpuUiState (BottomBar::gpuError);
    // The GPU state shows in the "on" colour, which a text button uses while toggled on. Returning
    // to gpuOn must bring back the stored colour, not leave the orange.
    EXPECT_EQ (b.gpuButton.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xffff8800u);
    b.setGpuUiState (BottomBar::gpuOn);
    EXPECT_EQ (b.gpuButton.findColour (juce::TextButton::buttonOnColourId), b.gpuOnColour);
}

TEST_F (BottomBarTest, InitialTextsAndTheSpectrumControls)
{
    makeBar();
    auto& b = *bar;
    EXPECT_EQ (b.captionLabel.getText(), "Rindle Tamsel 1.3.1");
    EXPECT_EQ (b.fftButton.getButtonText(), "FFT");
    EXPECT_TRUE (b.fftButton.getToggleState());
    EXPECT_EQ (b.fftSizeButton.getButtonText(), "4096");
    EXPECT_EQ (b.octCorrButton.getButtonText(), "+3dB");
    EXPECT_EQ (b.dbScaleToggle.getPosition(), 2);
    EXPECT_EQ (b.dbScaleToggle.getLabel (2), "12dB");
    for (auto* l : { &b.cpuLabel, &b.cpuValueLabel, &b.grLabel, &b.grValueLabel })
        EXPECT_TRUE (l->getText().isNotEmpty());
    // Joining the two readouts lets one comparison check both texts, including the space before dB
    // and its absence before the percent sign.
    EXPECT_EQ (b.cpuValueLabel.getText() + " " + b.grValueLabel.getText(), "0.0% 0.0 dB");

    std::vector<int> orders, scales;
    std::vector<float> slopes;
    std::vector<bool> ffts;
    b.onFftOrderChanged = [&] (int o) { orders.push_back (o); };
    b.onOctCorrChanged = [&] (float s) { slopes.push_back (s); };
    b.onDbScaleChanged = [&] (int d) { scales.push_back (d); };
    b.onFftToggled = [&] (bool on) { ffts.push_back (on); };

    struct Step
    {
        juce::ModifierKeys mods;
        const char* text;
        int order;
        juce::uint32 colour;
    };
    // The steps build on each other, starting from 4096. A right-click goes down to 2048, the next
    // wraps to 8192; a left click wraps back to 2048, then goes up to 4096. The order passed to
    // the callback is the power of two: 2^11 = 2048.
    for (const auto& s : { Step { rightButton, "2048", 11, 0xff4fc3f7 }, Step { rightButton, "8192", 13, 0xffe53935 },
                           Step { {}, "2048", 11, 0xff4fc3f7 }, Step { {}, "4096", 12, 0xffe85aa0 },
                           Step { ctrlLeft, "2048", 11, 0xff4fc3f7 } })
    {
        click (b.fftSizeButton, { 20, 14 }, s.mods);
        EXPECT_EQ (b.fftSizeButton.getButtonText(), s.text);
        EXPECT_EQ (orders.back(), s.order);
        EXPECT_EQ (b.fftSizeButton.findColour (juce::TextButton::textColourOffId).getARGB(), s.colour);
    }
    struct Oct
    {
        juce::ModifierKeys mods;
        const char* text;
        float slope;
    };
    // The cycle is Off, +3dB, +4.5dB and starts at +3dB. Left clicks go up and wrap to Off; right
    // clicks go down, so the first one from Off wraps to +4.5dB.
    for (const auto& s : { Oct { {}, "+4.5dB", 4.5f }, Oct { {}, "Off", 0.0f }, Oct { rightButton, "+4.5dB", 4.5f },
                           Oct { rightButton, "+3dB", 3.0f } })
    {
        click (b.octCorrButton, { 20, 14 }, s.mods);
        EXPECT_EQ (b.octCorrButton.getButtonText(), s.text);
        EXPECT_EQ (slopes.back(), s.slope);
    }

    click (b.dbScaleToggle, { 10, 14 });
    click (b.dbScaleToggle, { 165, 14 });
    // The callback receives the dB value, not the position: the clicks near the two ends of the
    // 170-pixel control give 3 and 18, while getPosition() reports 3 for the last.
    EXPECT_EQ (scales, (std::vector<int> { 3, 18 }));
    EXPECT_EQ (b.dbScaleToggle.getPosition(), 3);
    // A click changes the position at once but lets the display slide there, unlike a stored
    // state, which must appear without movement.
    EXPECT_TRUE (b.dbScaleToggle.isAnimating());

    click (b.fftButton, { 20, 14 });
    EXPECT_EQ (ffts, (std::vector<bool> { false }));
}

TEST_F (BottomBarTest, StoredDisplayStateShowsWithoutAnimationOrCallbacks)
{
    makeBar();
    auto& b = *bar;
    int callbacks = 0;
    b.onDbScaleChanged = [&] (int) { ++callbacks; };
    b.onFftOrderChanged = [&] (int) { ++callbacks; };
    b.onOctCorrChanged = [&] (float) { ++callbacks; };
    b.onFftToggled = [&] (bool) { ++callbacks; };

    struct Case
    {
        bool fft;
        int size, oct, db;
        int position;
        const char* sizeText;
        const char* octText;
    };
    // Size and slope are indices, while db is a dB value. Out-of-range input is clamped: size 7
    // gives 8192, slope -2 gives Off and 100 dB gives position 3. A dB value between the steps
    // also lands on a position, as 5 does on 1.
    for (const auto& c : { Case { true, 1, 1, 12, 2, "4096", "+3dB" }, Case { false, 7, -2, 100, 3, "8192", "Off" },
                           Case { true, 0, 2, 5, 1, "2048", "+4.5dB" }, Case { true, 1, 1, 3, 0, "4096", "+3dB" },
                           Case { true, 1, 1, 18, 3, "4096", "+3dB" } })
    {
        b.applyStoredDisplayState (c.fft, c.size, c.oct, c.db);
        EXPECT_EQ (b.fftButton.getToggleState(), c.fft);
        EXPECT_EQ (b.dbScaleToggle.getPosition(), c.position) << c.db;
        EXPECT_EQ (b.dbScaleToggle.getDisplayPosition(), (float) c.position);
        EXPECT_FALSE (b.dbScaleToggle.isAnimating());
        EXPECT_EQ (b.fftSizeButton.getButtonText(), c.sizeText);
        EXPECT_EQ (b.octCorrButton.getButtonText(), c.octText);
    }
    EXPECT_EQ (callbacks, 0);
}

TEST_F (BottomBarTest, ReadoutsAndMetersRepaintOnlyOnChange)
{
    makeBar();
    auto& b = *bar;
    pump (50);

    struct Case
    {
        float fraction, db;
        const char* text;
        bool coloured;
    };
    // A reduction of 0.04 dB rounds to "0.0 dB" and keeps the dimmed text colour although its
    // fraction is not zero. The last case returns to zero, so that the later setClipperGR (0, 0)
    // is an unchanged update.
    for (const auto& c : { Case { 0.01f, 0.04f, "0.0 dB", false }, Case { 0.5f, 3.0f, "3.0 dB", true },
                           Case { 0.0f, 0.0f, "0.0 dB", false } })
    {
        b.setClipperGR (c.fraction, c.db);
        EXPECT_EQ (b.grValueLabel.getText(), c.text);
        const auto colour = b.grValueLabel.findColour (juce::Label::textColourId);
        EXPECT_EQ (colour,
                   c.coloured ? rindle::arcGradColour (c.fraction) : juce::Colour (0xfff0f0f0).withAlpha (0.5f));
    }

    // Waits until the window has painted what was asked and nothing more is coming.
    auto settle = [&]
    {
        // Starting last at -1 forces at least one round. The loop ends when a round adds no paint,
        // or after 40 rounds if painting never stops.
        for (int i = 0, last = -1; i < 40 && b.paints != last; ++i)
        {
            last = b.paints;
            pump (50);
        }
        return b.paints;
    };
    settle();
    const int before = b.paints;
    b.setCpuUsage (12.34f);
    EXPECT_EQ (b.cpuValueLabel.getText(), "12.3%");
    const int afterFirst = settle();
    EXPECT_GT (afterFirst, before);
    b.setCpuUsage (12.34f);
    b.setClipperGR (0.0f, 0.0f);
    EXPECT_EQ (settle(), afterFirst) << "unchanged readouts repaint nothing";
    b.setCpuUsage (12.36f); // new text, same thousandths
    // Both 12.34 and 12.36 hold 123 whole thousandths of full scale, but the text goes from 12.3%
    // to 12.4%. Comparing the meter level alone would miss this change.
    EXPECT_GT (settle(), afterFirst);
}

TEST (ArcGradColour, FromLightBlueThroughYellowAndDeepRedToBrightRed)
{
    struct Case
    {
        float fraction;
        juce::uint32 colour;
    };
    // The colour stops lie at 0, 2/3, 5/6 and 1. Fractions outside that range take the nearest
    // end's colour, so 3.0 looks like 1.0 and -0.5 like 0.
    for (const auto& c :
         { Case { 0.0f, 0xff4fc3f7 }, Case { 2.0f / 3.0f, 0xfffdd835 }, Case { 5.0f / 6.0f, 0xffe53935 },
           Case { 1.0f, 0xffff4444 }, Case { 3.0f, 0xffff4444 }, Case { -0.5f, 0xff4fc3f7 } })
        EXPECT_EQ (rindle::arcGradColour (c.fraction).getARGB(), c.colour) << c.fraction;

    // Half way along the first segment the blend is t^2.5 of the way (not linear).
    const auto mid = rindle::arcGradColour (1.0f / 3.0f);
    // 1/3 is half of the segment from 0 to 2/3, so t is 0.5 and the blend is 0.5^2.5, about 0.18:
    // the colour stays close to blue for longer than a linear blend would.
    const auto expected = juce::Colour (0xff4fc3f7).interpolatedWith (juce::Colour (0xfffdd835), std::pow (0.5f, 2.5f));
    EXPECT_EQ (mid.getARGB(), expected.getARGB());
}

TEST_F (BottomBarTest, LecfRightClickMutesAlsoWhileDisabledAndEditWhileBypassedKeepsItUsable)
{
    makeBar();
    auto& field = *bar->lecfField;
    auto& lecf = param ("lecfFreq");
    lecf.setValueNotifyingHost (lecf.convertTo0to1 (2.0f));

    click (field, { 40, 14 }, rightButton);
    EXPECT_TRUE (processor().lecfMute.load());
    EXPECT_FALSE (field.isEnabled());
    // This upward drag of 54 pixels is longer than the 20-pixel one below that raises the value
    // from 2 to 3, so an unmuted field would clearly move.
    drag (field, { 40, 14 }, { 40, -40 });
    EXPECT_NEAR (lecf.convertFrom0to1 (lecf.getValue()), 2.0f, 1e-3f) << "a muted field takes no drags";
    click (field, { 40, 14 }, ctrlLeft);
    EXPECT_FALSE (processor().lecfMute.load()) << "the right-click reaches the disabled field";
    EXPECT_TRUE (field.isEnabled());

    processor().editWhileBypassed = true;
    advance (1000); // not a double-click with the press before
    click (field, { 40, 14 }, rightButton);
    advance (1000);
    EXPECT_TRUE (processor().lecfMute.load());
    // With editWhileBypassed set, muting must leave the field enabled so that drags still work;
    // the visuallyDisabled property carries the muted look instead.
    EXPECT_TRUE (field.isEnabled());
    EXPECT_TRUE ((bool) field.getProperties()["visuallyDisabled"]);
    drag (field, { 40, 14 }, { 40, -6 });
    EXPECT_NEAR (lecf.convertFrom0to1 (lecf.getValue()), 3.0f, 1e-3f);

    processor().editWhileBypassed = false;
    // The flag was written directly on the processor, so the bar has to be told to re-read it. The
    // mute is still on, hence the field now becomes really disabled and drops the property.
    bar->refreshLecfMuteUI();
    EXPECT_FALSE (field.isEnabled());
    EXPECT_FALSE ((bool) field.getProperties()["visuallyDisabled"]);
}

TEST_F (BottomBarTest, HomeButtonOpensTheProductPageThroughTheOpener)
{
    // createTempFile only picks an unused name, so the folder has to be created separately.
    const auto folder = juce::File::createTempFile ("opener");
    folder.createDirectory();
    const auto opener = folder.getChildFile ("opener.sh");
    const auto record = folder.getChildFile ("opened.txt");
    // The script writes its first argument without a trailing newline, so the file can be compared
    // with the URL exactly. The "\n" line ending matters: JUCE's default adds a carriage return,
    // which would break the #! line.
    opener.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.getFullPathName() + "\"\n", false, false,
                            "\n");
    ASSERT_TRUE (opener.setExecutePermission (true));
    auto settings = rindle::update::productSettings();
    settings.opener = opener.getFullPathName();
    rindle::update::setSettingsForTesting (settings);

    makeBar();
    click (bar->homeButton, { 13, 14 });
    for (int i = 0; i < 200 && ! record.existsAsFile(); ++i)
        pump (10);
    // The shell creates the file for the redirection before printf writes to it, so its existence
    // does not yet mean that the URL is inside.
    pump (20);
    rindle::update::clearSettingsForTesting();
    EXPECT_EQ (record.loadFileAsString(), rindle::update::productPageUrl());
    folder.deleteRecursively();
}

TEST_F (BottomBarTest, Snapshots)
{
    makeBar (1100);
    bar->setCpuUsage (37.5f);
    bar->setClipperGR (0.6f, 3.6f);
    processor().lecfMute = false;
    param ("lecfFreq").setValueNotifyingHost (0.25f);
    snapshotAtFourScales (*bar, "bottom-bar");
}

TEST_F (BottomBarTest, HelpTargetsComeFromTheHelpTable)
{
    makeBar();
    std::unordered_map<juce::Component*, juce::String> map;
    bar->registerHelpTargets (map);
    // The size is checked before the lookups because operator[] inserts an empty text for a
    // missing control and would change the count.
    EXPECT_EQ (map.size(), 11u) << "ten controls and the LECF field";
    const auto& texts = HelpTexts::get();
    EXPECT_EQ (map[bar->lecfField.get()], texts.at ("lecf"));
    EXPECT_EQ (map[&bar->grValueLabel], texts.at ("grMeter"));
    // The GPU button keeps its help entry even though it is hidden without a backend.
    EXPECT_EQ (map[&bar->gpuButton], texts.at ("gpuProcessing"));
}
