// The editor window: opening sizes, stored scale, size limits and host corrections, the three
// display states and their rows, the timer's duties, the chrome cache, the help overlay and the
// settings and preset menus with the About dialog.
#include "ProcessorInternals.h"
#include "UiHarness.h"

#include "ui/BottomBar.h"
#include "ui/EditorChrome.h"
#include "ui/HelpLayout.h"
#include "ui/PluginEditor.h"
#include "ui/TopBar.h"
#include "ui/controls/HelpTexts.h"
#include "ui/controls/KnobArt.h"
#include "ui/controls/UiText.h"
#include "ui/panels/EQFreqView.h"
#include "ui/panels/EQPanel.h"
#include "ui/panels/MicLinePanel.h"

#include <cmath>

namespace
{
using rindle::TamselEditor;
using Item = rindle::OptionsMenu::Item;

int designPx (float d, int width) { return (int) std::nearbyint (d * ((float) width / 1100.0f)); }

class EditorTest : public rindle::uitest::UiTest
{
protected:
    std::unique_ptr<TamselEditor> editor;

    void TearDown() override
    {
        closeWindow();
        editor.reset();
        UiTest::TearDown();
    }

    TamselEditor& open (int percent = 100, bool expanded = false, bool knobs = true)
    {
        processor().uiScalePercent = percent;
        processor().uiEqCurveExpanded = expanded;
        processor().uiEqKnobVisible = knobs;
        editor = std::make_unique<TamselEditor> (processor());
        show (*editor, { 0, 0, editor->getWidth(), editor->getHeight() }, editor->getWidth(), editor->getHeight());
        pump (10);
        // The tests drive the editor's timer with ticks(): a busy machine must not add its own.
        editor->stopTimer();
        return *editor;
    }

    /** Takes the editor out of the window and deletes it, as a host closing the view. */
    void closeEditor()
    {
        if (editor != nullptr && editor->getParentComponent() != nullptr)
            editor->getParentComponent()->removeChildComponent (editor.get());
        editor.reset();
    }

    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            editor->timerCallback();
    }
};

//==================================================================================================
TEST_F (EditorTest, OpensAtTheStoredScaleInEachDisplayState)
{
    struct Case
    {
        int percent, width, collapsed, withKnobs, withoutKnobs;
    };
    const Case cases[] {
        { 75, 825, 596, 864, 626 },      { 90, 990, 715, 1037, 751 },    { 100, 1100, 794, 1152, 834 },
        { 110, 1210, 873, 1267, 917 },   { 125, 1375, 992, 1440, 1042 }, { 150, 1650, 1191, 1728, 1251 },
        { 200, 2200, 1588, 2304, 1668 },
    };
    for (const auto& c : cases)
    {
        const std::pair<bool, bool> states[] { { false, true }, { true, true }, { true, false } };
        const int heights[] { c.collapsed, c.withKnobs, c.withoutKnobs };
        for (int s = 0; s < 3; ++s)
        {
            auto& ed = open (c.percent, states[s].first, states[s].second);
            EXPECT_EQ (ed.getWidth(), c.width) << c.percent << " % state " << s;
            EXPECT_EQ (ed.getHeight(), heights[s]) << c.percent << " % state " << s;
            EXPECT_EQ (processor().uiScalePercent.load(), c.percent);
            closeEditor();
        }
    }
}

TEST_F (EditorTest, ResizeStoresTheLimitedPercentage)
{
    auto& ed = open();
    const std::pair<int, int> cases[] { { 825, 75 },   { 1000, 91 }, { 1100, 100 }, { 1199, 109 },
                                        { 2200, 200 }, { 700, 75 },  { 2600, 200 } };
    for (const auto& [width, percent] : cases)
    {
        ed.setSize (width, (int) std::lround (width * 794.0 / 1100.0));
        EXPECT_EQ (processor().uiScalePercent.load(), percent) << width;
    }
}

