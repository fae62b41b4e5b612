// The editor's embedded images, checked the way the editor uses them: looked up by resource
// name, decoded, and measured where the knob code relies on them (frame geometry, what each
// frame shows, shadow placement, seamless tiling). The last test draws a contact sheet into
// the build folder for a person to look at.
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/ImageResample.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The lookup gives a null pointer for a name that was not embedded, and this returns an invalid
// image then. Callers have to check isValid before measuring. The decoder is chosen from the data,
// not from the name.
juce::Image embeddedImage (const std::string& resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName.c_str(), size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}

// Filmstrip layout as the knob reads it.
struct StripLayout
{
    // The frames lie side by side in one row, so frame i starts at x = i * frameW and the whole
    // strip is frameW * frames wide.
    int frameW, frameH, frames;
    // The centre is in pixels inside one frame. bodyRatio is the body's diameter as a part of the
    // frame width, and topRatio the height of the art above the centre in body diameters. For the
    // big plain strips the body is 0.8584 * 286 = 245.5 pixels and the art starts at 132.45 -
    // 0.5354 * 245.5, about row 1.
    double centreX, centreY, bodyRatio, topRatio;
    // A reversed strip shows the knob's minimum in its last frame.
    bool reversed;
    // Added to the frame index modulo the frame count, for a strip that does not start at the
    // minimum.
    int frameOffset;
    // On pointer art the highest point is the pointer itself, so the top of the art is reached
    // just when it stands upright.
    bool pointer;
};

constexpr StripLayout bigPlain { 286, 300, 141, 142.33, 132.45, 0.8584, 0.5354, false, 0, false };
constexpr StripLayout bigPointer { 340, 326, 141, 168.25, 157.77, 0.7172, 0.6429, false, 0, true };
// Same geometry as the other big pointers, but an offset of 140 in 141 frames moves each index
// back by one: the minimum is frame 140, the middle frame 69 and the maximum frame 139.
constexpr StripLayout bigBlackPointer { 340, 326, 141, 168.25, 157.77, 0.7172, 0.6429, false, 140, true };
constexpr StripLayout smallPlain { 166, 174, 121, 82.61, 76.82, 0.8584, 0.5354, false, 0, false };
constexpr StripLayout smallPointer { 198, 190, 121, 97.98, 91.95, 0.7172, 0.6429, false, 0, true };
constexpr StripLayout grey { 384, 384, 64, 186.0, 162.0, 0.5977, 0.5354, true, 0, false };

struct Strip
{
    const char* name;
    StripLayout layout;
};

// The size check, the frame checks and the contact sheet all walk this table, so a strip added
// here is covered by each of them. The layout must fit the art: a wrong centre or ratio fails the
// measurements, not the lookup.
const Strip strips[] = {
    { "knob_big_pink_plain_286x300_141f_png", bigPlain },
    { "knob_big_black_plain_286x300_141f_png", bigPlain },
    { "knob_big_white_plain_286x300_141f_png", bigPlain },
    { "knob_big_blue_plain_286x300_141f_png", bigPlain },
    { "knob_big_green_plain_286x300_141f_png", bigPlain },
    { "knob_big_red_plain_286x300_141f_png", bigPlain },
    { "knob_big_orange_plain_286x300_141f_png", bigPlain },
    { "knob_big_brown_plain_286x300_141f_png", bigPlain },
    { "knob_big_deep_blue_plain_286x300_141f_png", bigPlain },
    { "knob_big_deep_green_plain_286x300_141f_png", bigPlain },
    { "knob_big_pink_pointer_340x326_141f_png", bigPointer },
    { "knob_big_black_pointer_340x326_141f_png", bigBlackPointer },
    { "knob_big_white_pointer_340x326_141f_png", bigPointer },
    { "knob_big_red_pointer_340x326_141f_png", bigPointer },
    { "knob_big_orange_pointer_340x326_141f_png", bigPointer },
    { "knob_big_brown_pointer_340x326_141f_png", bigPointer },
    { "knob_small_white_plain_166x174_121f_png", smallPlain },
    { "knob_small_orange_plain_166x174_121f_png", smallPlain },
    { "knob_small_pink_pointer_198x190_121f_png", smallPointer },
    { "knob_small_white_pointer_198x190_121f_png", smallPointer },
    { "knob_small_red_pointer_198x190_121f_png", smallPointer },
    { "knob_small_orange_pointer_198x190_121f_png", smallPointer },
    { "rindle_knob_grey_lit_64x384_png", grey },
};

// The frame the knob shows for a value proportion p (reversed strips and frame offsets
// included), and back: the proportion a frame must show.
int frameForProportion (const StripLayout& s, double p)
{
    // The direction is turned before rounding and the offset added after it. With 64 reversed
    // frames p = 0 gives frame 63, p = 1 gives frame 0, and p = 0.5 lands on 31.5 and gives frame
    // 32.
    const double q = s.reversed ? 1.0 - p : p;
    int i = juce::jlimit (0, s.frames - 1, juce::roundToInt (q * (s.frames - 1)));
    // Adding the count once more before the second remainder keeps the result in range for a
    // negative offset too, since the remainder of a negative number is negative in C++.
    return ((i + s.frameOffset) % s.frames + s.frames) % s.frames;
}

// Inverts frameForProportion by trying the exact proportion of each step, so the two cannot drift
// apart. The offset only rotates the indices, so each valid frame is hit once; -1 is left for a
// frame number outside the strip.
double proportionShownBy (const StripLayout& s, int frame)
{
    for (int k = 0; k < s.frames; ++k)
        if (frameForProportion (s, (double) k / (s.frames - 1)) == frame)
            return (double) k / (s.frames - 1);
    return -1.0;
}

// Knob travel: 270 degrees from -135 (minimum) over 12 o'clock to +135 (maximum).
double indicatorDegrees (double proportion) { return -135.0 + 270.0 * proportion; }

//==============================================================================
// Measuring one frame.
struct Frame
{
    // A reference to the whole strip's pixels, so the BitmapData and its image must outlive the
    // frame.
    const juce::Image::BitmapData& data;
    int x0, w, h;

    juce::Colour at (int x, int y) const
    {
        // Tested against the frame and not the strip. Without this, a ray leaving the frame at the
        // side would read pixels of the neighbouring frame; here it reads transparent.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return juce::Colours::transparentBlack;
        return data.getPixelColour (x0 + x, y);
    }

    // Bilinear alpha at a point, pixel centres at half-integers.
    double alpha (double x, double y) const
    {
        // The half pixel shift puts whole numbers on pixel centres: at (10.5, 20.5) both fractions
        // are 0 and the result is the alpha of pixel (10, 20). Halfway between two centres it is
        // their mean.
        const double fx = x - 0.5, fy = y - 0.5;
        const int ix = (int) std::floor (fx), iy = (int) std::floor (fy);
        const double tx = fx - ix, ty = fy - iy;
        auto a = [&] (int px, int py) { return at (px, py).getFloatAlpha(); };
        return (a (ix, iy) * (1 - tx) + a (ix + 1, iy) * tx) * (1 - ty)
            + (a (ix, iy + 1) * (1 - tx) + a (ix + 1, iy + 1) * tx) * ty;
    }

    // Perceived brightness (premultiplied, so transparent reads as black).
    double brightness (double x, double y) const
    {
        // Takes the pixel that holds the point, without blending, which is fine enough because
        // indicatorAngle sums many samples.
        const auto c = at ((int) std::floor (x), (int) std::floor (y));
        return (0.30 * c.getFloatRed() + 0.59 * c.getFloatGreen() + 0.11 * c.getFloatBlue()) * c.getFloatAlpha();
    }
};

