// The EQ panel's display-free arithmetic: value texts, typed frequencies, version tables,
// geometry at several widths and the painting positions.
#include "params/StepFreqRange.h"
#include "ui/panels/EQPanelTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace rindle::eqpanel;

// Expected texts are exact strings, so digits, sign, spacing and unit are part of what the panel
// promises to show.
TEST (EqPanelTexts, ValueTextsOfEveryKind)
{
    struct Case
    {
        TextKind kind;
        double value;
        // Matters for the Q kind: the same 0.71 gives an empty text while this is false and "0.71"
        // once it is true.
        bool qShown;
        const char* text;
    };
    // The rows sit where the kinds differ. A cut filter shows a step instead of the raw value, so
    // 3 reads as 5 Hz and 22500 as 22000 Hz, while its off end reads "Off". The LF frequency drops
    // the fraction (99.9 gives 99) and changes to kHz at 1500, but the plain frequency kind rounds
    // (1234.6 gives 1235) and stays in Hz even at 16000. A gain that rounds to zero loses its
    // sign: -0.004 gives "0.00 dB", whereas 0.005 already gives "+0.01 dB".
    const Case cases[] = {
        { TextKind::highPass, 0.0, false, "Off" },
        { TextKind::highPass, -1.0, false, "Off" },
        { TextKind::highPass, 3.0, false, "5 Hz" },
        { TextKind::highPass, 105.0, false, "105 Hz" },
        { TextKind::lowPass, 24000.0, false, "Off" },
        { TextKind::lowPass, 22500.0, false, "22000 Hz" },
        { TextKind::lowPass, 12000.0, false, "12000 Hz" },
        { TextKind::lowPass, 5599.5, false, "5600 Hz" },
        { TextKind::lfFrequency, 99.9, false, "99 Hz" },
        { TextKind::lfFrequency, 450.0, false, "450 Hz" },
        { TextKind::lfFrequency, 1500.0, false, "1.500 kHz" },
        { TextKind::frequency, 1234.6, false, "1235 Hz" },
        { TextKind::frequency, 16000.0, false, "16000 Hz" },
        { TextKind::gain, -0.004, false, "0.00 dB" },
        { TextKind::gain, 0.004, false, "0.00 dB" },
        { TextKind::gain, 1.5, false, "+1.50 dB" },
        { TextKind::gain, -1.5, false, "-1.50 dB" },
        { TextKind::gain, 0.005, false, "+0.01 dB" },
        { TextKind::gain, 22.0, false, "+22.00 dB" },
        { TextKind::q, 0.71, false, "" },
        { TextKind::q, 0.71, true, "0.71" },
        { TextKind::plain, 3.14159, false, "3.14" },
    };
    // The kind and value are streamed because the rows share one assertion, and a failure would
    // not otherwise tell which row broke.
    for (const auto& c : cases)
        EXPECT_EQ (formatValue (c.kind, c.value, c.qShown), juce::String (c.text))
            << "kind " << (int) c.kind << " value " << c.value;
}