TEST_F (EditorTest, ConstrainerLimitsAndCheckBounds)
{
    auto& ed = open();
    auto& c = ed.constrainer;
    EXPECT_EQ (c.getFixedAspectRatio(), 0.0);
    EXPECT_EQ (c.getMinimumWidth(), 825);
    EXPECT_EQ (c.getMinimumHeight(), 596);
    EXPECT_EQ (c.getMaximumWidth(), 2200);
    EXPECT_EQ (c.getMaximumHeight(), 1588);

    struct Case
    {
        bool expanded, knobs;
        juce::Rectangle<int> previous, wanted;
        bool top, left, bottom, right;
        juce::Rectangle<int> expected;
    };
    const Case cases[] {
        // Collapsed: the aspect 1100 : 794 holds; the larger relative change leads.
        { false, true, { 0, 0, 1100, 794 }, { 0, 0, 1300, 800 }, false, false, true, true, { 0, 0, 1300, 938 } },
        { false, true, { 0, 0, 1100, 794 }, { 0, 0, 1000, 794 }, false, false, false, true, { 0, 0, 1000, 722 } },
        { false, true, { 0, 0, 1100, 794 }, { 0, 0, 1100, 900 }, false, false, true, false, { 0, 0, 1247, 900 } },
        { false, true, { 0, 0, 1100, 794 }, { 100, 0, 1000, 794 }, false, true, false, false, { 100, 0, 1000, 722 } },
        { false, true, { 0, 0, 1100, 794 }, { 0, 0, 3000, 794 }, false, false, false, true, { 0, 0, 2200, 1588 } },
        // Expanded: a minimum height proportional to the width; a side drag narrows instead.
        { true, true, { 0, 0, 1100, 1152 }, { 0, 0, 1650, 1000 }, false, false, true, true, { 0, 0, 1650, 1419 } },
        { true, true, { 0, 0, 1100, 1152 }, { 0, 0, 1650, 1000 }, false, false, false, true, { 0, 0, 1163, 1000 } },
        { true, true, { 0, 0, 1100, 1152 }, { 0, 0, 1100, 900 }, false, false, true, false, { 0, 0, 1100, 946 } },
        { true, true, { 0, 0, 1100, 1152 }, { 0, 0, 1100, 2000 }, false, false, true, false, { 0, 0, 1100, 2000 } },
        { true, false, { 0, 0, 1100, 834 }, { 0, 0, 1100, 500 }, false, false, true, false, { 0, 0, 1100, 592 } },
    };
    for (const auto& k : cases)
    {
        if (ed.eqCurveExpanded != k.expanded)
            ed.toggleEQFreqView();
        if (ed.eqKnobsVisible != k.knobs)
            ed.toggleEQPanel();
        auto bounds = k.wanted;
        c.checkBounds (bounds, k.previous, {}, k.top, k.left, k.bottom, k.right);
        EXPECT_EQ (bounds, k.expected) << k.wanted.toString();
    }
    ASSERT_TRUE (ed.eqCurveExpanded);
    ed.toggleEQPanel();
    ASSERT_TRUE (ed.eqKnobsVisible);
    EXPECT_EQ (c.getMinimumHeight(), 710);
    EXPECT_EQ (c.getMaximumHeight(), 2304);
    ed.toggleEQPanel();
    EXPECT_EQ (c.getMinimumHeight(), 444);
}

TEST_F (EditorTest, HostSizesOffTheAspectAreCorrectedOnce)
{
    auto& ed = open();
    const int before = ed.heightCorrectionsPosted;
    ed.setSize (1100, 800);
    ed.setSize (1100, 801); // same target pending: nothing more posted
    EXPECT_EQ (ed.heightCorrectionsPosted, before + 1);
    pump (20);
    EXPECT_EQ (ed.getHeight(), 794);

    ed.setSize (1100, 795);
    pump (20);
    EXPECT_EQ (ed.heightCorrectionsPosted, before + 1);
    EXPECT_EQ (ed.getHeight(), 795);

    // Expanded: lower than the minimum is raised, taller is left alone.
    ed.setSize (1100, 794);
    ed.toggleEQFreqView();
    ed.setSize (1100, 900);
    pump (20);
    EXPECT_EQ (ed.getHeight(), 946);
    ed.setSize (1100, 1500);
    pump (20);
    EXPECT_EQ (ed.getHeight(), 1500);
}

TEST_F (EditorTest, RowsOfTheThreeStatesAtFourScales)
{
    for (const int percent : { 75, 100, 125, 150 })
    {
        auto& ed = open (percent);
        const int w = ed.getWidth();
        auto row = [w] (float y, float h) { return juce::Rectangle<int> (0, designPx (y, w), w, designPx (h, w)); };

        EXPECT_EQ (ed.eqPanel->getBounds(), row (288, 410)) << percent;
        EXPECT_EQ (ed.eqCurveButton.getBounds(), row (730, 24));
        EXPECT_FALSE (ed.eqKnobsButton.isVisible());
        EXPECT_FALSE (ed.eqFreqView->isVisible());
        EXPECT_EQ (ed.resizeCorner->getBounds(), juce::Rectangle<int> (w - 16, ed.getHeight() - 16, 16, 16));

        ed.eqCurveButton.triggerClick();
        pump (10);
        ASSERT_TRUE (ed.eqCurveExpanded);
        const int barTop = ed.getHeight() - designPx (40, w);
        EXPECT_EQ (ed.eqKnobsButton.getBounds(), row (284, 24));
        EXPECT_EQ (ed.eqPanel->getBounds(), row (320, 410));
        EXPECT_EQ (ed.eqCurveButton.getBounds(), row (762, 24));
        EXPECT_EQ (ed.eqFreqView->getBounds(),
                   juce::Rectangle<int> (0, designPx (786, w), w, barTop - designPx (786, w)));
        bool panelClicks = false, childClicks = false;
        ed.eqPanel->getInterceptsMouseClicks (panelClicks, childClicks);
        EXPECT_TRUE (panelClicks);

        ed.eqKnobsButton.triggerClick();
        pump (10);
        ASSERT_FALSE (ed.eqKnobsVisible);
        EXPECT_EQ (ed.eqKnobsButton.getBounds(), row (408, 24));
        EXPECT_EQ (ed.eqPanel->getBounds(), row (272, 104));
        EXPECT_TRUE (ed.eqPanel->isCompactControlsOnly());
        EXPECT_FALSE (ed.eqCurveButton.isVisible());
        const int barTop2 = ed.getHeight() - designPx (40, w);
        EXPECT_EQ (ed.eqFreqView->getBounds(),
                   juce::Rectangle<int> (0, designPx (432, w), w, barTop2 - designPx (432, w)));
        ed.eqPanel->getInterceptsMouseClicks (panelClicks, childClicks);
        EXPECT_FALSE (panelClicks);
        EXPECT_TRUE (childClicks);

        closeEditor();
    }
}

