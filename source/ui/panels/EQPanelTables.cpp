/*
 * Turns knob values into text and typed text into values, picks the tables that depend on the
 * version, and works out the panel's rectangles, dots and glyph outlines. The functions keep
 * nothing between calls, so they can be called in any order. Layout and painting meet in the knob
 * bounds: a layout places a knob, ringCentre() derives a centre from those bounds, and ringDot(),
 * textBox() and qGlyphArea() measure from that centre. Moving a knob in a layout therefore moves
 * its ring, texts and glyphs with it. Layout lengths are rounded to whole pixels one by one, while
 * the dots and glyphs stay in fractions of a pixel.
 */
#include "ui/panels/EQPanelTables.h"

#include "dsp/CookbookEQ.h"

#include <cmath>

namespace rindle::eqpanel
{
//==================================================================================================
namespace
{
// The cast cuts the fraction off, so 999.9 reads "999 Hz" and never "1000 Hz". From 1000 on the
// unit changes: 1500 reads "1.500 kHz".
juce::String lfFrequencyText (double value)
{
    if (value < 1000.0)
        return juce::String ((int) value) + " Hz";
    return juce::String ((float) value * 0.001f, 3) + " kHz";
}
} // namespace

juce::String formatValue (TextKind kind, double value, bool qTextShown)
{
    switch (kind)
    {
        case TextKind::lfFrequency:
            return lfFrequencyText (value);
        case TextKind::frequency:
            return juce::String (juce::roundToInt (value)) + " Hz";
        case TextKind::plain:
            return juce::String (value, 2);
        case TextKind::q:
            // Returns an empty text while the Q texts are hidden, so the panel can go on drawing
            // the readout without a test of its own.
            return qTextShown ? juce::String (value, 2) : juce::String();
        case TextKind::gain:
            // Anything that would round to zero loses its sign here; otherwise -0.004 could read
            // "-0.00 dB" and 0.004 "+0.00 dB".
            if (std::abs (value) < 0.005)
                return "0.00 dB";
            // Negative numbers bring their own minus sign, so just the plus has to be added.
            return (value >= 0.0 ? "+" : "") + juce::String (value, 2) + " dB";
        case TextKind::highPass:
            if (value <= 0.0)
                return "Off";
            // Values above 0 but below 5 read "5 Hz": an input of 3 is raised to 5 first.
            return lfFrequencyText (juce::jmax (5.0, value));
        case TextKind::lowPass:
            if (value >= 24000.0)
                return "Off";
            // Between the two limits the text stands still: 23000 reads "22000 Hz", and 24000 has
            // already returned "Off".
            return juce::String (juce::roundToInt (juce::jmin (22000.0, value))) + " Hz";
    }
    // Reached just for a number cast to TextKind that matches none of the kinds.
    return {};
}

bool readsFrequencyText (TextKind kind)
{
    return kind == TextKind::lfFrequency || kind == TextKind::frequency || kind == TextKind::highPass
        || kind == TextKind::lowPass;
}

double readFrequencyText (const juce::String& text, double knobMin, double knobMax)
{
    const auto trimmed = text.trim();
    const double number = trimmed.getDoubleValue();
    // A "k" settles the matter without a look at the travel: "2.5k" gives 2500 even on a knob that
    // ends lower, and limiting it is left to the caller.
    if (trimmed.containsAnyOf ("kK"))
        return number * 1000.0;
    const double thousandfold = number * 1000.0;
    // On a knob from 200 to 2500, "1.5" becomes 1500. "3" stays 3, because 3000 would lie beyond
    // the travel, and "300" stays as typed because it is not below the minimum. NaN fails the
    // comparisons and falls through unchanged.
    if (number < knobMin && thousandfold >= knobMin && thousandfold <= knobMax)
        return thousandfold;
    return number;
}

//==================================================================================================
int versionFromRaw (float raw) { return juce::jlimit (0, 3, (int) std::lround (raw)); }

int bandKnobColour (Band band, int version)
{
    static constexpr int colours[4][4] = {
        { 2, 8, 7, 2 },    // LF: black, brown, orange, black
        { 4, 9, 9, 9 },    // LMF: blue, deep blue
        { 5, 10, 10, 10 }, // HMF: green, deep green
        { 1, 6, 6, 6 }     // HF: pink, red
    };
    // The version is limited before it is used as an index, but the band is not: it must be one of
    // the four enumerators.
    return colours[band][juce::jlimit (0, 3, version)];
}

double gainTravel (int version)
{
    static constexpr double travel[4] { 22.0, 15.0, 15.0, 18.0 };
    // A version outside 0 to 3 takes the nearest end of the table, so 7 would give 18 dB.
    return travel[juce::jlimit (0, 3, version)];
}

FreqTable frequencyTable (Band band, int version, bool lmfDiv3On, bool hmfX3On)
{
    // Under versions 1 to 3 the switch arguments are ignored, so callers may pass a switch that is
    // still on.
    const bool extended = version == 0;
    switch (band)
    {
        case lf:
            return { CookbookEQ::LF_PANEL_HZ, 7 };
        case lmf:
            // The size goes with the pointer because the tables differ in length: 2 entries with
            // the switch on, 7 without. The tables belong to CookbookEQ, and the result merely
            // points at them.
            if (extended && lmfDiv3On)
                return { CookbookEQ::LMF_HZ, 2 };
            return { CookbookEQ::LMF_BASE_HZ, 7 };
        case hmf:
            if (extended && hmfX3On)
                return { CookbookEQ::HMF_HZ, 2 };
            return { CookbookEQ::HMF_BASE_HZ, 7 };
        case hf:
            return { CookbookEQ::HF_PANEL_HZ, 7 };
    }
    return { CookbookEQ::LF_PANEL_HZ, 7 };
}

juce::NormalisableRange<double> limitedRange (juce::NormalisableRange<double> range)
{
    // The lambdas hold their own copy of the source range, so the result can outlive the argument.
    // Both conversions go straight to the source mapping and ignore the limits they are handed;
    // just the snapping limits, after the source range has snapped.
    juce::NormalisableRange<double> limited (
        range.start, range.end,
        [range] (double, double, double proportion) { return range.convertFrom0to1 (proportion); },
        [range] (double, double, double v) { return range.convertTo0to1 (v); },
        [range] (double start, double end, double v) { return juce::jlimit (start, end, range.snapToLegalValue (v)); });
    // The constructor used above takes no interval, so it would stay 0 unless copied by hand.
    limited.interval = range.interval;
    return limited;
}

juce::Range<double> baseFrequencyLimits (bool lmf)
{
    return lmf ? juce::Range<double> (200.0, 2500.0) : juce::Range<double> (600.0, 7000.0);
}

double pullIntoBase (bool lmf, double value)
{
    const auto limits = baseFrequencyLimits (lmf);
    // For the LMF band 120 becomes 200 and 3000 becomes 2500, while 800 comes back unchanged.
    // applyRangeToggle() depends on that exact equality to tell that nothing needs writing.
    return value < limits.getStart() ? limits.getStart() : juce::jmin (value, limits.getEnd());
}

//==================================================================================================
int designLength (float n, int width)
{
    // The fraction is a single-precision constant and the product stays single precision;
    // roundToInt sends halves to the even neighbour.
    const float fraction = n / 1100.0f;
    const float pixels = fraction * (float) width;
    return juce::roundToInt (pixels);
}

// A width of 1100 gives 12 and 2200 gives 24, the upper limit. At 550 the scaled height would be
// 6, so 9 is used.
float compactFontHeight (int width) { return juce::jlimit (9.0f, 24.0f, 12.0f * ((float) width / 1100.0f)); }

Layout fullLayout (int width, int height)
{
    auto R = [width] (float n) { return designLength (n, width); };

    Layout l;
    const int cols[6] { R (10), R (190), R (370), R (550), R (730), R (910) };
    const int cw = R (176);
    const int bw = R (110);
    // The button stacks hang from the bottom edge: a margin of 18, one row of 28 and four steps of
    // 32 make 174 pixels at a width of 1100. Summing the same rounded parts that place the rows
    // keeps the margin below the last row exact at other widths.
    const int y0 = height - (R (18) + R (28) + 4 * R (32));
    const int knobInset = R (15);

    for (int i = 0; i < 6; ++i)
    {
        l.labels[(size_t) i] = { cols[i], R (8), cw, R (24) };
        l.topKnobs[(size_t) i] = { cols[i] + knobInset, R (42), cw - 2 * knobInset, R (118) };
    }
    // Gain knob 0 belongs to LF, which is column 1, hence the shift by one.
    for (int b = 0; b < 4; ++b)
        l.gainKnobs[(size_t) b] = { cols[b + 1] + knobInset, R (282), cw - 2 * knobInset, R (118) };

    const int qInset = R (44);
    l.qKnobs[0] = { cols[2] + qInset, R (187), cw - 2 * qInset, R (68) };
    l.qKnobs[1] = { cols[3] + qInset, R (187), cw - 2 * qInset, R (68) };

    const int sh = R (26);
    const int sw = juce::roundToInt (1.6f * (float) sh);
    // Centres the switch on the Q knobs' row: at a width of 1100 this is 187 + (68 - 26) / 2 =
    // 208. The LF and HF columns have no Q knob, so the place is free.
    const int sy = R (187) + (R (68) - sh) / 2;
    l.lowSwitch = { cols[1] + (cw - sw) / 2, sy, sw, sh };
    l.highSwitch = { cols[4] + (cw - sw) / 2, sy, sw, sh };

    const int by = R (187) + (R (68) - R (38)) / 2;
    const int hpfButtonX = cols[0] + (cw - bw) / 2;
    const int lpfButtonX = cols[5] + (cw - bw) / 2;
    l.eqIn = { hpfButtonX, by, bw, R (38) };
    l.stereoLink = { lpfButtonX, by, bw, R (38) };

    for (int i = 0; i < 5; ++i)
        l.modeButtons[(size_t) i] = { hpfButtonX, y0 + i * R (32), bw, R (28) };

    // Channel B is placed from the right edge, so a pixel lost in this halving widens the gap and
    // both stacks keep their outer edges. With a width of 110 and a gap of 4 each half is 53.
    const int p = (bw - R (4)) / 2;
    l.channelA = { lpfButtonX, y0, p, R (28) };
    l.channelB = { lpfButtonX + bw - p, y0, p, R (28) };
    // Row 0 of this stack holds the two channel buttons, so the versions start one row lower.
    for (int i = 0; i < 4; ++i)
        l.versions[(size_t) i] = { lpfButtonX, y0 + (i + 1) * R (32), bw, R (28) };

    l.eqModeLabel = {};
    l.labelFontHeight = 0.0f;
    return l;
}

Layout compactLayout (int width, int /*height*/)
{
    auto R = [width] (float n) { return designLength (n, width); };

    Layout l; // knobs, column labels and the three digital switches stay empty
    // The gap between buttons, 4 pixels at a width of 1100. It is the difference of three rounded
    // lengths, so it may differ by a pixel or so from rounding 4 directly.
    const int t = R (64) - R (32) - R (28);
    const int y1 = R (8);
    const int y2 = R (28) + R (8) + t;
    const int bw2 = R (112);
    const int bh = R (28);
    // Centres the first button on design position 416, which gives 360 at a width of 1100; the
    // pitch of 116 then puts the others at 476, 592 and 708. Both rows use these positions, so
    // their buttons line up.
    const int x0 = R (416) - R (112) / 2;
    const int pitch = R (112) + t;

    l.lowSwitch = { x0, y1, bw2, bh };
    l.highSwitch = { x0 + pitch, y1, bw2, bh };
    l.modeButtons[0] = { x0 + 2 * pitch, y1, bw2, bh };
    l.modeButtons[1] = { x0 + 3 * pitch, y1, bw2, bh };
    for (int i = 0; i < 4; ++i)
        l.versions[(size_t) i] = { x0 + i * pitch, y2, bw2, bh };

    const int inX = R (185) - R (96) / 2;
    // This button is 38 high beside a row of 28, so the division gives -5 and it starts at 3,
    // sharing the row's middle.
    const int inY = R (8) + (R (28) - R (38)) / 2;
    l.eqIn = { inX, inY, R (96), R (38) };
    l.stereoLink = { inX, inY + R (28) + t, R (96), R (38) };

    const int ax = R (296) - R (112) / 2;
    const int q = (R (112) - t) / 2;
    l.channelA = { ax, y2, q, bh };
    l.channelB = { ax + R (112) - q, y2, q, bh };
    l.eqModeLabel = { R (296) - R (96) / 2, t + y2 + R (28), R (96), R (16) };
    l.labelFontHeight = compactFontHeight (width);
    return l;
}

//==================================================================================================
int litDot (float proportion)
{
    // Halves go to the even dot: 0.25 gives 2.5 and lights dot 2, while 0.75 gives 7.5 and lights
    // dot 8. Limiting first keeps the result within 0 to 10.
    const float p = juce::jlimit (0.0f, 1.0f, proportion) * 10.0f;
    return juce::roundToInt (p);
}

juce::Point<float> ringCentre (juce::Rectangle<int> knobBounds, float inset)
{
    const auto b = knobBounds.toFloat();
    // A knob smaller than twice the inset would give a negative size, so it counts as zero and the
    // lift below becomes zero too.
    const float w = juce::jmax (0.0f, b.getWidth() - 2.0f * inset);
    const float h = juce::jmax (0.0f, b.getHeight() - 2.0f * inset);
    const float x = b.getX() + inset, y = b.getY() + inset;
    // For a knob of 146 by 118 with an inset of 2, the smaller side is 114 and the centre moves up
    // by about 6.3 pixels.
    return { x + w / 2.0f, y + h / 2.0f - 0.055f * juce::jmin (w, h) };
}

juce::Rectangle<float> ringDot (juce::Point<float> c, float radius, int k, bool lit, float s)
{
    // The big rings (top and gain knobs) draw their dots 12 % larger at every scale.
    const float e = radius > 36.0f ? 1.12f : 1.0f;
    const float r = radius * s;
    // This is half a dot's width. The fixed minimums take over below a scale of about 0.74, so
    // that the dots stay visible on a small panel.
    const float d = lit ? juce::jmax (2.7f * s, 2.0f) : juce::jmax (1.9f * s, 1.4f);
    // Dot 0 sits at -135 degrees, lower left, dot 5 at 0, straight up, and dot 10 at 135. The
    // cosine is negated below because y grows downwards.
    const float angle = juce::degreesToRadians (-135.0f + 27.0f * (float) k);
    const float dx = std::sin (angle), dy = -std::cos (angle);
    return { c.x + r * dx - e * d, c.y + r * dy - e * d, 2.0f * e * d, 2.0f * e * d };
}

juce::Rectangle<int> textBox (TextBox which, juce::Point<float> c, float s)
{
    // Offsets and sizes are design pixels from the ring centre, not from the knob's corner. The
    // corner and the size are rounded apart.
    auto box = [c, s] (float dx, float dy, float w, float h)
    {
        return juce::Rectangle<int> (juce::roundToInt (c.x + dx * s), juce::roundToInt (c.y + dy * s),
                                     juce::roundToInt (w * s), juce::roundToInt (h * s));
    };
    switch (which)
    {
        case TextBox::top:
            return box (-55.0f, 41.0f, 110.0f, 16.0f);
        case TextBox::q:
            return box (-40.0f, 26.0f, 80.0f, 15.0f);
        case TextBox::gain:
            return box (-45.0f, 41.0f, 90.0f, 16.0f);
        case TextBox::minus:
            return box (-60.0f, 41.0f, 34.0f, 16.0f);
        case TextBox::plus:
            return box (26.0f, 41.0f, 34.0f, 16.0f);
    }
    return {};
}

juce::Rectangle<float> qGlyphArea (juce::Point<float> c, float s, bool narrow)
{
    if (narrow)
        return { c.x + 23.377f * s, c.y + 22.577f * s, 18.4f * s, 10.0f * s };
    return { c.x - 44.327f * s, c.y + 22.577f * s, 23.5f * s, 10.0f * s };
}

juce::Path qGlyphPath (juce::Rectangle<float> area, bool narrow, float& strokeWidth)
{
    const float w = area.getWidth();
    // All proportions come from the width; the area's height matters just through its bottom edge,
    // where the baseline lies.
    const float sw = (narrow ? 0.106f : 0.072f) * w;
    const float peak = (narrow ? 0.457f : 0.36f) * w;
    const float topHalf = (narrow ? 0.015f : 0.12f) * w;
    const float baseHalf = (narrow ? 0.18f : 0.25f) * w;
    // Lifting the baseline by half the stroke, and pulling both ends in by the same amount, keeps
    // the line's thickness and its rounded ends inside the area.
    const float yb = area.getBottom() - sw / 2.0f;
    const float mx = area.getX() + w / 2.0f;

    juce::Path p;
    p.startNewSubPath (area.getX() + sw / 2.0f, yb);
    p.lineTo (mx - baseHalf, yb);
    // The top is a short flat piece: 0.12 of the width to either side makes the broad bump, 0.015
    // is nearly a point and makes the spike.
    p.lineTo (mx - topHalf, yb - peak);
    p.lineTo (mx + topHalf, yb - peak);
    p.lineTo (mx + baseHalf, yb);
    p.lineTo (area.getRight() - sw / 2.0f, yb);
    strokeWidth = sw;
    return p;
}

juce::Rectangle<float> speckle (int k, int width, int height, float s)
{
    // The position depends on the index and the size alone, so the pattern is the same at each
    // repaint. At 1100 wide, speckle 15 falls at 1095, wraps at 1080 to 15 and lands at 25 after
    // the margin. The caller must make sure that both divisors are above zero.
    const float x = std::fmod (73.0f * (float) k, (float) width - 20.0f * s) + 10.0f * s;
    const float y = std::fmod (41.0f * (float) k, (float) height - 24.0f * s) + 12.0f * s;
    return { x, y, 1.1f * s, 1.1f * s };
}
} // namespace rindle::eqpanel