// Screen direction of an angle measured clockwise from 12 o'clock.
void direction (double degrees, double& ux, double& uy)
{
    // Image y grows downwards, hence the minus: 0 degrees gives (0, -1), straight up, and 90
    // degrees gives (1, 0), to the right.
    ux = std::sin (degrees * pi / 180.0);
    uy = -std::cos (degrees * pi / 180.0);
}

// Centre of the knob's round outline: where the outline crosses half opacity on 24 rays from
// a guess, rays near the pointer left out, fitted by least squares.
juce::Point<double> outlineCentre (const Frame& f, double gx, double gy, double maxRadius, double pointerDegrees)
{
    std::vector<std::pair<double, double>> edge; // (angle, radius)
    for (int k = 0; k < 24; ++k)
    {
        const double deg = k * 15.0;
        // Brings the difference into 0 to 180 whatever the signs. For a ray at 345 and a pointer
        // at -135 it is (480 + 720) mod 360 = 120, which is right because -135 is the same
        // direction as 225.
        double diff = std::fmod (std::abs (deg - pointerDegrees) + 720.0, 360.0);
        diff = std::min (diff, 360.0 - diff);
        // The pointer sticks out of the round body and would pull the fit towards it. When it
        // points along one of the rays, five of the 24 rays drop out and 19 remain, enough for
        // three unknowns.
        if (diff < 40.0)
            continue;
        double ux, uy;
        direction (deg, ux, uy);
        double prev = 0.0;
        // Walks inwards from outside the knob, so the first half-opaque point is the outer edge,
        // whatever transparency lies further in. A ray that meets nothing adds no point.
        for (double r = maxRadius; r > 0; r -= 0.25)
        {
            const double a = f.alpha (gx + r * ux, gy + r * uy);
            if (a >= 0.5)
            {
                // Places the crossing between this step and the one before it, a quarter pixel
                // further out. With 0.2 outside and 0.7 here it is r + 0.25 * 0.2 / 0.5 = r + 0.1.
                // The lower bound keeps the divisor from vanishing when the two values nearly
                // agree.
                edge.push_back ({ deg, r + 0.25 * (a - 0.5) / std::max (1e-9, a - prev) });
                break;
            }
            prev = a;
        }
    }
    // r(theta) ~ r0 + dx ux + dy uy: solve for (r0, dx, dy).
    double m[3][4] = {};
    // Sums the normal equations of the fit: the left three columns hold the products of the terms,
    // the fourth column their products with the radius.
    for (const auto& [deg, r] : edge)
    {
        double ux, uy;
        direction (deg, ux, uy);
        const double row[3] = { 1.0, ux, uy };
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                m[i][j] += row[i] * row[j];
            m[i][3] += row[i] * r;
        }
    }
    // Elimination without swapping rows. That works because the matrix of a least-squares fit with
    // rays in enough directions is symmetric and positive definite, so no pivot is zero. With no
    // edge found at all, the divisions give NaN and the near checks of the caller fail.
    for (int i = 0; i < 3; ++i)
        for (int k = i + 1; k < 3; ++k)
        {
            const double q = m[k][i] / m[i][i];
            for (int j = i; j < 4; ++j)
                m[k][j] -= q * m[i][j];
        }
    double sol[3];
    // Solves from the last unknown back to the first, each using those already known.
    for (int i = 2; i >= 0; --i)
    {
        double v = m[i][3];
        for (int j = i + 1; j < 3; ++j)
            v -= m[i][j] * sol[j];
        sol[i] = v / m[i][i];
    }
    // sol[0] is the mean radius and is not needed. If the true centre lies one pixel right of the
    // guess, the ray at 90 degrees is about one longer and the one at 270 about one shorter, which
    // makes sol[1] about 1.
    return { gx + sol[1], gy + sol[2] };
}

// Direction of the indicator: on rings across the cap, the angle whose brightness departs
// most from the ring's median (the shading changes slowly around a ring, the indicator
// abruptly), refined by the weighted mean around the peak.
double indicatorAngle (const Frame& f, double cx, double cy, double bodyRadius)
{
    constexpr int steps = 1440; // quarter degrees
    std::vector<double> score (steps, 0.0);
    // The rings stay between half and 0.8 of the body radius, where the indicator crosses the cap,
    // clear of the centre and of the outline.
    for (double rr = 0.50; rr <= 0.80; rr += 0.05)
    {
        std::vector<double> ring (steps);
        for (int k = 0; k < steps; ++k)
        {
            double ux, uy;
            direction (k * 0.25, ux, uy);
            ring[(size_t) k] = f.brightness (cx + rr * bodyRadius * ux, cy + rr * bodyRadius * uy);
        }
        // nth_element reorders its input, and the position in the ring is the angle, so the median
        // is taken from a copy.
        auto sorted = ring;
        std::nth_element (sorted.begin(), sorted.begin() + steps / 2, sorted.end());
        const double median = sorted[steps / 2];
        // The absolute value lets a light mark on a dark cap and a dark mark on a light one both
        // score. Summing over the rings favours a mark that lies at the same angle on each of
        // them.
        for (int k = 0; k < steps; ++k)
            score[(size_t) k] += std::abs (ring[(size_t) k] - median);
    }
    const int peak = (int) (std::max_element (score.begin(), score.end()) - score.begin());
    double sum = 0, weighted = 0;
    // Averages around the peak because a wide mark has a flat top, where the single highest step
    // may sit off its middle.
    for (int d = -40; d <= 40; ++d) // +-10 degrees
    {
        // Half the peak is taken off first, so weak shading in the window gets no weight. Adding
        // steps keeps the index valid across 0: with peak 10 and d = -40 it is 1410, or 352.5
        // degrees.
        const double s = std::max (0.0, score[(size_t) ((peak + d + steps) % steps)] - 0.5 * score[(size_t) peak]);
        sum += s;
        weighted += s * d;
    }
    double deg = (peak + weighted / sum) * 0.25;
    // Folds the result into the range that indicatorDegrees uses: 225 becomes -135.
    if (deg > 180.0)
        deg -= 360.0;
    return deg;
}

// Takes the short way round the circle: 179 and -179 differ by 358 one way and by 2 the other, and
// 2 is returned.
double angleDifference (double a, double b)
{
    double d = std::fmod (std::abs (a - b), 360.0);
    return std::min (d, 360.0 - d);
}