TEST_F (EditorTest, TogglesTheirTextsAndCollapsingShowsTheKnobs)
{
    auto& ed = open();
    const juce::String up (juce::CharPointer_UTF8 ("\xe2\x96\xb2  EQ Curve")),
        down (juce::CharPointer_UTF8 ("\xe2\x96\xbc  EQ Curve"));
    const juce::String knobsUp (juce::CharPointer_UTF8 ("\xe2\x96\xb2  EQ Knobs")),
        knobsDown (juce::CharPointer_UTF8 ("\xe2\x96\xbc  EQ Knobs"));
    EXPECT_EQ (ed.eqCurveButton.getButtonText(), down);
    EXPECT_FALSE (processor().fftFeedEnabled.load());

    ed.eqCurveButton.triggerClick();
    pump (10);
    EXPECT_EQ (ed.eqCurveButton.getButtonText(), up);
    EXPECT_EQ (ed.getHeight(), 1152);
    EXPECT_TRUE (processor().uiEqCurveExpanded.load());
    EXPECT_TRUE (processor().fftFeedEnabled.load()); // spectrum on and shown

    ed.eqKnobsButton.triggerClick();
    pump (10);
    EXPECT_EQ (ed.eqKnobsButton.getButtonText(), knobsDown);
    EXPECT_EQ (ed.getHeight(), 834);
    EXPECT_FALSE (processor().uiEqKnobVisible.load());

    // Another source collapses the view: the timer follows and the knobs come back.
    processor().uiEqCurveExpanded = false;
    ticks (1);
    EXPECT_FALSE (ed.eqCurveExpanded);
    EXPECT_TRUE (ed.eqKnobsVisible);
    EXPECT_TRUE (processor().uiEqKnobVisible.load());
    EXPECT_EQ (ed.eqKnobsButton.getButtonText(), knobsUp);
    EXPECT_EQ (ed.getHeight(), 794);
    EXPECT_FALSE (processor().fftFeedEnabled.load());

    // Spectrum off while expanded: nothing is fed.
    processor().uiFftEnabled = false;
    processor().uiEqCurveExpanded = true;
    ticks (1);
    EXPECT_TRUE (ed.eqCurveExpanded);
    EXPECT_FALSE (processor().fftFeedEnabled.load());
}

TEST_F (EditorTest, TimerFollowsStoredScaleAndTicksUndoEveryFifteenth)
{
    auto& ed = open();
    processor().uiScalePercent = 150;
    ticks (1);
    EXPECT_EQ (ed.getWidth(), 1650);
    EXPECT_EQ (ed.getHeight(), 1191);

    // Changes within one half-second are one undo step; the 15th tick starts the next.
    ed.stopTimer();
    auto* gain = processor().apvts.getParameter ("lfGain");
    auto set = [&] (float v)
    {
        gain->setValueNotifyingHost (v);
        // The tree takes the value (and the undo manager the change) on its own timer, whose
        // interval grows to half a second while nothing changes: wait until it has.
        const auto expected = gain->convertFrom0to1 (v);
        auto node = processor().apvts.state.getChildWithProperty ("id", "lfGain");
        for (int waited = 0; waited < 3000 && std::abs ((float) node.getProperty ("value") - expected) > 1.0e-4f;
             waited += 10)
            pump (10);
    };
    ticks (15 - ed.undoTicks);
    set (0.6f);
    set (0.7f);
    ticks (14);
    set (0.8f);
    ticks (1);
    set (0.9f);
    ticks (15);
    processor().undoManager.undo();
    EXPECT_NEAR (gain->getValue(), 0.8f, 1.0e-4f);
    processor().undoManager.undo();
    EXPECT_NEAR (gain->getValue(), 0.5f, 1.0e-4f);
}

TEST_F (EditorTest, ClipReductionHoldsThenFalls)
{
    auto& ed = open();
    rindle::test::ProcessorInternals::metering (processor()).noteClipGainReduction (1, 0.5f);
    std::vector<float> shown;
    for (int i = 0; i < 19; ++i)
    {
        ticks (1);
        shown.push_back (ed.clipGrHeldDb);
    }
    for (int i = 0; i < 13; ++i)
        EXPECT_NEAR (shown[(size_t) i], 6.02f, 0.005f) << i;
    const float falling[] { 4.69f, 3.35f, 2.02f, 0.69f, 0.0f, 0.0f };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (shown[(size_t) (13 + i)], falling[i], 0.005f) << i;
    // Taken, not peeked: the processor's amounts are back at 0.
    EXPECT_EQ (processor().takeClipGainReduction (0), 0.0f);
    EXPECT_EQ (processor().takeClipGainReduction (1), 0.0f);
}

