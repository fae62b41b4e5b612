// The LED meter (steps, repaints, the cache after resizing) and the LED text button geometry.
#include "UiHarness.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/LEDMeter.h"
#include "ui/controls/LedTextButton.h"

using rindle::LEDMeter;
using rindle::LedTextButton;
using rindle::uitest::UiTest;

TEST (LedMeter, LevelToStep)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float db;
        int step;
    };
    const Case cases[] = {
        { std::nanf (""), 0 }, { -inf, 0 },    { inf, 37 },   { -36.01f, 0 }, { -36.0f, 1 }, { -35.5f, 2 },
        { -20.0f, 17 },        { -1.51f, 35 }, { -1.5f, 36 }, { 0.0f, 37 },   { 12.0f, 37 }, { -1000.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LEDMeter::levelToStep (c.db), c.step) << c.db;
}

namespace
{
struct CountingMeter : LEDMeter
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        LEDMeter::paint (g);
    }
    int paints = 0;
};
} // namespace

TEST_F (UiTest, MeterRepaintsOnlyWhenAShownStepChanges)
{
    CountingMeter meter;
    show (meter, { 10, 10, 300, 60 });
    // On a loaded machine the window's first exposes can arrive late: wait until a quiet 150 ms
    // passes without a paint, and give an expected repaint up to 2 s to arrive.
    auto settle = [&]
    {
        for (int waited = 0; waited < 3000; waited += 150)
        {
            const int before = meter.paints;
            pump (150);
            if (meter.paints == before && meter.paints > 0)
                return;
        }
    };
    auto pumpUntilPaintedAfter = [&] (int count)
    {
        for (int waited = 0; waited < 2000 && meter.paints <= count; waited += 20)
            pump (20);
    };
    settle();
    const int settled = meter.paints;
    EXPECT_GE (settled, 1);

    meter.setLevels (-36.2f, -36.3f); // nothing lit before or after: step 0 ... but stored -36 lit LED 0
    pumpUntilPaintedAfter (settled);
    EXPECT_GT (meter.paints, settled);
    settle();
    const int afterFirst = meter.paints;

    meter.setLevels (-36.4f, -36.9f);     // same steps
    meter.setPeakLevels (-36.0f, -36.0f); // unchanged
    pump (150);
    EXPECT_EQ (meter.paints, afterFirst);

    meter.setLevels (-10.2f, -36.9f);
    pumpUntilPaintedAfter (afterFirst);
    EXPECT_GT (meter.paints, afterFirst);
}

TEST_F (UiTest, MeterIsSharpSoonAfterTheLastResizeWhileLevelsMove)
{
    LEDMeter meter;
    show (meter, { 10, 10, 300, 60 });
    pump (50);
    ASSERT_TRUE (meter.cacheMatchesSize());

    // Resize during playback: levels keep changing at 30 Hz.
    float level = -30.0f;
    auto tick = [&]
    {
        level = level > -5.0f ? -30.0f : level + 1.0f;
        meter.setLevels (level, level - 3.0f);
        pump (33);
    };
    for (int w = 310; w <= 400; w += 10)
    {
        meter.setSize (w, 60);
        tick();
    }
    EXPECT_FALSE (meter.cacheMatchesSize());
    // Well within the quiet period plus a repaint or two.
    for (int i = 0; i < 6; ++i)
        tick();
    EXPECT_TRUE (meter.cacheMatchesSize());
    EXPECT_EQ (meter.getWidth(), 400);
}

TEST_F (UiTest, MeterOfZeroSizePaintsNothingAndModeSwitchKeepsTheCache)
{
    LEDMeter meter;
    show (meter, { 10, 10, 0, 60 });
    juce::Image canvas (juce::Image::ARGB, 40, 60, true);
    {
        juce::Graphics g (canvas);
        meter.paint (g);
    }
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ (canvas.getPixelAt (x, y).getAlpha(), 0);

    meter.setBounds (10, 10, 300, 60);
    pump (50);
    snapshot (meter, "meter-mode-0");
    const int rebuilds = meter.getCacheRebuildCount();
    meter.setPeakLevels (-3.0f, -3.0f);
    meter.displayMode = 1;
    meter.repaint();
    pump (50);
    snapshot (meter, "meter-mode-1");
    EXPECT_EQ (meter.getCacheRebuildCount(), rebuilds);
}

TEST (LedButton, FaceModeGeometry)
{
    // "EQ IN" at 110 x 38 with ledScale 0.46.
    const auto face = LedTextButton::faceBox (110.0f, 38.0f, 0.46f);
    EXPECT_NEAR (face.getX(), 21.6f, 1e-3f);
    EXPECT_NEAR (face.getY(), 6.0f, 1e-3f);
    EXPECT_NEAR (face.getWidth(), 41.6f, 1e-3f);
    EXPECT_NEAR (face.getHeight(), 26.0f, 1e-3f);
    EXPECT_EQ (LedTextButton::faceLedSquare (110.0f, 38.0f, 0.46f), juce::Rectangle<int> (91, 10, 17, 17));

    // Narrow: the face gives way to the LED instead of overlapping it; its height stays.
    const auto narrow = LedTextButton::faceBox (40.0f, 38.0f, 0.46f);
    EXPECT_LE (narrow.getRight(), (float) LedTextButton::faceLedSquare (40.0f, 38.0f, 0.46f).getX());
    EXPECT_NEAR (narrow.getHeight(), 26.0f, 1e-3f);
    // Taller than wide: the LED side is limited by the width.
    EXPECT_EQ (LedTextButton::faceLedSquare (20.0f, 80.0f, 1.0f).getWidth(), 8);
}

TEST_F (UiTest, LedButtonWithoutImagesDrawsAColouredDot)
{
    rindle::assets::setImagesDisabledForTesting (true);
    LedTextButton button ("Mic In");
    button.ledScale = 0.44f;
    button.setClickingTogglesState (true);
    show (button, { 10, 10, 110, 36 });
    const float d = 0.44f * 36.0f;
    const juce::Point<int> dot (juce::roundToInt (0.6f * d), 18);
    auto off = snapshot (button, "ledbutton-nodot-off");
    click (button, { 50, 18 });
    ASSERT_TRUE (button.getToggleState());
    auto on = snapshot (button, "ledbutton-nodot-on");
    rindle::assets::setImagesDisabledForTesting (false);
    EXPECT_EQ (off.getPixelAt (dot.x, dot.y).getARGB(), 0xff3b4790u);
    EXPECT_EQ (on.getPixelAt (dot.x, dot.y).getARGB(), 0xffda2c35u);
}