double relativeLuminance (juce::Colour c)
{
    // Undoes the sRGB curve, because luminance adds up in linear light: a straight line near black
    // and a power curve above it.
    auto lin = [] (float v) { return v <= 0.04045f ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin (c.getFloatRed()) + 0.7152 * lin (c.getFloatGreen()) + 0.0722 * lin (c.getFloatBlue());
}

double contrast (juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance (a), lb = relativeLuminance (b);
    // The usual contrast ratio for text: 1 for equal colours and 1.05 / 0.05 = 21 for black on
    // white. The lighter one is put on top, so the order of the arguments does not matter.
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

double meanBrightness (const juce::Image& image)
{
    const juce::Image::BitmapData d (image, juce::Image::BitmapData::readOnly);
    double sum = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            sum += d.getPixelColour (x, y).getPerceivedBrightness() * d.getPixelColour (x, y).getFloatAlpha();
    // Divided by all pixels, with each weighted by its alpha, so a transparent margin counts as
    // dark. Images compared with each other should therefore have similar margins.
    return sum / (d.width * d.height);
}
} // namespace

//==============================================================================
TEST (EditorArt, EveryImageIsEmbeddedUnderItsNameAtItsSize)
{
    struct Expected
    {
        std::string name;
        int width, height; // 0: checked below by rule
    };
    std::vector<Expected> expected;
    // A strip's width follows from its layout: 141 frames of 286 pixels make 40326. A strip
    // exported with a frame missing fails here, before any frame is measured.
    for (const auto& s : strips)
        expected.push_back ({ s.name, s.layout.frameW * s.layout.frames, s.layout.frameH });
    for (const auto& e : std::vector<Expected> { { "knobs_shadow_small_244_360_png", 244, 360 },
                                                 { "knobs_shadow_big_418_523_png", 418, 523 },
                                                 { "Korral_Button_SHELF_png", 400, 250 },
                                                 { "Korral_Button_BELL_png", 400, 250 },
                                                 { "racking_t1_png", 3000, 70 },
                                                 { "racking_b1_png", 3000, 70 },
                                                 { "racking_t2_png", 3000, 70 },
                                                 { "racking_b2_png", 3000, 70 },
                                                 { "racking_t3_png", 3000, 70 },
                                                 { "racking_b3_png", 3000, 70 },
                                                 { "racking_top_wood_png", 3300, 72 },
                                                 { "racking_bottom_wood_png", 3300, 72 },
                                                 { "rindle_panel_texture_3dcg_png", 2048, 2048 } })
        expected.push_back (e);
    // Builds the four LED names, such as Korral_Green_LED_Off_png. A size of 0 sends them, the
    // meter segments and the screws to the rules below.
    for (const char* led : { "Green", "Red" })
        for (const char* state : { "Off", "On" })
            expected.push_back ({ std::string ("Korral_") + led + "_LED_" + state + "_png", 0, 0 });
    for (const char* band : { "cyan", "green", "yellow", "red" })
        for (const char* state : { "off", "on" })
            expected.push_back ({ std::string ("led_meter_") + band + "_" + state + "_png", 0, 0 });
    for (const char* corner : { "tl", "tr", "bl", "br" })
        expected.push_back ({ std::string ("screw_corner_") + corner + "_png", 0, 0 });

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name);
        const auto image = embeddedImage (e.name);
        // Fatal, so the test ends at the first missing image; the trace above names it.
        ASSERT_TRUE (image.isValid());
        if (e.width > 0)
        {
            EXPECT_EQ (image.getWidth(), e.width);
            EXPECT_EQ (image.getHeight(), e.height);
        }
        else if (e.name.rfind ("Korral_", 0) == 0 || e.name.rfind ("screw_", 0) == 0)
        {
            // Square; LEDs are only ever reduced, and are shown up to about 70 pixels.
            EXPECT_EQ (image.getWidth(), image.getHeight());
            // Both limits are four times the size drawn at 100 %: 4 * 17.5 = 70 for an LED and 4 *
            // 22 = 88 for a screw. The switch faces share the Korral_ prefix but have fixed sizes,
            // so they never get here.
            EXPECT_GE (image.getWidth(), e.name.rfind ("Korral_", 0) == 0 ? 70 : 88);
        }
        else
        {
            // Meter segments: shown about 8 x 13 at 100 %, up to four times that.
            EXPECT_GE (image.getWidth(), 32);
            // The shape has to be close to 8 x 13, a ratio of 1.625, because the segment is
            // stretched to the meter's cell.
            EXPECT_NEAR ((double) image.getHeight() / image.getWidth(), 13.0 / 8.0, 0.1);
        }
    }
}

TEST (EditorArt, KnobFramesAreCentredAndShowTheirPositions)
{
    for (const auto& s : strips)
    {
        const auto& L = s.layout;
        const auto image = embeddedImage (s.name);
        ASSERT_TRUE (image.isValid()) << s.name;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        // bodyRatio gives a diameter, so it is halved here: 0.5 * 0.8584 * 286 = 122.7 pixels for
        // the big plain strips. The two lines below and above use the same layout numbers as the
        // drawing code.
        const double bodyRadius = 0.5 * L.bodyRatio * L.frameW;
        const double topOfArt = L.centreY - L.topRatio * 2.0 * bodyRadius;

        // What the knob shows at its minimum, halfway and at its maximum.
        for (const double p : { 0.0, 0.5, 1.0 })
        {
            const int frame = frameForProportion (L, p);
            SCOPED_TRACE (std::string (s.name) + ", value " + std::to_string (p) + ", frame " + std::to_string (frame));
            const Frame f { data, frame * L.frameW, L.frameW, L.frameH };
            const double shown = proportionShownBy (L, frame);
            // The angle comes from the frame that is really shown and not from p, because an even
            // number of frames has none exactly in the middle.
            const double degrees = indicatorDegrees (shown);
            // Rounding to a frame may cost half a step at most. The 64 reversed frames reach that
            // limit: p = 0.5 gives frame 32, which shows 31/63 = 0.4921, off by 0.5/63. The 1e-9
            // leaves room for float error in that case.
            EXPECT_LE (std::abs (shown - p), 0.5 / (L.frames - 1) + 1e-9);

            // The rays start 30 % beyond the art's highest point, so they begin outside the knob.
            // The layout centre is the first guess, and the fit then measures how far the art
            // really lies from it.
            const auto centre = outlineCentre (f, L.centreX, L.centreY, 1.3 * L.topRatio * 2.0 * bodyRadius, degrees);
            EXPECT_NEAR (centre.x, L.centreX, 1.0);
            EXPECT_NEAR (centre.y, L.centreY, 1.0);

            // One frame turns the knob by 1.93 degrees with 141 frames, 2.25 with 121 and 4.29
            // with 64, so an index that is two frames out lies beyond this limit in each strip.
            EXPECT_LT (angleDifference (indicatorAngle (f, L.centreX, L.centreY, bodyRadius), degrees), 3.0);

            // Nothing above the art's top; a plain knob's skirt, or a pointer standing
            // straight up, reaches it.
            int firstRow = L.frameH;
            // Scans from the top and stops at the first row with any alpha at all. If the frame is
            // empty, firstRow keeps the frame height.
            for (int y = 0; y < L.frameH && firstRow == L.frameH; ++y)
                for (int x = 0; x < L.frameW; ++x)
                    if (f.at (x, y).getAlpha() > 0)
                    {
                        firstRow = y;
                        break;
                    }
            // One row of tolerance either way. For the big plain strips the computed top is 1.01,
            // so the art may begin in rows 0 to 2.
            EXPECT_GE (firstRow, (int) std::floor (topOfArt) - 1);
            // Of the three values tested, just the middle one puts a pointer upright; at the ends
            // it points down to the side and the art starts lower.
            if (! L.pointer || std::abs (degrees) < 1.0)
            {
                EXPECT_LE (firstRow, (int) std::floor (topOfArt) + 1);
            }

            // No shadow or glow painted around the knob: the frame's corners are empty.
            EXPECT_EQ (f.at (0, L.frameH - 1).getAlpha(), 0);
            EXPECT_EQ (f.at (L.frameW - 1, L.frameH - 1).getAlpha(), 0);
        }
    }
}