//==================================================================================================
/** Pixels that differ between two snapshots of the same size (a different size counts all). */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

TEST_F (EditorTest, PanelBackdropsFollowEveryChangeThatAltersThemAndNoOther)
{
    auto& ed = open();
    auto& eqBackdrop = ed.eqPanel->backdrop;
    auto& inputBackdrop = ed.micLinePanel->backdrop;
    // Larger knob frames decode on workers while smaller ones are drawn: paint what is settled.
    const auto paintAll = [&ed] (float displayScale = 1.0f)
    {
        ed.createComponentSnapshot (ed.getLocalBounds(), true, displayScale);
        while (rindle::FilmstripStore::instance().isDecoding())
            juce::Thread::sleep (5);
        return ed.createComponentSnapshot (ed.getLocalBounds(), true, displayScale);
    };
    // What the window shows with its caches as they are, against one drawn from scratch.
    const auto expectSameAsFresh = [&] (const char* state, float displayScale = 1.0f)
    {
        const auto cached = paintAll (displayScale);
        ed.chromeCache = {};
        eqBackdrop.clear();
        inputBackdrop.clear();
        EXPECT_EQ (differingPixels (cached, paintAll (displayScale)), 0) << state << " at " << displayScale;
    };

    paintAll();
    const int eqBuilt = eqBackdrop.rebuildCount, inputBuilt = inputBackdrop.rebuildCount;
    EXPECT_TRUE (ed.micLinePanel->isOpaque());
    EXPECT_TRUE (ed.eqPanel->isOpaque());

    // Help, meters and language leave the backdrops alone.
    processor().uiHelpMode = true;
    processor().uiPeakMode = true;
    processor().uiLanguageJa = true;
    ticks (2);
    paintAll();
    EXPECT_EQ (eqBackdrop.rebuildCount, eqBuilt);
    EXPECT_EQ (inputBackdrop.rebuildCount, inputBuilt);
    expectSameAsFresh ("collapsed");

    ed.toggleEQFreqView();
    expectSameAsFresh ("expanded");
    ed.toggleEQPanel();
    // The compact strip lies over the input panel and must let it show between its buttons.
    EXPECT_FALSE (ed.eqPanel->isOpaque());
    expectSameAsFresh ("expanded without knobs");
    ed.toggleEQPanel();
    EXPECT_TRUE (ed.eqPanel->isOpaque());
    expectSameAsFresh ("expanded again");

    processor().uiScalePercent = 150;
    ticks (1);
    expectSameAsFresh ("150 %");

    // Greyed knobs draw over the backdrop; their shadows stay where they were.
    ed.eqPanel->lfGainKnob.setEnabled (false);
    expectSameAsFresh ("a greyed knob");

    // Displays of a higher density: whole-pixel placements copy the caches, the others are
    // resampled by the renderer.
    for (const float displayScale : { 2.0f, 1.5f, 1.25f })
        expectSameAsFresh ("display scale", displayScale);
}

//==================================================================================================
TEST_F (EditorTest, ChromeRailsGapsAndCacheKey)
{
    auto& ed = open();
    const auto key = ed.chromeCacheKey();
    auto img = ed.createComponentSnapshot (ed.getLocalBounds(), false, 1.0f);
    const int painted = ed.chromePaintCount;

    // Help and meters leave the faceplate alone.
    processor().uiHelpMode = true;
    ticks (2);
    processor().uiPeakMode = true;
    ticks (1);
    EXPECT_EQ (ed.chromeCacheKey(), key);
    ed.createComponentSnapshot (ed.getLocalBounds(), false, 1.0f);
    EXPECT_EQ (ed.chromePaintCount, painted);

    ed.toggleEQFreqView();
    ed.createComponentSnapshot (ed.getLocalBounds(), false, 1.0f);
    EXPECT_EQ (ed.chromePaintCount, painted + 1);

    // Expanded with knobs: black between the input panel's lower rail and the EQ panel's upper
    // rail, except the EQ Knobs button's rows.
    img = ed.createComponentSnapshot (ed.getLocalBounds(), false, 1.0f);
    for (const int y : { 281, 283, 309, 311 })
        EXPECT_EQ (img.getPixelAt (550, y).getARGB(), 0xff000000u) << y;
    EXPECT_NE (img.getPixelAt (550, 296).getARGB(), 0xff000000u);
    // The wood strip between the top bar and the first rail, and the texture on the panels' rows.
    const auto wood = img.getPixelAt (550, 52);
    EXPECT_GT (wood.getRed(), wood.getBlue() + 15) << wood.toDisplayString (false);
    const auto face = img.getPixelAt (550, 164);
    EXPECT_GT (face.getBrightness(), 0.2f) << face.toDisplayString (false);
    EXPECT_TRUE (rindle::vintageBluePanelTexture().isValid());
}