TEST (EqPanelTexts, TypedFrequencies)
{
    struct Case
    {
        const char* text;
        // min and max are the knob's travel in Hz. They decide whether a bare number is taken as
        // Hz or kHz.
        double min, max, expected;
    };
    // A bare number below min is multiplied by 1000 if the product fits the travel: 5 with 3000 to
    // 24000 becomes 5000. A number already at min, such as 1500, is left alone. The result is not
    // clamped here, so a caller can receive a value outside min and max, as with 12 for a travel
    // of 200 to 2500.
    const Case cases[] = {
        { "2k", 1500, 16000, 2000 }, // a k always means kHz
        { "2 kHz", 1500, 16000, 2000 },
        { " 2K ", 1500, 16000, 2000 },
        { "3.5", 1500, 16000, 3500 }, // below the minimum, its thousandfold is in range
        { "5", 3000, 24000, 5000 },
        { "12", 200, 2500, 12 }, // 12000 lies beyond the travel: 12 stays, the knob limits it
        { "1500", 1500, 16000, 1500 },
        { "16", 1500, 16000, 16000 }, // the top end counts as inside
        { "abc", 1500, 16000, 0 },    // no number reads as 0
        { "", 200, 2500, 0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (readFrequencyText (c.text, c.min, c.max), c.expected) << c.text;

    // NaN needs its own check because it compares unequal to everything, itself included, so the
    // table's comparison could not express it.
    EXPECT_TRUE (std::isnan (readFrequencyText ("nan", 1500, 16000)));
    // 1e999 is beyond the range of a double. Neither this nor NaN is turned into 0, so a caller
    // has to test for a finite result before using it as a frequency.
    EXPECT_FALSE (std::isfinite (readFrequencyText ("1e999", 1500, 16000)));
}

TEST (EqPanelVersions, ColoursTravelAndTables)
{
    // Rows are bands in enum order and columns are versions. The first band has its own colour
    // under versions 1 and 2 and returns to 2 under version 3; the other three bands change once,
    // between version 0 and the rest.
    const int colours[4][4] = { { 2, 8, 7, 2 }, { 4, 9, 9, 9 }, { 5, 10, 10, 10 }, { 1, 6, 6, 6 } };
    for (int b = 0; b < 4; ++b)
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ (bandKnobColour ((Band) b, v), colours[b][v]) << "band " << b << " version " << v;

    EXPECT_EQ (gainTravel (0), 22.0);
    EXPECT_EQ (gainTravel (1), 15.0);
    EXPECT_EQ (gainTravel (2), 15.0);
    EXPECT_EQ (gainTravel (3), 18.0);

    // The version is stored as a float parameter, so it is rounded to an index: 1.5 becomes 2 and
    // 2.49 stays 2. Truncation would turn 1.5 into 1.
    EXPECT_EQ (versionFromRaw (0.0f), 0);
    EXPECT_EQ (versionFromRaw (1.5f), 2); // half away from zero
    EXPECT_EQ (versionFromRaw (2.49f), 2);
    EXPECT_EQ (versionFromRaw (3.0f), 3);

    // The range switches only widen the travel under version 0.
    EXPECT_EQ (frequencyTable (lmf, 0, true, false).size, 2);
    // The first flag belongs to the LMF and the second to the HMF. Here the other band's flag is
    // set, so the LMF keeps its seven corners; a widened table has just its two end points.
    EXPECT_EQ (frequencyTable (lmf, 0, false, true).size, 7);
    EXPECT_EQ (frequencyTable (hmf, 0, false, true).size, 2);
    for (int v = 1; v < 4; ++v)
    {
        // Both flags are on, yet the seven-corner tables stay: versions 1 to 3 ignore the
        // switches.
        EXPECT_EQ (frequencyTable (lmf, v, true, true).size, 7);
        EXPECT_EQ (frequencyTable (hmf, v, true, true).size, 7);
    }
    // Index 6 is the last of seven corners, so the LF travel ends at 450 Hz even with both flags
    // set.
    EXPECT_EQ (frequencyTable (lf, 0, true, true).values[6], 450.0f);
    EXPECT_EQ (frequencyTable (hf, 3, false, false).values[0], 1500.0f);
}

TEST (EqPanelVersions, FrequencyTravelOverTheCornerTables)
{
    // Six equal segments: each sixth of the LMF travel reaches the next corner.
    const auto base = frequencyTable (lmf, 0, false, false);
    // The range is built from the table's pointer and size, so the same code serves seven corners
    // or two.
    auto lmfRange = rindle::makeStepFreqRange<double> (base.values, base.size);
    const double corners[] { 200, 300, 800, 1000, 1500, 2000, 2500 };
    for (int i = 0; i <= 6; ++i)
        EXPECT_NEAR (lmfRange.convertFrom0to1 (i / 6.0), corners[i], 1e-6) << i;
    // Halfway along the first segment: 244.95 Hz, which the whole-hertz step makes 245.
    EXPECT_NEAR (lmfRange.convertFrom0to1 (1.0 / 12.0), 244.949, 1e-3);
    // Conversion and snapping are separate steps. Within a segment the travel is geometric, so
    // halfway from 200 to 300 is sqrt(200 * 300) = 244.949 and not 250; the snap then makes it a
    // whole number.
    EXPECT_EQ (lmfRange.snapToLegalValue (lmfRange.convertFrom0to1 (1.0 / 12.0)), 245.0);

    // With two corners there is a single segment, so the middle of the knob is the geometric mean
    // of 600 and 18000.
    const auto wide = frequencyTable (hmf, 0, false, true);
    auto hmfWide = rindle::makeStepFreqRange<double> (wide.values, wide.size);
    EXPECT_NEAR (hmfWide.convertFrom0to1 (0.5), std::sqrt (600.0 * 18000.0), 1e-6); // ≈ 3286 Hz
    const auto narrow = frequencyTable (hmf, 0, false, false);
    EXPECT_EQ (rindle::makeStepFreqRange<double> (narrow.values, narrow.size).convertFrom0to1 (1.0), 7000.0);
}

TEST (EqPanelVersions, RangeSwitchPullsIntoTheBaseRange)
{
    // The flag picks the band: true clamps to the LMF's 200 to 2500, false to the HMF's 600 to
    // 7000. Values inside pass unchanged. This keeps a frequency set on the wide travel valid once
    // the narrow table returns.
    EXPECT_EQ (pullIntoBase (true, 100.0), 200.0);
    EXPECT_EQ (pullIntoBase (true, 1000.0), 1000.0);
    EXPECT_EQ (pullIntoBase (true, 3000.0), 2500.0);
    EXPECT_EQ (pullIntoBase (false, 18000.0), 7000.0);
    EXPECT_EQ (pullIntoBase (false, 500.0), 600.0);
}

TEST (EqPanelGeometry, DesignLengthsRoundInSinglePrecisionWithHalvesToEven)
{
    // At 825 several lengths land on halves: 142.5, 412.5, 682.5 and 88.5 all go to the even
    // neighbour; rounding away from zero or a double-precision product would give 143, 413,
    // 683 and 89.
    const int cols[] { 8, 142, 278, 412, 548, 682 };
    // Going to the even neighbour can also mean going up: 10 gives 7.5 and then 8, 370 gives 277.5
    // and then 278, 730 gives 547.5 and then 548.
    const float design[] { 10, 190, 370, 550, 730, 910 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (designLength (design[i], 825), cols[i]) << design[i];
    EXPECT_EQ (designLength (118, 825), 88);
    EXPECT_EQ (designLength (118, 1100), 118);
    EXPECT_EQ (designLength (118, 1650), 177);
}

TEST (EqPanelGeometry, FullLayoutAtDesignSize)
{
    const auto l = fullLayout (1100, 410);
    // Columns are 180 apart and 176 wide, leaving a gap of 4. Knobs are inset by 15 on both sides,
    // hence 176 - 30 = 146.
    const int xs[] { 10, 190, 370, 550, 730, 910 };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (l.labels[(size_t) i], juce::Rectangle<int> (xs[i], 8, 176, 24));
        EXPECT_EQ (l.topKnobs[(size_t) i], juce::Rectangle<int> (xs[i] + 15, 42, 146, 118));
    }
    // Gain knobs exist for the four bands, which occupy columns 1 to 4; the outer columns hold the
    // cut filters and buttons, hence b + 1.
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ (l.gainKnobs[(size_t) b], juce::Rectangle<int> (xs[b + 1] + 15, 282, 146, 118));
    EXPECT_EQ (l.qKnobs[0], juce::Rectangle<int> (414, 187, 88, 68));
    EXPECT_EQ (l.qKnobs[1], juce::Rectangle<int> (594, 187, 88, 68));
    // The switches are centred on their column and on the Q row: 257 + 21 = 190 + 88 = 278, and
    // 208 + 13 = 187 + 34 = 221.
    EXPECT_EQ (l.lowSwitch, juce::Rectangle<int> (257, 208, 42, 26));
    EXPECT_EQ (l.highSwitch, juce::Rectangle<int> (797, 208, 42, 26));
    EXPECT_EQ (l.eqIn, juce::Rectangle<int> (43, 202, 110, 38));
    EXPECT_EQ (l.stereoLink, juce::Rectangle<int> (943, 202, 110, 38));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (l.modeButtons[(size_t) i], juce::Rectangle<int> (43, 236 + 32 * i, 110, 28));
    // A and B share the width of one button: 53 + 4 + 53 = 110.
    EXPECT_EQ (l.channelA, juce::Rectangle<int> (943, 236, 53, 28));
    EXPECT_EQ (l.channelB, juce::Rectangle<int> (1000, 236, 53, 28));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (l.versions[(size_t) i], juce::Rectangle<int> (943, 268 + 32 * i, 110, 28));
    EXPECT_TRUE (l.eqModeLabel.isEmpty());
}

TEST (EqPanelGeometry, FullLayoutAtOtherSizes)
{
    // 150 %: every length is the design length times 1.5, rounded by itself.
    const auto big = fullLayout (1650, 615);
    // The inset is rounded before it is doubled: 15 * 1.5 = 22.5 gives 22, so the width is 264 -
    // 44. Rounding the finished width of 219 would differ by a pixel.
    EXPECT_EQ (big.topKnobs[1], juce::Rectangle<int> (285 + 22, 63, 264 - 44, 177));
    EXPECT_EQ (big.qKnobs[0], juce::Rectangle<int> (555 + 66, 280, 264 - 132, 102));
    EXPECT_EQ (big.eqIn.getY(), 280 + (102 - 57) / 2);
    // The column is stacked up from the bottom edge: margin 27, one button of 42 and four steps of
    // 48 put the first button at 354.
    EXPECT_EQ (big.modeButtons[0].getY(), 615 - (27 + 42 + 4 * 48));

    // 75 %: the halves of 825 go to the even neighbour.
    const auto small = fullLayout (825, 308);
    EXPECT_EQ (small.labels[1].getX(), 142);
    EXPECT_EQ (small.topKnobs[0].getHeight(), 88);
    EXPECT_EQ (small.labels[3].getX(), 412);

    // The lower button columns follow the height; knobs, labels, EQ IN and Stereo Link do not.
    const auto tall = fullLayout (1100, 500);
    const auto base = fullLayout (1100, 410);
    // The extra height is 500 - 410 = 90, and bottom-anchored items move by exactly that.
    EXPECT_EQ (tall.modeButtons[0].getY(), base.modeButtons[0].getY() + 90);
    EXPECT_EQ (tall.versions[3].getY(), base.versions[3].getY() + 90);
    EXPECT_EQ (tall.channelB.getY(), base.channelB.getY() + 90);
    EXPECT_EQ (tall.topKnobs, base.topKnobs);
    EXPECT_EQ (tall.gainKnobs, base.gainKnobs);
    EXPECT_EQ (tall.labels, base.labels);
    EXPECT_EQ (tall.eqIn, base.eqIn);
    EXPECT_EQ (tall.stereoLink, base.stereoLink);
}

TEST (EqPanelGeometry, CompactStrip)
{
    const auto l = compactLayout (1100, 104);
    // The two toggles are 38 high but centred on button rows 28 high: 3 + 19 = 8 + 14 and 35 + 19
    // = 40 + 14. Their boxes therefore overlap by 6 pixels.
    EXPECT_EQ (l.eqIn, juce::Rectangle<int> (137, 3, 96, 38));
    EXPECT_EQ (l.stereoLink, juce::Rectangle<int> (137, 35, 96, 38));
    EXPECT_EQ (l.lowSwitch, juce::Rectangle<int> (360, 8, 112, 28));
    EXPECT_EQ (l.highSwitch, juce::Rectangle<int> (476, 8, 112, 28));
    EXPECT_EQ (l.modeButtons[0], juce::Rectangle<int> (592, 8, 112, 28));
    EXPECT_EQ (l.modeButtons[1], juce::Rectangle<int> (708, 8, 112, 28));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (l.versions[(size_t) i], juce::Rectangle<int> (360 + 116 * i, 40, 112, 28));
    EXPECT_EQ (l.channelA, juce::Rectangle<int> (240, 40, 54, 28));
    EXPECT_EQ (l.channelB, juce::Rectangle<int> (298, 40, 54, 28));
    EXPECT_EQ (l.eqModeLabel, juce::Rectangle<int> (248, 72, 96, 16));
    EXPECT_EQ (l.labelFontHeight, 12.0f);
    // The strip has no room for knobs and keeps two mode buttons. Unplaced items stay empty
    // rectangles, which is how the layout marks them as absent.
    for (const auto& k : l.topKnobs)
        EXPECT_TRUE (k.isEmpty());
    EXPECT_TRUE (l.modeButtons[2].isEmpty() && l.modeButtons[3].isEmpty() && l.modeButtons[4].isEmpty());

    const auto big = compactLayout (1650, 156);
    EXPECT_EQ (big.eqIn, juce::Rectangle<int> (278 - 72, 12 + (42 - 57) / 2, 144, 57)); // -15/2 truncates to -7
    // Button centre 624 less half of 168 is the first left edge, 540; one width plus a gap of 6
    // leads to 714.
    EXPECT_EQ (big.versions[1].getX(), 624 - 84 + 168 + 6);
    EXPECT_EQ (big.labelFontHeight, 18.0f);
    // Half of 12 would be 6, so the floor of 9 applies; at double width the size grows freely to
    // 24.
    EXPECT_EQ (compactFontHeight (550), 9.0f);
    EXPECT_EQ (compactFontHeight (2200), 24.0f);
}

TEST (EqPanelPainting, RingDotsAndBoxes)
{
    // Lit dot: the minimum lights dot 0, the maximum dot 10, halves go to the even dot.
    EXPECT_EQ (litDot (0.0f), 0);
    EXPECT_EQ (litDot (1.0f), 10);
    // 0.25 * 10 = 2.5 goes down to 2, while 0.75 * 10 = 7.5 goes up to 8. Positions outside 0 to 1
    // are clamped to the end dots.
    EXPECT_EQ (litDot (0.25f), 2);
    EXPECT_EQ (litDot (0.75f), 8);
    EXPECT_EQ (litDot (-0.3f), 0);
    EXPECT_EQ (litDot (1.7f), 10);

    // Centres at 1100: top knob of the LF column and the LMF Q knob.
    const auto top = ringCentre ({ 205, 42, 146, 118 }, 2.0f);
    EXPECT_FLOAT_EQ (top.x, 278.0f);
    // The area is first inset by the second argument, then its centre is raised by 0.055 of the
    // inset height: 42 + 2 + 57 - 0.055 * 114 = 94.73.
    EXPECT_NEAR (top.y, 94.73f, 1e-3);
    const auto q = ringCentre ({ 414, 187, 88, 68 }, 2.0f);
    EXPECT_FLOAT_EQ (q.x, 458.0f);
    EXPECT_NEAR (q.y, 217.48f, 1e-3);
    EXPECT_NEAR (ringCentre ({ 334, 231, 146, 118 }, 1.5f).y, 231 + 1.5f + 57.5f - 0.055f * 115.0f, 1e-4);

    // Dot sizes at 1100 and their floors at half size.
    EXPECT_NEAR (ringDot (top, 45, 0, true, 1.0f).getWidth(), 6.048f, 1e-4);
    EXPECT_NEAR (ringDot (top, 45, 0, false, 1.0f).getWidth(), 4.256f, 1e-4);
    EXPECT_NEAR (ringDot (q, 28, 0, true, 1.0f).getWidth(), 5.4f, 1e-4);
    EXPECT_NEAR (ringDot (q, 28, 0, false, 1.0f).getWidth(), 3.8f, 1e-4);
    // Half of the Q ring's lit radius of 2.7 is 1.35, below the floor of 2.0; unlit, 0.95 is
    // lifted to 1.4. The factor 2 turns radius into width.
    EXPECT_NEAR (ringDot (q, 28, 0, true, 0.5f).getWidth(), 2 * 2.0f, 1e-4);
    EXPECT_NEAR (ringDot (q, 28, 0, false, 0.5f).getWidth(), 2 * 1.4f, 1e-4);

    // Dot 5 sits straight above the centre, dot 0 lower left, dot 10 lower right.
    EXPECT_NEAR (ringDot (top, 45, 5, false, 1.0f).getCentreX(), top.x, 1e-4);
    EXPECT_NEAR (ringDot (top, 45, 5, false, 1.0f).getCentreY(), top.y - 45.0f, 1e-4);
    EXPECT_LT (ringDot (top, 45, 0, false, 1.0f).getCentreX(), top.x);
    // Screen y grows downwards, so a greater y means below the centre.
    EXPECT_GT (ringDot (top, 45, 0, false, 1.0f).getCentreY(), top.y);
    EXPECT_GT (ringDot (top, 45, 10, false, 1.0f).getCentreX(), top.x);

    // Text, mark and glyph boxes at 1100.
    EXPECT_EQ (textBox (TextBox::top, top, 1.0f), juce::Rectangle<int> (223, 136, 110, 16));
    EXPECT_EQ (textBox (TextBox::q, q, 1.0f), juce::Rectangle<int> (418, 243, 80, 15));
    const juce::Point<float> gainCentre { 278.0f, 334.73f };
    EXPECT_EQ (textBox (TextBox::gain, gainCentre, 1.0f), juce::Rectangle<int> (233, 376, 90, 16));
    // The minus and plus boxes share the gain text's y and are centred 43 to the left and right of
    // the knob: 218 + 17 = 235 and 304 + 17 = 321.
    EXPECT_EQ (textBox (TextBox::minus, gainCentre, 1.0f), juce::Rectangle<int> (218, 376, 34, 16));
    EXPECT_EQ (textBox (TextBox::plus, gainCentre, 1.0f), juce::Rectangle<int> (304, 376, 34, 16));
    EXPECT_NEAR (qGlyphArea (q, 1.0f, false).getCentreX(), q.x - 32.577f, 1e-3);
    EXPECT_NEAR (qGlyphArea (q, 1.0f, true).getCentreX(), q.x + 32.577f, 1e-3);

    // qGlyphPath writes the stroke width through this argument, so it starts at a value the check
    // would reject.
    float sw = 0.0f;
    const auto path = qGlyphPath ({ 0, 0, 20, 10 }, true, sw);
    EXPECT_NEAR (sw, 2.12f, 1e-5);
    // The height follows the area's width of 20, not its height: 0.457 * 20 = 9.14.
    EXPECT_NEAR (path.getBounds().getHeight(), 0.457f * 20.0f, 1e-4);
}