TEST (EditorArt, ShadowsSitUnderTheirKnobCentreAndFallBelow)
{
    struct Shadow
    {
        const char* name;
        // Where the knob's centre lies in the shadow image, and the body diameter the shadow was
        // made for, in that image's pixels. drawKnob further down uses the same numbers, so they
        // have to change together.
        double cx, cy, diameter;
    };
    for (const auto& s : { Shadow { "knobs_shadow_small_244_360_png", 121.5, 97.5, 141.0 },
                           Shadow { "knobs_shadow_big_418_523_png", 209.0, 136.5, 254.0 } })
    {
        SCOPED_TRACE (s.name);
        const auto image = embeddedImage (s.name);
        ASSERT_TRUE (image.isValid());
        const juce::Image::BitmapData d (image, juce::Image::BitmapData::readOnly);
        auto a = [&] (int x, int y) { return d.getPixelColour (x, y).getFloatAlpha(); };

        // Stretched over the panel, the image must not show its edges.
        float border = 0;
        for (int x = 0; x < d.width; ++x)
            border = std::max ({ border, a (x, 0), a (x, d.height - 1) });
        for (int y = 0; y < d.height; ++y)
            border = std::max ({ border, a (0, y), a (d.width - 1, y) });
        // Exactly zero, not just small: a faint border would show as a rectangle on the smooth
        // panel.
        EXPECT_EQ (border, 0.0f);

        // Across the knob's centre row the shadow is centred on the knob and about as wide
        // as its body.
        const int row = (int) s.cy;
        // Half of the row's own peak serves as the edge, so the check does not depend on how dark
        // the shadow is.
        float peak = 0;
        for (int x = 0; x < d.width; ++x)
            peak = std::max (peak, a (x, row));
        int left = 0, right = d.width - 1;
        // Needs no bounds check, because the row holds the peak pixel and both searches stop there
        // at the latest.
        while (a (left, row) < 0.5f * peak)
            ++left;
        while (a (right, row) < 0.5f * peak)
            --right;
        // Pixel right ends at right + 1, which is where the extra 1 comes from. With left = 51 and
        // right = 191 the middle is 121.5 and the width 192 - 51 = 141, the ideal result for the
        // small shadow.
        EXPECT_NEAR (0.5 * (left + right + 1), s.cx, 1.0);
        EXPECT_NEAR (right + 1 - left, s.diameter, 0.2 * s.diameter);

        // Its weight lies below the knob's centre: it falls away from the light.
        double sum = 0, sy = 0, sx = 0;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
            {
                // Centre of gravity with alpha as the weight. The half added to x and y refers it
                // to pixel centres, like the coordinates in the table.
                sum += a (x, y);
                sx += a (x, y) * (x + 0.5);
                sy += a (x, y) * (y + 0.5);
            }
        EXPECT_NEAR (sx / sum, s.cx, 1.0);
        // The weight has to lie at least a tenth of the body diameter below the knob's centre:
        // below 97.5 + 14.1 = 111.6 for the small shadow.
        EXPECT_GT (sy / sum, s.cy + 0.1 * s.diameter);
    }
}

TEST (EditorArt, PanelTextureTilesWithoutSeams)
{
    const auto texture = embeddedImage ("rindle_panel_texture_3dcg_png");
    ASSERT_TRUE (texture.isValid());
    const juce::Image::BitmapData d (texture, juce::Image::BitmapData::readOnly);
    // The width serves for both directions, so the loops below need a square texture; the size
    // test expects 2048 x 2048.
    const int n = d.width;
    auto step = [&] (int x0, int y0, int x1, int y1)
    {
        const auto a = d.getPixelColour (x0, y0), b = d.getPixelColour (x1, y1);
        return std::abs (a.getFloatRed() - b.getFloatRed()) + std::abs (a.getFloatGreen() - b.getFloatGreen())
            + std::abs (a.getFloatBlue() - b.getFloatBlue());
    };
    // Across the wrap, neighbouring pixels must differ no more than neighbours inside do.
    double inner = 0, wrapX = 0, wrapY = 0;
    for (int i = 0; i < n; ++i)
    {
        // Compares the last column with the first and the last row with the first, the pixels that
        // become neighbours when the image repeats.
        wrapX += step (n - 1, i, 0, i);
        wrapY += step (i, n - 1, i, 0);
        // The reference is the step across the two middle lines, between pixels 1023 and 1024,
        // averaged over both directions, so it sums as many pairs as each seam does.
        inner += 0.5 * (step (n / 2 - 1, i, n / 2, i) + step (i, n / 2 - 1, i, n / 2));
    }
    // A flat image would have no steps at all, which would leave nothing to compare the seams
    // with.
    EXPECT_GT (inner, 0.0);
    EXPECT_LT (wrapX, 1.3 * inner);
    EXPECT_LT (wrapY, 1.3 * inner);
    EXPECT_FALSE (texture.hasAlphaChannel());
}

TEST (EditorArt, LitImagesAreBrighterAndLabelsReadOnTheSwitchFaces)
{
    // Each pair is compared by its mean over the whole image, so the lit version has to be
    // brighter overall by half and not just at one spot.
    for (const auto& [off, on] : { std::pair { "Korral_Green_LED_Off_png", "Korral_Green_LED_On_png" },
                                   std::pair { "Korral_Red_LED_Off_png", "Korral_Red_LED_On_png" },
                                   std::pair { "led_meter_cyan_off_png", "led_meter_cyan_on_png" },
                                   std::pair { "led_meter_green_off_png", "led_meter_green_on_png" },
                                   std::pair { "led_meter_yellow_off_png", "led_meter_yellow_on_png" },
                                   std::pair { "led_meter_red_off_png", "led_meter_red_on_png" } })
        EXPECT_GT (meanBrightness (embeddedImage (on)), 1.5 * meanBrightness (embeddedImage (off))) << on;

    // The legend sits in the middle of the face. The shelf face (off) carries the dark and the
    // grey legends; the bell face (on) the dark, blue and teal ones.
    struct Legend
    {
        const char* face;
        juce::uint32 colour;
        double minimumContrast;
    };
    // The dark legend has to stand out strongly on both faces. The grey and the coloured legends
    // are softer, so they have lower limits of their own.
    for (const auto& l :
         { Legend { "Korral_Button_SHELF_png", 0xff0f0f0f, 7.0 }, Legend { "Korral_Button_SHELF_png", 0xff8a8a8a, 1.8 },
           Legend { "Korral_Button_BELL_png", 0xff0f0f0f, 7.0 }, Legend { "Korral_Button_BELL_png", 0xff2d89ec, 3.0 },
           Legend { "Korral_Button_BELL_png", 0xff4fcfba, 1.85 } })
    {
        const auto face = embeddedImage (l.face);
        ASSERT_TRUE (face.isValid());
        // Samples the middle of the face and one point to either side of it, the area a legend
        // covers; on the 400 x 250 face the first is (200, 125).
        for (const auto& [fx, fy] : { std::pair { 0.5, 0.5 }, std::pair { 0.35, 0.42 }, std::pair { 0.65, 0.58 } })
        {
            const auto behind = face.getPixelAt ((int) (fx * face.getWidth()), (int) (fy * face.getHeight()));
            EXPECT_GE (contrast (behind, juce::Colour (l.colour)), l.minimumContrast)
                << l.face << " " << juce::String::toHexString ((int) l.colour);
        }
    }
}