//==================================================================================================
TEST (HelpLayout, SegmentsOfTheTableAndMarks)
{
    const auto& texts = HelpTexts::get();
    auto count = [&] (const char* key, bool ja)
    { return rindle::splitHelpSegments (rindle::helpTextForLanguage (texts.at (key), ja)).size(); };
    EXPECT_EQ (count ("input", false), 2u);
    EXPECT_EQ (count ("gpuProcessing", false), 3u);

    using P = rindle::HelpPiece;
    EXPECT_EQ (rindle::splitHelpSegments ("a {warn}b{/warn} c"),
               (std::vector<P> { { "a ", false }, { "b", true }, { " c", false } }));
    EXPECT_EQ (rindle::splitHelpSegments ("a {warn}rest"), (std::vector<P> { { "a ", false }, { "rest", true } }));
    EXPECT_EQ (rindle::helpTextForLanguage ("only one", true), "only one");
    EXPECT_EQ (rindle::helpTextForLanguage ("en\n\nja", true), "ja");
}

TEST (HelpLayout, JapaneseLinesFitAndObeyTheLineRule)
{
    const auto faces = rindle::TextFaces::shared();
    const rindle::TextFaces ja { faces.japanese, faces.japanese };
    ASSERT_NE (faces.japanese, nullptr);
    int checkedLines = 0;
    for (const auto& [key, text] : HelpTexts::get())
        for (const float width : { 300.0f, 517.0f, 1068.0f })
        {
            const auto pieces = rindle::splitHelpSegments (rindle::helpTextForLanguage (text, true));
            const auto lines = rindle::breakHelpLines (pieces, width, true,
                                                       [&] (const juce::String& t, bool)
                                                       { return rindle::mixedTextWidth (t, 14.0f, ja); });
            juce::String joined;
            for (const auto& p : lines)
                joined += p.text;
            const auto split = juce::StringArray::fromLines (joined);
            for (const auto& line : split)
            {
                ++checkedLines;
                EXPECT_LE (rindle::mixedTextWidth (line, 14.0f, ja), width + 0.01f) << key << ": " << line;
                ASSERT_TRUE (line.isNotEmpty()) << key;
                EXPECT_FALSE (rindle::helpLineMayNotEndWith (line.getLastCharacter())) << key << ": " << line;
            }
            for (int i = 1; i < split.size(); ++i)
                EXPECT_FALSE (rindle::helpLineMayNotStartWith (split[i][0])) << key << ": " << split[i];
            // Nothing lost but the spaces at the breaks.
            juce::String original;
            for (const auto& p : pieces)
                original += p.text;
            EXPECT_EQ (joined.removeCharacters ("\n "), original.removeCharacters (" ")) << key;
        }
    EXPECT_GT (checkedLines, 100);
}

