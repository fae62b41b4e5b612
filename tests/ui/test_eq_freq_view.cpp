// The EQ curve view driven the way a user drives it: node drags and their limits, popup-clicks,
// double-click resets, the wheel, the value popup and its inline editor, the badges, and the
// view's snapshots at every scale.
#include "UiHarness.h"
#include "ProcessorInternals.h"
#include "XWindowPixels.h"

#include "ui/controls/UiFunctions.h"
#include "ui/panels/EQFreqView.h"

#include <cmath>
#include <map>
#include <random>
#include <vector>

using rindle::test::ProcessorInternals;

namespace
{
using rindle::EQFreqView;
using rindle::uitest::UiTest;
using Node = EQFreqView::DragTarget;

const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
const juce::ModifierKeys ctrlLeft { juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier };

struct EqViewTest : UiTest
{
    void TearDown() override
    {
        closeWindow();
        view.reset();
        UiTest::TearDown();
    }

    /** The view as the expanded editor places it: full width, 326 design pixels high, in a
        window of the editor's width. A second call rescales it. */
    void open (int percent = 100)
    {
        const int w = 1100 * percent / 100;
        const int h = (int) std::nearbyint (326.0 * percent / 100.0); // halves to even
        if (view == nullptr)
        {
            view = std::make_unique<EQFreqView> (processor());
            show (*view, { 0, 0, w, h }, w, h + 40);
            view->setEqDisplay (0, true);
            view->setFftChannelContext (
                false, ProcessorInternals::paramValue (processor(), rindle::ids::msStereoMode) > 0.5f, true, 0);
        }
        else
        {
            resizeWindow (w, h + 40);
            view->setBounds (0, 0, w, h);
            pump();
        }
        paintNow();
    }

    /** One paint, as the screen would get it: the popup rows and badges are laid out. */
    juce::Image paintNow() { return view->createComponentSnapshot (view->getLocalBounds()); }

    void set (const char* id, float plain)
    {
        ASSERT_TRUE (ProcessorInternals::setPlainValueNotifyingHost (processor(), id, plain)) << id;
        pump();
        view->refreshCurvesIfChanged();
    }
    float value (const char* id) { return rindle::uiParamValue (processor().apvts, id); }

    juce::Point<float> nodeAt (Node t) const
    {
        const auto l = view->makeLayout();
        return { l.xForFreq (view->bandFreqHz (t)), l.yForDb (view->bandNodeDb (t)) };
    }

    /** Points the real pointer at pos and sends the move, as a pointer arriving there does. */
    void hover (juce::Point<float> pos)
    {
        warpPointer (*view, pos);
        moveTo (*view, pos);
    }

    /** Waits until the node's popup is fully shown (or the time runs out). */
    bool waitForPopup (Node t, int maxMs = 2000)
    {
        auto shown = [&] { return view->getPopupTarget() == t && view->getPopupAlpha() >= 1.0f; };
        for (int waited = 0; waited < maxMs && ! shown(); waited += 20)
            pump (20);
        paintNow();
        return shown();
    }