//==============================================================================
// Contact sheet: the images as the editor puts them together, written to the build folder
// (editor_art_contact_sheet.png) for a person to judge. Knobs are drawn the way the knob
// component draws them: its shadow underneath, one frame resampled with high quality into a
// cache of the drawn size, the cache blitted; sizes are the knob components' heights at the
// editor scales where they occur.
namespace
{
struct Sheet
{
    // Declared before g because members are built in this order and g draws into the image.
    // Swapping the two would set up the context on an image that does not exist yet.
    juce::Image image;
    juce::Graphics g;
    explicit Sheet (int w, int h) : image (juce::Image::ARGB, w, h, true), g (image) {}
};

juce::Image tinted (const juce::Image& texture, float k)
{
    // JUCE images share their pixels when copied, so writing without createCopy would darken the
    // caller's texture too.
    auto copy = texture.createCopy();
    const juce::Image::BitmapData d (copy, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
        {
            const auto c = d.getPixelColour (x, y);
            d.setPixelColour (x, y,
                              juce::Colour::fromFloatRGBA (c.getFloatRed() * k, c.getFloatGreen() * k,
                                                           c.getFloatBlue() * k, c.getFloatAlpha()));
        }
    return copy;
}

void paintFaceplate (juce::Graphics& g, juce::Rectangle<float> area, const juce::Image& texture)
{
    // Three layers on top of each other: a diagonal metal gradient, the texture tiled over it at
    // 70 %, and a darkening of 8 % at the left and right edges that is gone between 32 % and 68 %
    // of the width.
    juce::ColourGradient grad (juce::Colour (0xff8c8c8e).brighter (0.05f), area.getTopLeft(),
                               juce::Colour (0xff646466).brighter (0.02f), area.getBottomRight(), false);
    grad.addColour (0.48, juce::Colour (0xffa0a0a2).withMultipliedBrightness (0.78f));
    g.setGradientFill (grad);
    g.fillRect (area);
    g.setTiledImageFill (texture, 0, 0, 0.7f);
    g.fillRect (area);
    juce::ColourGradient sides (juce::Colours::black.withAlpha (0.08f), area.getX(), area.getCentreY(),
                                juce::Colours::black.withAlpha (0.08f), area.getRight(), area.getCentreY(), false);
    sides.addColour (0.32, juce::Colours::transparentBlack);
    sides.addColour (0.68, juce::Colours::transparentBlack);
    g.setGradientFill (sides);
    g.fillRect (area);
}

struct KnobArt
{
    const Strip* strip;
    // Selects the shadow image and how far the knob is lifted off its shadow; the strip alone does
    // not tell.
    bool large;
};

// A knob component of the given bounds at UI scale u showing the value proportion p. The
// frame is resampled by area averaging, as the knob does; `bilinear` uses the framework's
// one-tap resampling instead, to show how the art holds up without averaging.
void drawKnob (juce::Graphics& g, const KnobArt& art, juce::Rectangle<float> bounds, float u, double p,
               bool greyed = false, bool bilinear = false)
{
    // Kept for the whole run because a strip is thousands of pixels wide and would otherwise be
    // decoded again for each knob drawn. An image that failed to load stays invalid in the map and
    // is tried again.
    static std::map<std::string, juce::Image> decoded;
    auto& image = decoded[art.strip->name];
    if (! image.isValid())
        image = embeddedImage (art.strip->name);
    // The names run against the use: large art takes the image named small and small art the one
    // named big. scx, scy and sdia below make the same choice and must stay matched to it.
    static const juce::Image shadowForLarge = embeddedImage ("knobs_shadow_small_244_360_png");
    static const juce::Image shadowForSmall = embeddedImage ("knobs_shadow_big_418_523_png");

    const auto& L = art.strip->layout;
    const auto area = bounds.reduced (2.0f * u);
    const float d = std::min (area.getWidth(), area.getHeight());
    // The knob sits 5.5 % of the size above the middle. For bounds of 146 x 118 at scale 1, d is
    // 114, the centre moves up by 6.3 pixels and the body below is 0.5164 * 114 = 58.9 pixels
    // wide.
    const float cx = area.getCentreX(), cy = area.getCentreY() - 0.055f * d;
    const float lift = (art.large ? 2.0f : 1.0f) * u;
    const float body = 0.5164128f * d;

    // Shadow underlay.
    const auto& shadow = art.large ? shadowForLarge : shadowForSmall;
    const float scx = art.large ? 121.5f : 209.0f, scy = art.large ? 97.5f : 136.5f, sdia = art.large ? 141.0f : 254.0f;
    const float k = body / sdia;
    // Normally the shadow's centre goes under the knob's. The second term is the top of the lifted
    // art plus three scaled pixels, so the shadow never begins above the knob.
    const float sy = std::max (cy - k * scy, cy - lift - (float) L.topRatio * body + 3.0f * u);
    g.setOpacity (0.82f);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImage (shadow, { cx - k * scx, sy, k * shadow.getWidth(), k * shadow.getHeight() });
    // The opacity stays with the context, so without this the frame would be drawn at 82 % too.
    g.setOpacity (1.0f);

    // Frame.
    const float w = body / (float) L.bodyRatio, h = (float) L.frameH * w / (float) L.frameW;
    // The frame is scaled until its body has the wanted width: 58.9 / 0.8584 = 68.6 pixels for a
    // big plain strip. It is placed so that the layout's centre falls on the lifted knob centre,
    // then rounded to whole pixels so that the cache can be copied without a second resampling.
    const juce::Rectangle<int> dest (juce::roundToInt (cx - (float) L.centreX * w / (float) L.frameW),
                                     juce::roundToInt (cy - lift - (float) L.centreY * h / (float) L.frameH),
                                     juce::roundToInt (w), std::max (1, juce::roundToInt (h)));
    const int frame = frameForProportion (L, p);
    juce::Image cache (juce::Image::ARGB, dest.getWidth(), dest.getHeight(), true);
    if (bilinear)
    {
        juce::Graphics cg (cache);
        cg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The source rectangle picks out one frame of the strip, as in the averaging branch, so
        // the two differ in the resampling alone.
        cg.drawImage (image, 0, 0, dest.getWidth(), dest.getHeight(), frame * L.frameW, 0, L.frameW, L.frameH);
    }
    else
    {
        rindle::resampleArea (image, { frame * L.frameW, 0, L.frameW, L.frameH }, cache, cache.getBounds());
    }
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImageAt (cache, dest.getX(), dest.getY());
    if (greyed)
    {
        juce::Graphics::ScopedSaveState state (g);
        // The cache's alpha becomes the clip, so the dark veil covers the knob's own pixels and
        // leaves the panel around it as it was. The saved state removes the clip again.
        g.reduceClipRegion (cache, juce::AffineTransform::translation ((float) dest.getX(), (float) dest.getY()));
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRect (dest);
    }
}

// Returns a pointer into the table, or null for an unknown name. The callers here use it straight
// away, so the names they pass must match a table entry exactly.
const Strip* stripNamed (const char* name)
{
    for (const auto& s : strips)
        if (std::string (s.name) == name)
            return &s;
    return nullptr;
}

void caption (juce::Graphics& g, const char* text, float x, float y)
{
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (juce::Font (12.0f));
    // Read as UTF-8 because one of the captions contains a division sign.
    g.drawText (juce::String::fromUTF8 (text), juce::Rectangle<float> (x, y, 900.0f, 14.0f),
                juce::Justification::centredLeft);
}

void drawSwitch (juce::Graphics& g, const juce::Image& face, juce::Rectangle<float> r, const juce::String& text,
                 juce::Colour colour, float fontHeight)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (0.96f);
    g.drawImage (face, r, juce::RectanglePlacement::centred);
    g.setOpacity (1.0f);
    // 0.625 is 250 / 400, the shape of the face image, so the box is the area the face really
    // covers inside r. For 42 x 26 the height is the limit and the box is 41.6 wide.
    const float bh = std::min (r.getHeight(), r.getWidth() * 0.625f);
    const auto box = r.withSizeKeepingCentre (1.6f * bh, bh);
    g.setColour (colour);
    const auto play = rindle::assets::sharedTypeface ("PlayRegular_ttf");
    // Falls back to the default font when the embedded typeface is not available, so the sheet
    // still gets its legends.
    g.setFont (play != nullptr ? juce::Font (play).withHeight (fontHeight) : juce::Font (fontHeight));
    g.drawFittedText (text,
                      juce::Rectangle<int> (juce::roundToInt (box.getX() + 3), juce::roundToInt (box.getY() + 2),
                                            juce::roundToInt (box.getWidth() - 6),
                                            juce::roundToInt (box.getHeight() - 4)),
                      juce::Justification::centred, 1, 0.5f);
}
} // namespace