TEST_F (EditorTest, HelpBandGeometryTimingAndLanguage)
{
    auto& ed = open();
    ed.stopTimer(); // only the ticks below advance the fade, however busy the machine is
    ed.setHelpMode (true);
    EXPECT_TRUE (processor().uiHelpMode.load());

    // The lowest control with help (in the bottom bar): its bottom edge reaches into the band
    // area, so the band goes up. The highest EQ control keeps it at the bottom.
    juce::Component* lower = nullptr;
    juce::Component* upper = nullptr;
    for (const auto& [component, text] : ed.helpTexts)
    {
        const auto b = ed.getLocalArea (component->getParentComponent(), component->getBounds());
        if (component->isShowing()
            && (lower == nullptr
                || b.getBottom() > ed.getLocalArea (lower->getParentComponent(), lower->getBounds()).getBottom()))
            lower = component;
        if (ed.eqPanel->isParentOf (component))
        {
            if (upper == nullptr
                || b.getBottom() < ed.getLocalArea (upper->getParentComponent(), upper->getBounds()).getBottom())
                upper = component;
        }
    }
    ASSERT_NE (lower, nullptr);
    ASSERT_NE (upper, nullptr);

    warpPointer (*upper, upper->getLocalBounds().getCentre().toFloat());
    moveTo (*upper, upper->getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (ed.hoveredHelpTarget, upper);
    ticks (15);
    EXPECT_EQ (ed.helpAlpha, 0.0f);
    ticks (1);
    EXPECT_NEAR (ed.helpAlpha, 0.15f, 1e-6f);
    ticks (6);
    EXPECT_EQ (ed.helpAlpha, 1.0f);

    EXPECT_EQ (ed.helpFont.getHeight(), 14.0f);
    EXPECT_EQ (ed.helpPadX, 16);
    EXPECT_EQ (ed.helpPadY, 8);
    EXPECT_EQ (ed.helpLineSpacing, 6.0f);
    EXPECT_LE (ed.helpBandBounds.getHeight(), 264);
    const bool upperAtBottom = ed.helpBandBounds.getBottom() == ed.getHeight();
    auto band = ed.createComponentSnapshot (ed.helpBandBounds, false, 1.0f);
    EXPECT_LT (band.getPixelAt (band.getWidth() - 3, band.getHeight() / 2).getBrightness(), 0.25f);

    // Japanese at once, within the band, the warning span bold.
    const auto englishLines = ed.helpLines;
    processor().uiLanguageJa = true;
    ticks (1);
    ed.rebuildHelpLayoutIfNeeded();
    EXPECT_NE (ed.helpLines, englishLines);
    EXPECT_LE (ed.helpTextHeight + 2 * ed.helpPadY, (float) ed.helpBandBounds.getHeight() + 0.5f);

    // The lower knob moves the band to the top.
    moveTo (*lower, lower->getLocalBounds().getCentre().toFloat());
    ed.rebuildHelpLayoutIfNeeded();
    const auto lowerBottom = ed.getLocalArea (lower->getParentComponent(), lower->getBounds()).getBottom();
    ASSERT_GT (lowerBottom, ed.getHeight() - ed.helpBandBounds.getHeight());
    EXPECT_EQ (ed.helpBandBounds.getY(), 0);
    EXPECT_TRUE (upperAtBottom);

    // A toggle button has no help: the band goes at once.
    moveTo (ed.eqCurveButton, { 10.0f, 10.0f });
    EXPECT_EQ (ed.hoveredHelpTarget, nullptr);
    EXPECT_FALSE (ed.rebuildHelpLayoutIfNeeded());

    // The curve view is not listened to: moving onto it keeps the last control's band.
    moveTo (*upper, upper->getLocalBounds().getCentre().toFloat());
    ed.toggleEQFreqView();
    moveTo (*ed.eqFreqView, { 100.0f, 100.0f });
    EXPECT_EQ (ed.hoveredHelpTarget, upper);

    // Leaving the window clears the target on the next tick.
    warpPointer (ed, { -50.0f, -50.0f });
    ticks (1);
    EXPECT_EQ (ed.hoveredHelpTarget, nullptr);

    ed.setHelpMode (false);
    EXPECT_EQ (ed.helpAlpha, 0.0f);
    EXPECT_FALSE (processor().uiHelpMode.load());
}

// One line pitch for both languages: Play's 14 design pixels of line box plus the 6 of line
// spacing, at every window size, with the lines broken where the editor broke them (the
// framework must not wrap a Japanese line a second time). A long text with a warning span is
// shown in each language.
TEST_F (EditorTest, HelpLinesOfBothLanguagesAreEquallyFarApart)
{
    for (int percent : { 75, 100, 150, 200 })
    {
        auto& ed = open (percent);
        ed.setHelpMode (true);
        // The control whose English text is the longest one with a warning span.
        juce::Component* target = nullptr;
        for (const auto& [component, text] : ed.helpTexts)
            if (text.contains ("{warn}")
                && (target == nullptr || text.indexOf ("\n\n") > ed.helpTexts[target].indexOf ("\n\n")))
                target = component;
        ASSERT_NE (target, nullptr);
        warpPointer (*target, target->getLocalBounds().getCentre().toFloat());
        moveTo (*target, target->getLocalBounds().getCentre().toFloat());
        ticks (23);
        ASSERT_EQ (ed.helpAlpha, 1.0f);

        const float s = (float) ed.getWidth() / 1100.0f;
        for (bool ja : { false, true })
        {
            processor().uiLanguageJa = ja;
            ticks (1);
            ASSERT_TRUE (ed.rebuildHelpLayoutIfNeeded());
            int lines = 1;
            for (const auto& piece : ed.helpLines)
                lines += piece.text.containsChar ('\n') ? 1 : 0;
            ASSERT_GT (lines, 1) << percent << (ja ? " ja" : " en");
            // The layout's height: a pitch per line break, then the last line's own height.
            const float pitch = (ed.helpTextHeight - ed.helpFont.getHeight()) / (float) (lines - 1);
            EXPECT_NEAR (pitch, 20.0f * s, 0.5f) << percent << " % " << (ja ? "Japanese" : "English") << ": " << lines
                                                 << " lines, " << ed.helpTextHeight << " px";
            pump (50);
            snapshot (ed, "help-" + juce::String (ja ? "ja" : "en") + "-" + juce::String (percent));
        }
        // Help mode and the language are remembered for the next editor: leave both as found.
        processor().uiLanguageJa = false;
        ticks (1);
        ed.setHelpMode (false);
        closeEditor();
    }
}

//==================================================================================================
namespace
{
std::vector<juce::String> labels (const std::vector<Item>& items)
{
    std::vector<juce::String> out;
    for (const auto& i : items)
        out.push_back (i.kind == Item::separator ? juce::String ("-") : i.label);
    return out;
}
} // namespace

TEST_F (EditorTest, SettingsMenuRowsAndPlacement)
{
    auto& ed = open();
    ed.showSettingsMenu();
    pump (10);
    ASSERT_TRUE (ed.settingsMenu.isVisible());
    EXPECT_EQ (labels (ed.settingsMenu.items),
               (std::vector<juce::String> { "About", "-", "Language", "-", "Edit While Bypassed", "Impedance Morph",
                                            "v1.0 Mode", "-", "Window Size" }));
    EXPECT_EQ (ed.settingsMenu.getRight(), 1090);
    EXPECT_EQ (ed.settingsMenu.getY(), 36);
    EXPECT_EQ (ed.settingsMenu.getHeight(), 191);
    const auto& sizes = ed.settingsMenu.items.back().children;
    ASSERT_EQ (sizes.size(), 6u);
    EXPECT_EQ (sizes[2].label, "100% (Default)");
    EXPECT_TRUE (sizes[2].checked);
    EXPECT_EQ (ed.settingsMenu.items[2].children[1].label,
               juce::String (juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")));

    processor().updateAvailable = true;
    processor().latestVersion = "1.4.0";
    processor().updateUrl = "https://example.invalid/download";
    ed.showSettingsMenu();
    pump (10);
    EXPECT_EQ (ed.settingsMenu.items[0].label, "Update Available: v1.4.0");
    EXPECT_EQ (ed.settingsMenu.items[1].kind, (int) Item::separator);
    EXPECT_EQ (ed.settingsMenu.getHeight(), 226);

    // A resize closes it.
    ed.setSize (1210, 873);
    EXPECT_FALSE (ed.settingsMenu.isVisible());
}

TEST_F (EditorTest, SettingsMenuActions)
{
    auto& ed = open();
    ed.showSettingsMenu();
    pump (10);
    auto find = [&] (const juce::String& label) -> Item&
    {
        for (auto& i : ed.settingsMenu.items)
            if (i.label == label)
                return i;
        throw std::runtime_error ("no row");
    };

    // Language: at once, stored, copied for later instances.
    ed.settingsMenu.items[2].children[1].onSelect();
    EXPECT_TRUE (ed.languageJa);
    EXPECT_TRUE (processor().uiLanguageJa.load());

    // Edit While Bypassed: flips, not a session setting (a later instance starts without it,
    // but with the language).
    find ("Edit While Bypassed").onSelect();
    EXPECT_TRUE (processor().editWhileBypassed.load());
    {
        rindle::TamselProcessor later;
        EXPECT_FALSE (later.editWhileBypassed.load());
        EXPECT_TRUE (later.uiLanguageJa.load());
        later.uiLanguageJa = false;
        later.captureSessionUi();
    }

    // Impedance Morph: stored, a switch requested, the input panel told on the next tick at most.
    processor().switchPending = false;
    find ("Impedance Morph").onSelect();
    EXPECT_TRUE (processor().impMorphVariable.load());
    EXPECT_TRUE (processor().switchPending.load());

    // v1.0 Mode: one gesture.
    gestures().clear();
    find ("v1.0 Mode").onSelect();
    EXPECT_GT (processor().apvts.getParameter ("v10Mode")->getValue(), 0.5f);
    EXPECT_EQ (gestures().begins ("v10Mode"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // 125 %: resized, stored, the menu reopens at the new scale with 125 ticked.
    ed.settingsMenu.items.back().children[4].onSelect();
    EXPECT_EQ (ed.getWidth(), 1375);
    EXPECT_EQ (ed.getHeight(), 992);
    EXPECT_EQ (processor().uiScalePercent.load(), 125);
    EXPECT_FALSE (ed.settingsMenu.isVisible());
    pump (30);
    ASSERT_TRUE (ed.settingsMenu.isVisible());
    EXPECT_FLOAT_EQ (ed.settingsMenu.scale, 1.25f);
    EXPECT_TRUE (ed.settingsMenu.items.back().children[4].checked);
    EXPECT_FALSE (ed.settingsMenu.items.back().children[2].checked);
}

TEST_F (EditorTest, SettingsMenuAt150PercentSitsThreePixelsBelow)
{
    auto& ed = open (150);
    ed.showSettingsMenu();
    pump (10);
    EXPECT_EQ (ed.settingsMenu.getY(), 51 + 3);
    EXPECT_EQ (ed.settingsMenu.getHeight(), 286);
    EXPECT_EQ (ed.settingsMenu.getRight(), 1635);
}

TEST (PresetMenu, MarksTheCurrentPresetInsideSections)
{
    auto item = [] (int kind, int id, std::vector<Item> children = {})
    {
        Item i;
        i.kind = kind;
        i.radioGroup = id;
        i.checked = true;
        i.children = std::move (children);
        return i;
    };
    std::vector<Item> items { item (Item::action, 1), item (Item::action, 1000), item (Item::separator, 0),
                              item (Item::section, 0, { item (Item::action, 1001), item (Item::action, 1002) }),
                              item (Item::toggle, 1002) };
    rindle::markPresetSelection (items, 1002);
    EXPECT_FALSE (items[0].checked);
    EXPECT_FALSE (items[1].checked);
    EXPECT_FALSE (items[3].children[0].checked);
    EXPECT_TRUE (items[3].children[1].checked);
    EXPECT_TRUE (items[4].checked); // not an action: left alone
    rindle::markPresetSelection (items, 0);
    EXPECT_FALSE (items[3].children[1].checked);
}

TEST_F (EditorTest, AboutDialogOutlivesTheEditor)
{
    auto& ed = open();
    const auto message = rindle::aboutMessage();
    for (const char* needed : { "Rindle Tamsel", "1.3.1", "Quorrel", "Open Font License", "JUCE", "VST3 SDK",
                                "Apache License, Version 2.0" })
        EXPECT_TRUE (message.contains (needed)) << needed;

    ed.showAboutDialog();
    pump (20);
    auto* modal = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (modal, nullptr);
    juce::Component::SafePointer<juce::Component> dialog (modal);

    closeWindow();
    editor.reset();
    pump (20);
    ASSERT_NE (dialog.getComponent(), nullptr);
    dialog->repaint();
    (void) dialog->createComponentSnapshot (dialog->getLocalBounds()); // paints with the kept look-and-feel
    modal->exitModalState (0);
    pump (30);
    EXPECT_EQ (dialog.getComponent(), nullptr);
}
} // namespace

namespace
{
// The processor's own listener list. The framework reads it on the audio thread for every
// automated value without the lock that guards it, so nothing may be added to or removed from
// it while audio runs. Named through an explicit instantiation, which may name a private member.
juce::Array<juce::AudioProcessorListener*>& processorListeners (juce::AudioProcessor&);
template <juce::Array<juce::AudioProcessorListener*> juce::AudioProcessor::*member>
struct ProcessorListenersAccess
{
    friend juce::Array<juce::AudioProcessorListener*>& processorListeners (juce::AudioProcessor& p)
    {
        return p.*member;
    }
};
template struct ProcessorListenersAccess<&juce::AudioProcessor::listeners>;

TEST_F (EditorTest, ClosingDuringADragLeavesNoGestureOpen)
{
    const auto listenersBefore = processorListeners (processor()).size();
    auto& ed = open();
    EXPECT_EQ (processorListeners (processor()).size(), listenersBefore) << "the editor listens to the processor";
    auto& knob = ed.eqPanel->knobAt (3);
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    gestures().clear();
    press (knob, centre);
    moveTo (knob, centre.translated (0.0f, -20.0f));
    moveTo (knob, centre.translated (0.0f, -40.0f));
    ASSERT_EQ (gestures().total (rindle::uitest::GestureRecorder::Kind::begin), 1);
    closeEditor();
    EXPECT_EQ (processorListeners (processor()).size(), listenersBefore);
    pump (20);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    EXPECT_FALSE (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());

    // A gesture the controls never end (no mouse-up reaches them) is ended when the editor goes.
    open();
    gestures().clear();
    auto* trim = processor().apvts.getParameter ("outputTrim");
    trim->beginChangeGesture();
    trim->setValueNotifyingHost (0.6f);
    closeEditor();
    EXPECT_EQ (gestures().ends ("outputTrim"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}
} // namespace


namespace
{
TEST_F (EditorTest, BarsReachTheEditorHelpMenusAndPresetList)
{
    auto& ed = open();
    EXPECT_EQ (ed.topBar->getBounds(), juce::Rectangle<int> (0, 0, 1100, 40));
    EXPECT_EQ (ed.bottomBar->getBounds(), juce::Rectangle<int> (0, 754, 1100, 40));

    // The help button finds the editor and switches help mode.
    ed.topBar->helpButton.triggerClick();
    pump (10);
    EXPECT_TRUE (ed.helpMode);
    EXPECT_TRUE (processor().uiHelpMode.load());

    // A bottom-bar control reaches into the band area: the band goes to the top.
    juce::Component* barControl = nullptr;
    for (const auto& [component, text] : ed.helpTexts)
        if (ed.bottomBar->isParentOf (component) && component->isShowing())
            barControl = component;
    ASSERT_NE (barControl, nullptr);
    moveTo (*barControl, barControl->getLocalBounds().getCentre().toFloat());
    ASSERT_TRUE (ed.rebuildHelpLayoutIfNeeded());
    EXPECT_EQ (ed.helpBandBounds.getY(), 0);

    // The preset menu: as wide as the box, below it, the current preset ticked.
    processor().currentPresetId = 1;
    ed.showPresetMenu();
    pump (10);
    ASSERT_TRUE (ed.presetMenu.isVisible());
    const auto box = ed.getLocalArea (ed.topBar.get(), ed.topBar->presetBox.getBounds());
    EXPECT_EQ (ed.presetMenu.getX(), box.getX());
    EXPECT_EQ (ed.presetMenu.getWidth(), box.getWidth());
    EXPECT_EQ (ed.presetMenu.getY(), box.getBottom() + 2);
    int ticked = 0;
    for (const auto& item : ed.presetMenu.items)
        ticked += item.checked ? 1 : 0;
    EXPECT_EQ (ticked, 1);

    // While it shows, a saved preset does not rebuild the list under it; once closed it does.
    const auto itemsBefore = ed.topBar->presetMenuItems.size();
    juce::File (processor().getUserPresetDirectory()).createDirectory();
    processor().getUserPresetDirectory().getChildFile ("Added.qrpd").replaceWithText ("<Parameters/>");
    processor().presetListDirty = true;
    ticks (1);
    EXPECT_TRUE (processor().presetListDirty.load());
    ed.presetMenu.dismiss();
    ticks (1);
    EXPECT_FALSE (processor().presetListDirty.load());
    EXPECT_GT (ed.topBar->presetMenuItems.size(), itemsBefore);
}
} // namespace

namespace
{
// For a developer to look at: build/ui-snapshots/editor-expanded-100.png.
TEST_F (EditorTest, SnapshotForTheEye)
{
    auto& ed = open (100, true, true);
    pump (50);
    snapshot (ed, "editor-expanded-100");
}
} // namespace