    std::unique_ptr<EQFreqView> view;
};

//==================================================================================================
TEST_F (EqViewTest, GridLinesFollowTheDbScale)
{
    open();
    for (int scale : { 3, 6, 12, 18, 5 })
    {
        view->setDbScale (scale);
        const auto image = paintNow();
        const auto l = view->makeLayout();
        const float S = (float) scale;
        for (float v : { -S, -S / 2.0f, S / 2.0f, S })
        {
            const int y = (int) l.yForDb (v);
            const auto line = image.getPixelAt (700, y), beside = image.getPixelAt (700, y + 3);
            EXPECT_GT (line.getBrightness(), beside.getBrightness() + 0.02f) << scale << " " << v;
        }
    }
    // The frequency lines at 1 kHz and 10 kHz.
    const auto image = paintNow();
    for (float f : { 1000.0f, 10000.0f })
    {
        const int x = (int) view->makeLayout().xForFreq (f);
        EXPECT_GT (image.getPixelAt (x, 60).getBrightness(), image.getPixelAt (x + 3, 60).getBrightness() + 0.02f) << f;
    }
}

// The dB labels are drawn brighter than their faint lines (0x66 white over the plot, not the
// lines' 0x22), so that they can be read at 75 %; the frequency labels, "20k" included, stand
// whole in the view at every scale.
TEST_F (EqViewTest, GridLabelsAreReadableAndWhole)
{
    for (int percent : { 75, 100, 150, 200 })
    {
        open (percent);
        view->setFFTEnabled (false);
        const auto image = paintNow();
        const auto l = view->makeLayout();
        const float F = juce::jlimit (9.0f, 24.0f, 12.0f * l.scale);
        const auto background = juce::Colour (0xff646466).darker (0.55f);
        const float bg = (float) background.getGreen();
        const int S = 12;
        for (float v : { (float) -S, -S / 2.0f, 0.0f, S / 2.0f, (float) S })
        {
            // The brightest pixel of the label's box: a glyph stroke fully covered by the text.
            const juce::Rectangle<int> box (2, (int) (l.yForDb (v) - 0.65f * F), (int) l.plot.getX() - 4,
                                            (int) (1.35f * F));
            float brightest = 0.0f;
            for (int y = box.getY(); y < box.getBottom(); ++y)
                for (int x = box.getX(); x < box.getRight(); ++x)
                    brightest = juce::jmax (brightest, (float) image.getPixelAt (x, y).getGreen());
            // 0x66 of white over the background reaches 40 % of the way to white; 0x22 only 13 %.
            EXPECT_GT ((brightest - bg) / (255.0f - bg), 0.3f) << percent << " % " << v << " dB";
        }

        // "20k": its ink lies inside the view with a column of background to its right, and it
        // is as wide as "20k" drawn on its own in the grid font (nothing of it cut away).
        const int labelTop = (int) (l.plot.getBottom() + 3.0f * l.scale), labelBottom = labelTop + (int) (1.35f * F);
        const float xLast = l.xForFreq (20000.0f);
        int inkLeft = image.getWidth(), inkRight = -1;
        for (int x = (int) (xLast - 30.0f * l.scale); x < image.getWidth(); ++x)
            for (int y = labelTop; y < juce::jmin (labelBottom, image.getHeight()); ++y)
                if ((float) image.getPixelAt (x, y).getGreen() > bg + 20.0f)
                {
                    inkLeft = juce::jmin (inkLeft, x);
                    inkRight = juce::jmax (inkRight, x);
                }
        ASSERT_GE (inkRight, 0) << percent;
        EXPECT_LE (inkRight, image.getWidth() - 1 - juce::roundToInt (2.0f * l.scale))
            << percent << " %: 20k reaches the view's edge";
        const float natural = rindle::playFontFor (*view, F).getStringWidthFloat ("20k");
        EXPECT_GE ((float) (inkRight - inkLeft + 1), natural - 2.0f) << percent << " %: 20k is cut";
    }
}

TEST_F (EqViewTest, DragLimitsByNodeVersionAndRangeSwitch)
{
    struct Case
    {
        Node node;
        int version;
        const char* rangeSwitch;
        float dx;
        const char* id;
        float expected;
    };
    const Case cases[] {
        { Node::lmf, 0, nullptr, -1000.0f, "lmfFreq", 200.0f },
        { Node::lmf, 0, "lmfDiv3", -1000.0f, "lmfFreq", 50.0f },
        { Node::lmf, 1, "lmfDiv3", -1000.0f, "lmfFreq", 200.0f },
        { Node::lmf, 3, nullptr, 1000.0f, "lmfFreq", 2500.0f },
        { Node::hmf, 0, nullptr, 1000.0f, "hmfFreq", 7000.0f },
        { Node::hmf, 0, "hmfX3", 1000.0f, "hmfFreq", 18000.0f },
        { Node::hmf, 2, "hmfX3", 1000.0f, "hmfFreq", 7000.0f },
        { Node::hpf, 0, nullptr, -1000.0f, "hpfStep", 20.0f }, // the plot's edges: never off
        { Node::lpf, 0, nullptr, 1000.0f, "lpfStep", 20000.0f },
        { Node::lf, 2, nullptr, -1000.0f, "lfStep", 30.0f },
        { Node::hf, 1, nullptr, 1000.0f, "hfStep", 16000.0f },
    };
    open();
    for (const auto& c : cases)
    {
        set ("eqVersion", (float) c.version);
        set ("lmfDiv3", 0.0f);
        set ("hmfX3", 0.0f);
        if (c.rangeSwitch != nullptr)
            set (c.rangeSwitch, 1.0f);
        set ("hpfStep", 100.0f);
        set ("lpfStep", 12000.0f); // clear of the HF node, which comes first
        set ("lmfFreq", 1000.0f);
        set ("hmfFreq", 3000.0f);

        gestures().clear();
        const auto from = nodeAt (c.node);
        drag (*view, from, from + juce::Point<float> (c.dx, 0.0f));
        EXPECT_NEAR (value (c.id), c.expected, c.expected * 1e-3f) << c.id << " version " << c.version;
        EXPECT_EQ (gestures().begins (c.id), 1) << c.id;
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        advance (1000);
    }
}

TEST_F (EqViewTest, GainDragSpanAndLimits)
{
    struct Case
    {
        int dbScale, version;
        float dy, expected;
    };
    const Case cases[] {
        { 12, 0, -149.0f, 18.0f },                           // half the plot up at 12: +18 dB
        { 12, 0, 149.0f, -18.0f },  { 3, 0, -298.0f, 9.0f }, // a full-height drag at 3 dB: 9 dB
        { 18, 0, -100.0f, 18.12f },                          // 100 px of 298 at 54 dB
        { 12, 0, -600.0f, 22.0f },                           // limits by version, whatever the scale
        { 12, 1, -600.0f, 15.0f },  { 12, 2, 600.0f, -15.0f }, { 12, 3, -600.0f, 18.0f }, { 3, 3, -2000.0f, 18.0f },
    };
    open();
    for (const auto& c : cases)
    {
        set ("eqVersion", (float) c.version);
        set ("lfGain", 0.0f);
        view->setDbScale (c.dbScale);
        gestures().clear();
        const auto from = nodeAt (Node::lf);
        drag (*view, from, from + juce::Point<float> (0.0f, c.dy));
        EXPECT_NEAR (value ("lfGain"), c.expected, 0.011f) << c.dbScale << " " << c.version << " " << c.dy;
        EXPECT_NEAR (value ("lfStep"), 200.0f, 0.5f); // a vertical drag keeps the frequency
        EXPECT_EQ (gestures().begins ("lfGain"), 1);
        EXPECT_EQ (gestures().begins ("lfStep"), 1);
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        advance (1000);
    }
}

TEST_F (EqViewTest, FrequencyDragIsRelative)
{
    open();
    struct Case
    {
        float grabOffset, dx, expected;
    };
    for (auto c : { Case { 0.0f, 100.0f, 1943.0f }, Case { 0.0f, -100.0f, 515.0f }, Case { 7.0f, 100.0f, 1943.0f },
                    Case { -6.0f, -100.0f, 515.0f } })
    {
        set ("lmfFreq", 1000.0f);
        const auto node = nodeAt (Node::lmf);
        const auto from = node + juce::Point<float> (c.grabOffset, 3.0f);
        // Grabbing off-centre does not make the node jump.
        press (*view, from);
        moveTo (*view, from + juce::Point<float> (0.5f, 0.0f));
        EXPECT_NEAR (value ("lmfFreq"), 1000.0f, 6.0f);
        moveTo (*view, from + juce::Point<float> (c.dx, 0.0f));
        release (*view, from + juce::Point<float> (c.dx, 0.0f));
        EXPECT_NEAR (value ("lmfFreq"), c.expected, 1.0f) << c.grabOffset << " " << c.dx;
        advance (1000);
    }
}

TEST_F (EqViewTest, PopupClickTogglesTheEditedChannelsFlags)
{
    open();
    set ("lmfGain", 9.0f);
    set ("hpfStep", 100.0f);
    int toggles = 0;
    view->onBandMuteToggled = [&] { ++toggles; };

    struct Case
    {
        bool unlinked;
        Node node;
        juce::ModifierKeys mods;
    };
    for (auto c : { Case { false, Node::lmf, rightButton }, Case { false, Node::hpf, ctrlLeft },
                    Case { true, Node::lmf, ctrlLeft }, Case { true, Node::hpf, rightButton } })
    {
        const int ch = c.unlinked ? 1 : 0;
        if (c.unlinked)
        {
            set ("stereoLink", 0.0f);
            set ("lmfGainB", 9.0f);
            set ("hpfStepB", 100.0f);
            view->setEqDisplay (1, false);
        }
        auto flag = [&]
        { return c.node == Node::lmf ? processor().bandGainBypass[1][ch].load() : processor().cutMute[0][ch].load(); };
        const float curveBefore = view->getCurveDb()[c.node == Node::lmf ? 290 : 10];
        gestures().clear();
        const int togglesBefore = toggles;

        click (*view, nodeAt (c.node), c.mods);
        EXPECT_TRUE (flag());
        EXPECT_EQ (toggles, togglesBefore + 1);
        EXPECT_TRUE (gestures().all().empty()) << "a bypass changes no parameter";
        // The processor applied it at once and the curve was recomputed.
        EXPECT_GT (std::abs (view->getCurveDb()[c.node == Node::lmf ? 290 : 10] - curveBefore), 3.0f);
        EXPECT_EQ (view->getDragTarget(), Node::none);

        advance (1000);
        click (*view, nodeAt (c.node), c.mods);
        EXPECT_FALSE (flag());
        EXPECT_NEAR (view->getCurveDb()[c.node == Node::lmf ? 290 : 10], curveBefore, 0.01f);
        advance (1000);
    }
    // The other channel's flags were never touched.
    EXPECT_FALSE (processor().bandGainBypass[1][0].load() || processor().cutMute[0][0].load());
}

TEST_F (EqViewTest, MutedNodesDragOnlyWhenEditingWhileBypassed)
{
    open();
    processor().bandGainBypass[0][0] = true;
    const auto from = nodeAt (Node::lf);
    drag (*view, from, from + juce::Point<float> (0.0f, -60.0f));
    EXPECT_FLOAT_EQ (value ("lfGain"), 0.0f);
    EXPECT_EQ (view->getDragTarget(), Node::none);

    advance (1000);
    processor().editWhileBypassed = true;
    drag (*view, from, from + juce::Point<float> (0.0f, -60.0f));
    EXPECT_GT (value ("lfGain"), 5.0f);
}

TEST_F (EqViewTest, DoubleClickResetsButAPressRightAfterADragDrags)
{
    open();
    set ("lmfFreq", 500.0f);
    set ("lmfGain", 5.0f);
    set ("lmfQ", 2.0f);
    // The first click opens (and closes) an empty drag; the second resets.
    click (*view, nodeAt (Node::lmf));
    gestures().clear();
    click (*view, nodeAt (Node::lmf));
    EXPECT_NEAR (value ("lmfFreq"), 1000.0f, 0.5f);
    EXPECT_FLOAT_EQ (value ("lmfGain"), 0.0f);
    EXPECT_NEAR (value ("lmfQ"), 0.71f, 1e-4f);
    for (auto* id : { "lmfFreq", "lmfGain", "lmfQ" })
        EXPECT_EQ (gestures().begins (id), 1) << id;
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // A short drag, then at once a second press at the same place (a double-click by the
    // clock): a new drag, no reset.
    advance (1000);
    set ("lmfGain", 5.0f);
    const auto at = nodeAt (Node::lmf);
    drag (*view, at, at + juce::Point<float> (0.0f, -5.0f), 2);
    const float afterFirst = value ("lmfGain");
    EXPECT_GT (afterFirst, 5.0f);
    drag (*view, at, at + juce::Point<float> (0.0f, -6.0f), 2);
    EXPECT_GT (value ("lmfGain"), afterFirst);

    // HPF reset: back to off, and the node is gone.
    advance (1000);
    set ("hpfStep", 100.0f);
    doubleClick (*view, nodeAt (Node::hpf));
    EXPECT_FLOAT_EQ (value ("hpfStep"), 0.0f);
    EXPECT_TRUE (std::isnan (view->bandFreqHz (Node::hpf)));
}

/** Counts the wheel events that reach it from its child. */
struct WheelCatcher : juce::Component
{
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++count; }
    int count = 0;
};