namespace
{
// The eleven dots around a knob, the lit one at the value (the EQ panel's dot ring).
void drawDotRing (juce::Graphics& g, juce::Rectangle<float> bounds, float radius, double p)
{
    const auto area = bounds.reduced (2.0f);
    // The same centre as in drawKnob at scale 1, without the lift, so passing both the same bounds
    // puts the ring around the knob. At other scales the inset of 2 would not match.
    const float cx = area.getCentreX(), cy = area.getCentreY() - 0.055f * std::min (area.getWidth(), area.getHeight());
    const float e = radius > 36.0f ? 1.12f : 1.0f;
    // Eleven dots cover the range in tenths: p = 0.28 gives 2.8 and lights dot 3.
    const int lit = juce::roundToInt (p * 10.0);
    for (int k = 0; k <= 10; ++k)
    {
        // Ten steps of 27 degrees make up the 270 degrees of travel, so dot 3 lies at -54 degrees,
        // close to where the pointer stands for 0.28.
        const float a = juce::degreesToRadians (-135.0f + 27.0f * (float) k);
        const float d = k == lit ? 2.7f : 1.9f;
        g.setColour (juce::Colours::white.withAlpha (k == lit ? 1.0f : 0.7f));
        g.fillEllipse (cx + radius * std::sin (a) - e * d, cy - radius * std::cos (a) - e * d, 2 * e * d, 2 * e * d);
    }
}

void drawLabel (juce::Graphics& g, const char* text, juce::Rectangle<float> r, float height,
                juce::Colour colour = juce::Colour (0xfff0f0f0))
{
    const auto play = rindle::assets::sharedTypeface ("PlayRegular_ttf");
    g.setColour (colour);
    g.setFont (play != nullptr ? juce::Font (play).withHeight (height) : juce::Font (height));
    g.drawText (juce::String::fromUTF8 (text), r, juce::Justification::centred);
}

// The editor at 100 %, collapsed, from the top wood strip down to the lower one: trim and
// meter row, input-stage panel, EQ panel, with every image in its place. Control colours
// follow the EQ's first version; the input-stage knobs show the small pointer art.
void drawFaceplate (juce::Graphics& g, float y0)
{
    auto image = [] (const char* name) { return embeddedImage (name); };
    auto rail = [&] (const char* name, float y) { g.drawImage (image (name), { 0, y0 + y, 1100, 8 }); };
    g.setColour (juce::Colours::white);
    g.drawImage (image ("racking_top_wood_png"), { 0, y0, 1100, 24 });
    // The rails are 8 pixels high and frame the sections: the trim row fills 32 to 112, the input
    // stage 128 to 232 and the EQ panel 248 to 658. With the lower wood strip the faceplate ends
    // at 690.
    rail ("racking_t1_png", 24);
    rail ("racking_b1_png", 112);
    rail ("racking_t2_png", 120);
    rail ("racking_b2_png", 232);
    rail ("racking_t3_png", 240);
    rail ("racking_b3_png", 658);
    g.drawImage (image ("racking_bottom_wood_png"), { 0, y0 + 666, 1100, 24 });

    // Trim and meter row: two trims and two meters.
    const auto* trim = stripNamed ("knob_small_white_plain_166x174_121f_png");
    drawKnob (g, { trim, false }, { 40, y0 + 38, 88, 68 }, 1.0f, 0.5);
    drawKnob (g, { trim, false }, { 972, y0 + 38, 88, 68 }, 1.0f, 0.62);
    const char* bands[] = { "cyan", "green", "yellow", "red" };
    for (const auto& [mx, lit] : { std::pair { 170.0f, 24 }, std::pair { 590.0f, 30 } })
    {
        g.setColour (juce::Colours::black);
        g.fillRoundedRectangle (mx, y0 + 44, 340, 56, 2);
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 36; ++i)
            {
                // The same split as in the meter rows further down: 18 cyan segments, 6 green, 6
                // yellow and 6 red.
                const int band = i < 18 ? 0 : i < 24 ? 1 : i < 30 ? 2 : 3;
                // The second row is lit two segments less than the first, so the two channels can
                // be told apart: 24 and 22 on the first meter.
                const bool on = i < lit - row * 2;
                g.setOpacity (on ? 1.0f : 0.28f);
                g.drawImage (image ((std::string ("led_meter_") + bands[band] + (on ? "_on_png" : "_off_png")).c_str()),
                             { mx + 5 + i * 9.2f, y0 + 57 + row * 18.0f, 8.5f, 13 });
            }
        // The last segment leaves the context at 28 %, which would carry over to what is drawn
        // next.
        g.setOpacity (1.0f);
    }

    // Input-stage panel: Mic In and Line In, four knobs with dot rings, corner screws.
    const float py = y0 + 128;
    const auto red = image ("Korral_Red_LED_On_png"), greenOff = image ("Korral_Green_LED_Off_png");
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (red, { 60, py + 30, 17, 17 });
    drawLabel (g, "Mic In", { 82, py + 28, 60, 20 }, 12);
    g.drawImage (greenOff, { 60, py + 58, 17, 17 });
    drawLabel (g, "Line In", { 82, py + 56, 60, 20 }, 12);
    const char* inputKnobs[] = { "knob_small_red_pointer_198x190_121f_png",
                                 "knob_small_orange_pointer_198x190_121f_png",
                                 "knob_small_white_pointer_198x190_121f_png",
                                 "knob_small_pink_pointer_198x190_121f_png" };
    for (int k = 0; k < 4; ++k)
    {
        const juce::Rectangle<float> b (352.0f + 120.0f * (float) k, py + 26, 88, 68);
        // The four knobs show 0.2, 0.4, 0.6 and 0.8. The ring gets the same bounds and value, so
        // its lit dot has to agree with the pointer.
        drawKnob (g, { stripNamed (inputKnobs[k]), false }, b, 1.0f, 0.2 + 0.2 * k);
        drawDotRing (g, b, 28, 0.2 + 0.2 * k);
    }
    for (const auto& [sx, sy, name] :
         { std::tuple { 17.0f, 17.0f, "screw_corner_tl_png" }, std::tuple { 1083.0f, 17.0f, "screw_corner_tr_png" },
           std::tuple { 17.0f, 87.0f, "screw_corner_bl_png" }, std::tuple { 1083.0f, 87.0f, "screw_corner_br_png" } })
    {
        // A round shade set off by 1.1 pixels to the lower right, 5 % of the 22 pixel screw, with
        // a radius of 11.66 or 53 %. The screw part of the sheet below uses the same shares of its
        // size.
        juce::ColourGradient shade (juce::Colours::black.withAlpha (0.42f), sx + 1.1f, py + sy + 1.1f,
                                    juce::Colours::transparentBlack, sx + 1.1f + 11.66f, py + sy + 1.1f, true);
        g.setGradientFill (shade);
        g.fillEllipse (sx + 1.1f - 11.66f, py + sy + 1.1f - 11.66f, 23.32f, 23.32f);
        // Images take their opacity from the current fill, so an opaque colour has to replace the
        // gradient before the screw is drawn.
        g.setColour (juce::Colours::white);
        g.drawImage (image (name), { sx - 11, py + sy - 11, 22, 22 });
    }

    // EQ panel, full layout at 1100 x 410.
    const float ey = y0 + 248;
    const char* labels[] = { "HPF", "LF", "LMF", "HMF", "HF", "LPF" };
    const char* tops[] = { "knob_big_white_plain_286x300_141f_png", "knob_big_black_plain_286x300_141f_png",
                           "knob_big_blue_plain_286x300_141f_png",  "knob_big_green_plain_286x300_141f_png",
                           "knob_big_pink_plain_286x300_141f_png",  "knob_big_white_plain_286x300_141f_png" };
    for (int c = 0; c < 6; ++c)
    {
        const float col = 10.0f + 180.0f * (float) c;
        drawLabel (g, labels[c], { col, ey + 8, 176, 24 }, 12);
        const juce::Rectangle<float> top (col + 15, ey + 42, 146, 118);
        // Spreads the six upper knobs from 0.15 to 0.80, so each column shows another angle.
        const double p = 0.15 + 0.13 * c;
        drawKnob (g, { stripNamed (tops[c]), true }, top, 1.0f, p);
        drawDotRing (g, top, 45, p);
        // The two outer columns, HPF and LPF, have no gain knob; the Q knobs below appear in the
        // two middle columns alone.
        if (c >= 1 && c <= 4)
        {
            const juce::Rectangle<float> gain (col + 15, ey + 282, 146, 118);
            drawKnob (g, { stripNamed (tops[c]), true }, gain, 1.0f, 0.5 + 0.1 * (c - 2));
            drawDotRing (g, gain, 45, 0.5 + 0.1 * (c - 2));
        }
        if (c == 2 || c == 3)
        {
            const juce::Rectangle<float> q (col + 44, ey + 187, 88, 68);
            drawKnob (g, { stripNamed ("knob_small_white_plain_166x174_121f_png"), false }, q, 1.0f, 0.4);
            drawDotRing (g, q, 28, 0.4);
        }
    }
    const auto shelf = image ("Korral_Button_SHELF_png"), bell = image ("Korral_Button_BELL_png");
    // The literal is split because a hex escape takes as many hex digits as follow it: "\xb73"
    // would be read as one escape, not as the second byte of the division sign and a 3.
    drawSwitch (g, bell, { 257, ey + 208, 42, 26 },
                juce::String::fromUTF8 ("\xc3\xb7"
                                        "3"),
                juce::Colour (0xff2d89ec), 12);
    drawSwitch (g, shelf, { 797, ey + 208, 42, 26 }, "x1", juce::Colour (0xff0f0f0f), 12);
    // "EQ IN" in face mode (on) and "Stereo Link" in LED mode (off).
    drawSwitch (g, bell, { 43 + (110 - 17.5f - 4.2f - 1.2f * 17.5f - 26 * 1.6f) / 2, ey + 202 + 6, 26 * 1.6f, 26 },
                "EQ IN", juce::Colour (0xff0f0f0f), 12);
    g.drawImage (image ("Korral_Green_LED_On_png"), { 43 + 110 - 1.1f * 17.5f, ey + 202 + 10.25f, 17.5f, 17.5f });
    g.drawImage (greenOff, { 943 + 1.75f, ey + 202 + 10.25f, 17.5f, 17.5f });
    drawLabel (g, "Stereo Link", { 943 + 24, ey + 202, 86, 38 }, 12);
}
} // namespace