TEST_F (EqViewTest, WheelChangesTheMidBandsQAndIsNeverPassedOn)
{
    view = std::make_unique<EQFreqView> (processor());
    WheelCatcher parent;
    parent.addAndMakeVisible (*view);
    view->setBounds (0, 0, 1100, 326);
    show (parent, { 0, 0, 1100, 326 }, 1100, 400);

    auto wheel = [&] (juce::Point<float> pos, float deltaY)
    {
        juce::MouseWheelDetails d {};
        d.deltaY = deltaY;
        d.isSmooth = false;
        moveTo (*view, pos);
        window().getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                              window().getLocalPoint (view.get(), pos), juce::Time::currentTimeMillis(),
                                              d);
        pump();
    };
    gestures().clear();
    wheel (nodeAt (Node::lmf), 0.4f);
    EXPECT_NEAR (value ("lmfQ"), 0.91f, 0.006f);
    EXPECT_EQ (gestures().begins ("lmfQ"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    wheel (nodeAt (Node::lmf), 20.0f);
    EXPECT_FLOAT_EQ (value ("lmfQ"), 3.5f);
    wheel (nodeAt (Node::hmf), -20.0f);
    EXPECT_FLOAT_EQ (value ("hmfQ"), 0.1f);
    gestures().clear();
    wheel (nodeAt (Node::lf), 1.0f);
    wheel ({ 300.0f, 40.0f }, 1.0f);
    EXPECT_TRUE (gestures().all().empty());
    EXPECT_EQ (parent.count, 0);

    // Unlinked on the second channel the "B" Q moves.
    ProcessorInternals::setPlainValueNotifyingHost (processor(), "stereoLink", 0.0f);
    view->setEqDisplay (1, false);
    wheel (nodeAt (Node::lmf), 0.2f);
    EXPECT_NEAR (value ("lmfQB"), 0.81f, 0.006f);
    EXPECT_NEAR (value ("lmfQ"), 3.5f, 1e-4f);
    closeWindow();
    parent.removeChildComponent (view.get());
}

TEST_F (EqViewTest, UnlinkedSecondChannelEditsTheBParameters)
{
    open();
    set ("stereoLink", 0.0f);
    view->setEqDisplay (1, false);
    gestures().clear();
    const auto from = nodeAt (Node::hmf);
    drag (*view, from, from + juce::Point<float> (-50.0f, -40.0f));
    EXPECT_NE (value ("hmfFreqB"), 3000.0f);
    EXPECT_GT (value ("hmfGainB"), 3.0f);
    EXPECT_FLOAT_EQ (value ("hmfGain"), 0.0f);
    EXPECT_NEAR (value ("hmfFreq"), 3000.0f, 0.5f);
    EXPECT_EQ (gestures().begins ("hmfFreq") + gestures().begins ("hmfGain"), 0);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    advance (1000);
    set ("hfGainB", 4.0f);
    doubleClick (*view, nodeAt (Node::hf));
    EXPECT_FLOAT_EQ (value ("hfGainB"), 0.0f);
}

TEST_F (EqViewTest, ADragKeepsItsParametersWhenTheChannelContextChanges)
{
    open();
    set ("stereoLink", 0.0f);
    view->setEqDisplay (0, false);
    gestures().clear();

    const auto from = nodeAt (Node::lmf);
    press (*view, from);
    moveTo (*view, from + juce::Point<float> (20.0f, -20.0f));
    // The link is automated on and off meanwhile, and the editor reports the other channel.
    view->setEqDisplay (1, false);
    moveTo (*view, from + juce::Point<float> (40.0f, -40.0f));
    release (*view, from + juce::Point<float> (40.0f, -40.0f));

    EXPECT_NEAR (value ("lmfGain"), 40.0f * 36.0f / 298.0f, 0.011f);
    EXPECT_FLOAT_EQ (value ("lmfGainB"), 0.0f);
    EXPECT_NEAR (value ("lmfFreqB"), 1000.0f, 0.5f);
    EXPECT_EQ (gestures().begins ("lmfGainB") + gestures().ends ("lmfGainB"), 0);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}

TEST_F (EqViewTest, ClosingTheViewDuringADragEndsItsGestures)
{
    open();
    gestures().clear();
    const auto from = nodeAt (Node::hf);
    press (*view, from);
    moveTo (*view, from + juce::Point<float> (-30.0f, -30.0f));
    EXPECT_EQ (gestures().begins ("hfGain"), 1);
    const auto at = window().getLocalPoint (view.get(), from);
    view.reset();
    release (window(), at);
    EXPECT_EQ (gestures().ends ("hfGain"), 1);
    EXPECT_EQ (gestures().ends ("hfStep"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}

//==================================================================================================
TEST_F (EqViewTest, PopupTimingHoverLingerAndKeep)
{
    open();
    hover (nodeAt (Node::lf) + juce::Point<float> (2.0f, 1.0f));
    pump (150);
    EXPECT_EQ (view->getHoverTarget(), Node::lf);
    EXPECT_LE (view->getPopupAlpha(), 0.01f); // still waiting for 300 ms
    EXPECT_TRUE (waitForPopup (Node::lf));
    EXPECT_EQ (view->getPopupTarget(), Node::lf);

    // Off the node: it lingers 2 s, then fades out.
    hover ({ 700.0f, 300.0f });
    pump (1000);
    EXPECT_GT (view->getPopupAlpha(), 0.99f);
    pump (1700);
    EXPECT_EQ (view->getPopupTarget(), Node::none);
    EXPECT_LE (view->getPopupAlpha(), 0.0f);

    // On the popup during the linger: kept as long as the pointer is there.
    hover (nodeAt (Node::lf));
    ASSERT_TRUE (waitForPopup (Node::lf));
    hover ({ 700.0f, 300.0f });
    pump (300);
    hover (view->getPopupRect().getCentre());
    pump (2600);
    EXPECT_GT (view->getPopupAlpha(), 0.99f);

    // A press shows a node's popup at once and keeps it until the release, even off the view.
    hover ({ 700.0f, 300.0f });
    pump (2600);
    const auto hf = nodeAt (Node::hf);
    warpPointer (*view, hf);
    press (*view, hf);
    moveTo (*view, hf + juce::Point<float> (5.0f, 0.0f));
    pump (250);
    EXPECT_EQ (view->getPopupTarget(), Node::hf);
    EXPECT_GT (view->getPopupAlpha(), 0.99f);
    warpPointer (*view, { 500.0f, 600.0f });
    moveTo (*view, { 500.0f, 600.0f });
    pump (2500);
    EXPECT_GT (view->getPopupAlpha(), 0.99f);
    release (*view, { 500.0f, 600.0f });
}

TEST_F (EqViewTest, PopupBoxesRowsAndWidthLimits)
{
    open();
    set ("lfStep", 100.0f);
    set ("lfGain", 6.0f);
    hover (nodeAt (Node::lf));
    ASSERT_TRUE (waitForPopup (Node::lf));
    auto box = view->getPopupRect();
    EXPECT_NEAR (box.getX(), 314.31f, 0.02f);
    EXPECT_NEAR (box.getY(), 129.33f, 0.02f);
    EXPECT_FLOAT_EQ (box.getWidth(), 142.0f);
    EXPECT_FLOAT_EQ (box.getHeight(), 46.0f);
    EXPECT_EQ (view->getRowCount(), 2);

    set ("digitalQ", 1.0f);
    set ("lmfGain", 12.0f);
    hover (nodeAt (Node::lmf));
    ASSERT_TRUE (waitForPopup (Node::lmf));
    box = view->getPopupRect();
    EXPECT_NEAR (box.getX(), 474.98f, 0.02f);
    EXPECT_NEAR (box.getY(), 79.67f, 0.02f);
    EXPECT_FLOAT_EQ (box.getWidth(), 142.0f);
    EXPECT_FLOAT_EQ (box.getHeight(), 63.0f);
    EXPECT_EQ (view->getRowCount(), 3);

    set ("hpfStep", 100.0f);
    hover (nodeAt (Node::hpf));
    ASSERT_TRUE (waitForPopup (Node::hpf));
    EXPECT_EQ (view->getRowCount(), 1);
    // Near the bottom-left: above and to the right, at least 8 px inside the plot.
    const auto plot = view->makeLayout().plot;
    EXPECT_GE (view->getPopupRect().getX(), plot.getX() + 8.0f);
    EXPECT_GE (view->getPopupRect().getY(), plot.getY() + 8.0f);

    // A single press on the popup does not drag the node beneath it.
    gestures().clear();
    press (*view, view->getPopupRect().getCentre());
    EXPECT_EQ (view->getDragTarget(), Node::none);
    release (*view, view->getPopupRect().getCentre());
    EXPECT_TRUE (gestures().all().empty());
}

TEST_F (EqViewTest, PopupWidthByScale)
{
    struct Case
    {
        int percent;
        float width;
    };
    for (auto c : { Case { 75, 132.0f }, Case { 150, 178.0f }, Case { 200, 178.0f } })
    {
        open (c.percent);
        hover (nodeAt (Node::lmf));
        ASSERT_TRUE (waitForPopup (Node::lmf)) << c.percent;
        EXPECT_FLOAT_EQ (view->getPopupRect().getWidth(), c.width) << c.percent;

        // The longest values fit beside their labels at every scale, although the box stops
        // growing at 178 px while its paddings and label column keep scaling.
        const float s = view->makeLayout().scale;
        const auto font = rindle::playFontFor (*view, juce::jlimit (10.0f, 16.0f, 12.0f * s));
        const auto row = view->getRowRect (1);
        for (auto [label, longest] :
             { std::pair { "Freq:", "18.000 kHz" }, { "Gain:", "-22.00 dB" }, { "Q:", "3.50" } })
        {
            const auto area = rindle::eqview::popupValueArea (row, juce::jmin (row.getWidth(), 52.0f * s),
                                                              font.getStringWidthFloat (label), s);
            EXPECT_LE (font.getStringWidthFloat (longest), area.getWidth()) << c.percent << " " << longest;
        }
        hover ({ 2.0f, 2.0f });
        pump (2600);
    }
}

TEST_F (EqViewTest, InlineEditorTextsAndCommits)
{
    open();
    set ("digitalQ", 1.0f);
    set ("lpfStep", 12000.0f);
    set ("hpfStep", 100.0f);

    struct Case
    {
        Node node;
        int row;
        const char* shown;
        const char* typed;
        const char* finish; // "return", "escape", "focus", "outside"
        const char* id;
        float expected;
    };
    const Case cases[] {
        { Node::lmf, 0, "1000", "2.5k", "return", "lmfFreq", 2500.0f },
        { Node::lmf, 1, "0.71", "1.25", "return", "lmfQ", 1.25f },
        { Node::lmf, 1, "1.25", "3", "escape", "lmfQ", 1.25f },
        { Node::hmf, 0, "3000", "1.2", "return", "hmfFreq", 1200.0f },
        { Node::lpf, 0, "12000", "5", "return", "lpfStep", 5000.0f },
        { Node::lmf, 0, "2500", "100000", "focus", "lmfFreq", 2500.0f },
        { Node::lmf, 0, "2500", "300", "outside", "lmfFreq", 300.0f },
        { Node::lmf, 2, "0", "-4.5", "return", "lmfGain", -4.5f },
        { Node::lmf, 2, "-4.5", "nan", "return", "lmfGain", -4.5f },
        { Node::hmf, 0, "1200", "nan", "return", "hmfFreq", 1200.0f },
        { Node::hmf, 0, "1200", "inf", "return", "hmfFreq", 1200.0f },
        { Node::lpf, 0, "5000", "30000", "return", "lpfStep", 22000.0f }, // typed: never off
        { Node::hpf, 0, "100", "1", "return", "hpfStep", 5.0f },
    };
    for (const auto& c : cases)
    {
        hover (nodeAt (c.node));
        ASSERT_TRUE (waitForPopup (c.node)) << c.typed;
        const auto row = view->getRowRect (c.row);
        hover (row.getCentre());
        doubleClick (*view, row.getCentre());
        auto* editor = view->getValueEditor();
        ASSERT_NE (editor, nullptr) << c.typed;
        EXPECT_EQ (editor->getText(), c.shown) << c.typed;
        editor->setText (c.typed, false);

        gestures().clear();
        const juce::String finish (c.finish);
        if (finish == "return")
            key (juce::KeyPress (juce::KeyPress::returnKey));
        else if (finish == "escape")
            key (juce::KeyPress (juce::KeyPress::escapeKey));
        else if (finish == "focus")
            focusOn (*view);
        else
            click (*view, { 900.0f, 40.0f });
        pump (50);
        EXPECT_EQ (view->getValueEditor(), nullptr) << c.typed;
        EXPECT_NEAR (value (c.id), c.expected, 0.006f * std::max (1.0f, c.expected / 100.0f)) << c.typed;
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        advance (1000);
    }
}

//==================================================================================================
TEST_F (EqViewTest, BadgeClicksCycleTheChannelViews)
{
    open();
    std::vector<std::pair<int, bool>> reports;
    int editClicks = 0;
    view->onFftViewCycleChanged = [&] (int c, bool user) { reports.push_back ({ c, user }); };
    view->onEditBadgeClicked = [&] { ++editClicks; };
    view->setFftChannelContext (false, false, true, 0);
    paintNow();

    struct Step
    {
        juce::ModifierKeys mods;
        const char* label;
        int source, cycle;
    };
    for (auto s : { Step { {}, "L", 0, 1 }, Step { {}, "R", 1, 2 }, Step { {}, "L+R", 2, 0 },
                    Step { rightButton, "R", 1, 2 }, Step { ctrlLeft, "L", 0, 1 } })
    {
        click (*view, view->getFftBadgeRect().getCentre(), s.mods);
        paintNow();
        EXPECT_EQ (view->getFftChannelName(), s.label);
        EXPECT_EQ (processor().fftSourceSelect.load(), s.source);
        ASSERT_FALSE (reports.empty());
        EXPECT_EQ (reports.back(), std::make_pair (s.cycle, true));
        EXPECT_FLOAT_EQ (view->getPreSpectrumDb()[100], -120.0f);
        advance (1000);
    }

    // Linked: the "EDIT: " badge does nothing.
    click (*view, view->getEditBadgeRect().getCentre());
    EXPECT_EQ (editClicks, 0);

    // Unlinked, M/S, second channel: EDIT: S and FFT: S; the badge switches to M+S and back.
    view->setFftChannelContext (false, true, false, 1);
    paintNow();
    EXPECT_EQ (view->getEditLabel(), "S");
    EXPECT_EQ (view->getFftChannelName(), "S");
    click (*view, view->getFftBadgeRect().getCentre());
    EXPECT_EQ (view->getFftChannelName(), "M+S");
    paintNow();
    advance (1000);
    click (*view, view->getFftBadgeRect().getCentre(), rightButton);
    EXPECT_EQ (view->getFftChannelName(), "S");
    advance (1000);
    click (*view, view->getEditBadgeRect().getCentre());
    EXPECT_EQ (editClicks, 1);

    // Mono: both badges inert.
    view->setFftChannelContext (true, true, false, 1);
    paintNow();
    const auto count = reports.size();
    advance (1000);
    click (*view, view->getFftBadgeRect().getCentre());
    advance (1000);
    click (*view, view->getEditBadgeRect().getCentre());
    EXPECT_EQ (reports.size(), count);
    EXPECT_EQ (editClicks, 1);
    EXPECT_EQ (view->getFftChannelName(), "Mono");

    // Spectrum off: the "FFT: " badge is gone, the "EDIT: " badge stays.
    view->setFFTEnabled (false);
    view->setFftChannelContext (false, false, true, 0);
    paintNow();
    advance (1000);
    const auto fftRect = view->getFftBadgeRect();
    click (*view, fftRect.getCentre());
    EXPECT_EQ (reports.size(), count);
    EXPECT_FALSE (view->getEditBadgeRect().isEmpty());
}

//==================================================================================================
/** Pink noise through the processor's block path, which fills both analysis rings. */
void feedPinkNoise (rindle::TamselProcessor& proc)
{
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    float b[2][3] {};
    proc.fftFeedEnabled = true;
    for (int block = 0; block < 100; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float w = random.nextFloat() * 2.0f - 1.0f;
                b[ch][0] = 0.99765f * b[ch][0] + w * 0.0990460f;
                b[ch][1] = 0.96300f * b[ch][1] + w * 0.2965164f;
                b[ch][2] = 0.57000f * b[ch][2] + w * 1.0526913f;
                buffer.setSample (ch, i, 0.1f * (b[ch][0] + b[ch][1] + b[ch][2] + w * 0.1848f));
            }
        proc.processBlock (buffer, midi);
    }
}

TEST_F (EqViewTest, Snapshots)
{
    const char* names[] { "silence-linked", "pink-linked", "pink-unlinked-popup" };
    for (int percent : { 75, 100, 150, 200 })
    {
        for (int variant = 0; variant < 3; ++variant)
        {
            open (percent);
            set ("stereoLink", 1.0f);
            view->setEqDisplay (0, true);
            view->setFftChannelContext (false, true, true, 0);
            view->setFFTEnabled (false); // silent spectra
            view->setFFTEnabled (true);
            set ("lmfGain", 6.0f);
            set ("hfGain", -4.0f);
            set ("hpfStep", 50.0f);
            set ("lpfStep", 16000.0f);
            if (variant >= 1)
            {
                feedPinkNoise (processor());
                for (int i = 0; i < 30; ++i)
                    view->updateFFT();
            }
            if (variant == 2)
            {
                set ("stereoLink", 0.0f);
                set ("lmfGainB", -8.0f);
                set ("hmfFreqB", 6000.0f);
                set ("hmfGainB", 9.0f);
                set ("digitalQ", 1.0f);
                view->setEqDisplay (1, false);
                view->setFftChannelContext (false, true, false, 1);
                hover (nodeAt (Node::hmf));
                ASSERT_TRUE (waitForPopup (Node::hmf));
            }
            snapshot (*view, juce::String ("eqview-") + names[variant] + "-" + juce::String (percent));
            if (variant == 2)
            {
                hover ({ 2.0f, 2.0f });
                pump (2600);
            }
        }
    }
}

// Where many bins share a pixel column the line through every bin runs up and down between the
// column's lowest and highest bin: the drawn line covers that whole run, not only the column's
// highest point.
TEST_F (EqViewTest, SpectrumLineCoversEachColumnsRunOfBins)
{
    open (100);
    std::minstd_rand rng (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> noise ((size_t) rindle::Metering::fftRingSize);
    for (auto& v : noise)
        v = 0.3f * u (rng);
    rindle::test::fillSpectrumRings (processor(), noise.data(), (int) noise.size());
    view->setOctCorrSlope (0.0f);
    for (int i = 0; i < 60; ++i) // the smoothing settles on this one analysis
        view->updateFFT();
    const auto image = paintNow();

    juce::Array<juce::Point<float>> points;
    int firstBin = 0, lastBin = 0;
    view->collectSpectrumPoints (true, points, firstBin, lastBin);
    ASSERT_GT (points.size(), 1000);

    // Per pixel column: the highest and lowest bin of the post-EQ line.
    std::map<int, std::pair<float, float>> runs;
    std::map<int, int> binsIn;
    for (const auto& p : points)
    {
        const int c = (int) std::floor (p.x);
        auto [it, fresh] = runs.try_emplace (c, p.y, p.y);
        it->second.first = juce::jmin (it->second.first, p.y);
        it->second.second = juce::jmax (it->second.second, p.y);
        ++binsIn[c];
    }
    // The post-EQ line is pink at 0.53 alpha: its pixels are far redder than green; the fill
    // (0.12 alpha) and the grey pre-EQ line are not.
    auto onLine = [&] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return (int) c.getRed() - (int) c.getGreen() > 45;
    };
    int columns = 0, covered = 0, rows = 0;
    for (const auto& [c, run] : runs)
    {
        if (binsIn[c] < 3 || run.second - run.first < 8.0f)
            continue;
        ++columns;
        for (int y = (int) std::ceil (run.first) + 1; y <= (int) std::floor (run.second) - 1; ++y)
        {
            ++rows;
            covered += onLine (c, y) ? 1 : 0;
        }
    }
    ASSERT_GT (columns, 50); // noise above a few kHz: many crowded columns with a tall run
    EXPECT_GT ((float) covered, 0.95f * (float) rows)
        << covered << " of " << rows << " rows in " << columns << " columns";
    snapshot (*view, "eqview-spectrum-runs-100");
}

} // namespace

// The spectrum repaints only the part of the plot its lines swept since the last update. What
// the window shows after many updates (noise that changes every time, a new slope correction,
// a moved high-pass that bends the post-EQ line) must be what one whole paint would show.
TEST_F (EqViewTest, SpectrumUpdatesLeaveTheWindowAsAWholePaintWould)
{
    open (100);
    std::minstd_rand rng (11);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> noise ((size_t) rindle::Metering::fftRingSize);
    auto feed = [&] (float level)
    {
        float b = 0.0f;
        for (auto& v : noise)
        {
            const float w = u (rng);
            b = 0.95f * b + 0.2f * w;
            v = level * (b + 0.3f * w);
        }
        rindle::test::fillSpectrumRings (processor(), noise.data(), (int) noise.size());
        view->updateFFT();
        pump (40);
    };
    // The largest channel difference between the window and one whole paint, and where.
    auto compareWithWholePaint = [&] (const char* when)
    {
        pump (100);
        const auto whole = paintNow();
        const auto origin = view->getBoundsInParent().getPosition();
        std::vector<std::uint32_t> shown;
        ASSERT_TRUE (
            rindle::uitest::readXWindowPixels ((unsigned long) (juce::pointer_sized_int) window().getWindowHandle(),
                                               window().getWidth(), window().getHeight(), shown));
        int worst = 0, worstX = -1, worstY = -1;
        for (int y = 0; y < whole.getHeight(); ++y)
            for (int x = 0; x < whole.getWidth(); ++x)
            {
                const auto a = whole.getPixelAt (x, y);
                const auto b = shown[(size_t) (origin.y + y) * (size_t) window().getWidth() + (size_t) (origin.x + x)];
                const int d = juce::jmax (std::abs ((int) a.getRed() - (int) ((b >> 16) & 0xff)),
                                          std::abs ((int) a.getGreen() - (int) ((b >> 8) & 0xff)),
                                          std::abs ((int) a.getBlue() - (int) (b & 0xff)));
                if (d > worst)
                {
                    worst = d;
                    worstX = x;
                    worstY = y;
                }
            }
        EXPECT_LE (worst, 2) << when << ": at " << worstX << ", " << worstY;
    };

    for (int i = 0; i < 25; ++i)
        feed (i % 5 == 4 ? 0.05f : 0.5f);
    ASSERT_GT (view->getPostSpectrumDb()[200], -90.0f); // there is a spectrum to draw
    compareWithWholePaint ("noise");

    // A new slope moves every point at once, without a new analysis.
    view->setOctCorrSlope (0.0f);
    pump (40);
    feed (0.5f);
    compareWithWholePaint ("slope correction");

    // A high-pass bends the post-EQ line through the cut response.
    set ("hpfStep", 300.0f);
    feed (0.5f);
    compareWithWholePaint ("high-pass");
}