TEST (EditorArt, ContactSheet)
{
    // The height is fixed while the blocks below move y along. With the present table they end at
    // 2827, so a new strip that opens another row, or a new section, needs a larger H or the end
    // is cut off.
    constexpr int W = 1800, H = 2840;
    Sheet sheet (W, H);
    auto& g = sheet.g;
    const auto texture = tinted (embeddedImage ("rindle_panel_texture_3dcg_png"), 0.72f);
    ASSERT_TRUE (texture.isValid());
    paintFaceplate (g, { 0, 0, (float) W, (float) H }, texture);

    // The faceplate as the editor shows it at 100 %; the sections below it show each image
    // at the sizes where it occurs.
    drawFaceplate (g, 0);
    // Leaves a gap under the faceplate, which ends at 690.
    float y = 720;
    const double positions[] = { 0.0, 0.5, 1.0 };

    // Lays blocks of the given size out left to right, wrapping at the sheet's edge.
    auto flow = [&] (size_t count, float blockW, float rowH, auto&& drawBlock)
    {
        float x = 10;
        for (size_t i = 0; i < count; ++i)
        {
            // Wraps before drawing a block that would pass the right edge. Small strips are 410
            // wide, so four fit in a row of 1800 and the fifth starts the next one.
            if (x + blockW > (float) W)
            {
                x = 10;
                y += rowH;
            }
            drawBlock (i, x);
            x += blockW;
        }
        // Steps past the last row as well, so y is free for the next caption when the call
        // returns.
        y += rowH;
    };
    std::vector<const Strip*> large, small;
    // The widest small frame is 198 pixels and the narrowest large one 286, so 280 separates them.
    // The grey knob with its 384 pixels counts as large.
    for (const auto& s : strips)
        (s.layout.frameW > 280 ? large : small).push_back (&s);

    // Small art: the Q and input-stage knobs, 68 high at 100 % and 51 at 75 %.
    caption (g, "small art at 51 (75 %) and 68 px (100 %): min, mid, max", 10, y);
    y += 16;
    flow (small.size(), 410, 80,
          [&] (size_t i, float x)
          {
              for (const auto& [size, u] : { std::pair { 51.0f, 0.75f }, std::pair { 68.0f, 1.0f } })
                  for (const double p : positions)
                  {
                      // Keeps the 88 x 68 shape at both sizes, so 51 high is 66 wide, and moves
                      // the smaller knobs down so that both sizes end on the same line.
                      drawKnob (g, { small[i], false }, { x, y + (68 - size), size * 88 / 68, size }, u, p);
                      // x is the lambda's own copy, so moving it does not disturb the flow. The
                      // step is less than the width because the bounds have empty sides.
                      x += size * 88 / 68 - 14 * u;
                  }
          });

    // Large art at 118 (100 %): every large strip.
    caption (g, "large art at 118 px (100 %): min, mid, max", 10, y);
    y += 16;
    flow (large.size(), 3 * 118 + 20, 128,
          [&] (size_t i, float x)
          {
              // The bounds are 146 wide but just 118 apart: drawKnob sizes the knob by the shorter
              // side, so the overlapping parts are empty.
              for (int k = 0; k < 3; ++k)
                  drawKnob (g, { large[i], true }, { x + 118.0f * (float) k, y, 146, 118 }, 1.0f, positions[k]);
          });

    // Large art at 236 (200 %, shown near the frames' own size on a 2x screen).
    caption (g, "large art at 236 px (200 %): min, mid, max; the last one greyed (disabled)", 10, y);
    y += 16;
    // The order matters: the lambda below greys the last knob of entry 3.
    const Strip* bigOnes[] = { stripNamed ("knob_big_black_plain_286x300_141f_png"),
                               stripNamed ("knob_big_red_pointer_340x326_141f_png"),
                               stripNamed ("knob_big_black_pointer_340x326_141f_png"),
                               stripNamed ("knob_big_deep_blue_plain_286x300_141f_png") };
    flow (4, 3 * 200 + 140, 250,
          [&] (size_t i, float x)
          {
              for (int k = 0; k < 3; ++k)
                  drawKnob (g, { bigOnes[i], true }, { x + 200.0f * (float) k, y, 292, 236 }, 2.0f, positions[k],
                            i == 3 && k == 2);
          });
    y -= 50;

    // The smallest knobs: input trims at 75 %, frame about 29 px, body about 25 px.
    caption (g, "every strip with a 25 px body (trim at 75 %): min, mid, max", 10, y);
    y += 16;
    flow (std::size (strips), 3 * 34 + 12, 52,
          [&] (size_t i, float x)
          {
              // Bounds of 52 at scale 0.75 leave 49 after the inset, and 0.5164 * 49 gives the 25
              // pixel body named in the caption.
              for (int k = 0; k < 3; ++k)
                  drawKnob (g, { &strips[i], strips[i].layout.frameW > 280 }, { x + 34.0f * (float) k, y, 52, 52 },
                            0.75f, positions[k]);
          });
    y += 8;

    // Turning: consecutive frames around the middle at a 25 px body, averaged (as the knob
    // draws) and with one bilinear tap; a frame-to-frame flicker would show here.
    caption (g,
             "turning at a 25 px body, frames 60..80 of the large red pointer and black plain strips: area-averaged, "
             "then bilinear",
             10, y);
    y += 16;
    for (const bool bilinear : { false, true })
    {
        float x = 10;
        for (const char* name : { "knob_big_red_pointer_340x326_141f_png", "knob_big_black_plain_286x300_141f_png" })
        {
            for (int k = 60; k <= 80; ++k)
            {
                // Both strips have 141 frames and no offset, so k / 140 selects exactly frame k
                // and each step turns the knob by one frame.
                drawKnob (g, { stripNamed (name), true }, { x, y, 52, 52 }, 0.75f, k / 140.0, false, bilinear);
                x += 40;
            }
            x += 20;
        }
        y += 52;
    }
    y += 8;

    // Switch faces with their legends, at 31 x 20 (75 %), 42 x 26 (100 %) and 84 x 52 (200 %).
    caption (g, "switch faces at 31x20, 42x26, 84x52: Shelf/Bell, x1/x3, ÷1/÷3, EQ IN off/on", 10, y);
    y += 18;
    {
        const auto shelf = embeddedImage ("Korral_Button_SHELF_png");
        const auto bell = embeddedImage ("Korral_Button_BELL_png");
        struct Legend
        {
            bool on;
            const char* text;
            juce::uint32 colour;
        };
        // The flag picks the face, bell for on and shelf for off. Colours and faces follow the
        // pairs whose contrast is checked in the test above.
        const Legend legends[] = { { false, "Shelf", 0xff0f0f0f },
                                   { true, "Bell", 0xff0f0f0f },
                                   { false, "x1", 0xff0f0f0f },
                                   { true, "x3", 0xff4fcfba },
                                   { false,
                                     "\xc3\xb7"
                                     "1",
                                     0xff0f0f0f },
                                   { true,
                                     "\xc3\xb7"
                                     "3",
                                     0xff2d89ec },
                                   { false, "EQ IN", 0xff8a8a8a },
                                   { true, "EQ IN", 0xff0f0f0f } };
        float x = 10;
        // Width, height and font size go together for each scale; the font grows with the face so
        // the legends keep their share of it.
        for (const auto& [w, h, f] : { std::tuple { 31.0f, 20.0f, 9.0f }, std::tuple { 42.0f, 26.0f, 12.0f },
                                       std::tuple { 84.0f, 52.0f, 24.0f } })
        {
            for (const auto& l : legends)
            {
                drawSwitch (g, l.on ? bell : shelf, { x, y, w, h }, juce::String::fromUTF8 (l.text),
                            juce::Colour (l.colour), f);
                x += w + 8;
            }
            x += 30;
        }
        y += 62;
    }

    // LEDs as the LED buttons show them (17.5 px at 100 %, 35 at 200 %), screws at 22 px.
    caption (g, "LEDs at 17.5 and 35 px (off, on), screws at 22 and 44 px", 10, y);
    y += 18;
    {
        float x = 10;
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        for (const float d : { 17.5f, 35.0f })
        {
            for (const char* name : { "Korral_Green_LED_Off_png", "Korral_Green_LED_On_png", "Korral_Red_LED_Off_png",
                                      "Korral_Red_LED_On_png" })
            {
                g.drawImage (embeddedImage (name), { x, y, d, d });
                x += d + 10;
            }
            x += 30;
        }
        for (const float d : { 22.0f, 44.0f })
            for (const char* name :
                 { "screw_corner_tl_png", "screw_corner_tr_png", "screw_corner_bl_png", "screw_corner_br_png" })
            {
                juce::ColourGradient shade (juce::Colours::black.withAlpha (0.42f), x + d / 2 + 0.05f * d,
                                            y + d / 2 + 0.05f * d, juce::Colours::transparentBlack,
                                            x + d / 2 + 0.05f * d + 0.53f * d, y + d / 2 + 0.05f * d, true);
                g.setGradientFill (shade);
                // The circle has to reach as far as the gradient: 1.06 d is twice the radius of
                // 0.53 d, and its corner lies at the shifted centre minus that radius.
                g.fillEllipse (x - 0.03f * d + 0.05f * d, y - 0.03f * d + 0.05f * d, 1.06f * d, 1.06f * d);
                g.setColour (juce::Colours::white);
                g.drawImage (embeddedImage (name), { x, y, d, d });
                x += d + 12;
            }
        y += 56;
    }

    // Meter rows: 36 segments over black, lit to -10 dB, at 100 % and 200 %.
    caption (g, "meter rows at 100 % and 200 %, lit to -10 dB (off segments at 28 %, trail at 42 % and 16 %)", 10, y);
    y += 18;
    {
        const char* bands[] = { "cyan", "green", "yellow", "red" };
        for (const float s : { 1.0f, 2.0f })
        {
            const float segW = 8 * s, segH = 13 * s, gap = 1.5f * s;
            g.setColour (juce::Colours::black);
            g.fillRoundedRectangle (10, y, 36 * (segW + gap) + 8 * s, segH + 8 * s, 2 * s);
            for (int i = 0; i < 36; ++i)
            {
                const int band = i < 18 ? 0 : i < 24 ? 1 : i < 30 ? 2 : 3;
                const juce::Rectangle<float> r (10 + 4 * s + i * (segW + gap), y + 4 * s, segW + gap / 2, segH);
                // 26 reaches two segments into yellow, which starts at 24, so the row shows three
                // colours lit and the red ones off.
                const int lit = 26;
                g.setOpacity (i < lit ? 1.0f : 0.28f);
                g.drawImage (
                    embeddedImage (std::string ("led_meter_") + bands[band] + (i < lit ? "_on_png" : "_off_png")), r);
                // The trail is drawn over the off segment: the first one past the lit part at 42
                // %, the next at 16 %, so the light seems to fade out.
                if (i == lit || i == lit + 1)
                {
                    g.setOpacity (i == lit ? 0.42f : 0.16f);
                    g.drawImage (embeddedImage (std::string ("led_meter_") + bands[band] + "_on_png"), r);
                }
            }
            g.setOpacity (1.0f);
            y += segH + 16 * s;
        }
    }

    // Rails and wood strips at 100 % and 200 % heights, and the texture's tiling corner.
    caption (g, "rails t1..b3 at 8 px, wood at 24 px, then at 200 % (16 and 48 px); texture wrap corner at 1:1", 10, y);
    y += 18;
    // Remembered because y moves on with the rails, while the texture square is placed beside them
    // at the same height.
    const float railsTop = y;
    g.setColour (juce::Colours::white);
    for (const float s : { 1.0f, 2.0f })
    {
        for (const char* name : { "racking_t1_png", "racking_b1_png", "racking_t2_png", "racking_b2_png",
                                  "racking_t3_png", "racking_b3_png" })
        {
            g.drawImage (embeddedImage (name), { 0, y, (float) W * 0.6f, 8 * s });
            y += 8 * s + 4;
        }
        g.drawImage (embeddedImage ("racking_bottom_wood_png"), { 0, y, (float) W * 0.6f, 24 * s });
        y += 24 * s + 6;
    }
    {
        // The texture's four corners meeting at the centre of a 256 x 256 square.
        const auto raw = embeddedImage ("rindle_panel_texture_3dcg_png");
        const float tx = (float) W * 0.6f + 40, ty = railsTop;
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (juce::Rectangle<int> ((int) tx, (int) ty, 256, 256));
        // The tiling starts at the middle of the square, so four copies meet there and a seam
        // would show as a cross. The clip keeps the fill inside the square.
        g.setTiledImageFill (raw, (int) tx + 128, (int) ty + 128, 1.0f);
        g.fillRect (juce::Rectangle<float> (tx, ty, 256, 256));
    }

    const auto outFile = juce::File (RINDLE_BINARY_DIR).getChildFile ("editor_art_contact_sheet.png");
    // An existing file would be opened for appending, which would leave the old picture at the
    // front, so it is removed first.
    outFile.deleteFile();
    juce::FileOutputStream out (outFile);
    ASSERT_TRUE (out.openedOk());
    // The test fails just when the sheet cannot be written; how it looks is left to the person who
    // opens it.
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet.image, out));
}
