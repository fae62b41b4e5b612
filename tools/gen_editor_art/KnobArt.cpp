// Knob filmstrips and knob shadows.
//
// Every knob is one family: a dark graphite skirt, a cap in the knob's colour on top of it
// and either an indicator line painted on the cap (plain) or a pointer blade in the line
// colour that reaches past the skirt to the art's top (pointer). The light is fixed at the
// upper left, so skirt and cap are painted once per strip and only the line or blade is drawn
// anew in each frame; that keeps a strip of 141 frames to a few hundred KB. Frame k shows the
// position k / (frames - 1) of the 270-degree travel, from -135 to +135 degrees around
// 12 o'clock, except where a strip's layout says otherwise (reversed, shifted). The frames
// hold the knob alone: the panel paints the shadow, and the greyed tint of a disabled knob
// uses each frame's alpha as its mask.
#include "EditorArt.h"
#include "Raster.h"

#include <cstdio>

namespace art
{
namespace
{
struct StripGeometry
{
    int frameW, frameH, frames;
    double centreX, centreY; // knob centre inside a frame, pixels
    double bodyRatio;        // cap diameter / frame width
    double topRatio;         // centre to the top of the art, in cap diameters
    bool pointer;
};

constexpr StripGeometry bigPlain { 286, 300, 141, 142.33, 132.45, 0.8584, 0.5354, false };
constexpr StripGeometry bigPointer { 340, 326, 141, 168.25, 157.77, 0.7172, 0.6429, true };
constexpr StripGeometry smallPlain { 166, 174, 121, 82.61, 76.82, 0.8584, 0.5354, false };
constexpr StripGeometry smallPointer { 198, 190, 121, 97.98, 91.95, 0.7172, 0.6429, true };
constexpr StripGeometry greyLit { 384, 384, 64, 186.0, 162.0, 0.5977, 0.5354, false };

// The skirt's outer radius is the plain art's top: 0.5354 cap diameters from the centre.
constexpr double skirtRadius = 2.0 * 0.5354; // in cap radii

struct KnobColour
{
    const char* word;
    std::uint32_t cap;
};

constexpr KnobColour pink { "pink", 0xffe58aa6 };
constexpr KnobColour black { "black", 0xff1d1d20 };
constexpr KnobColour white { "white", 0xffe9e6dc };
constexpr KnobColour blue { "blue", 0xff3b6cc9 };
constexpr KnobColour green { "green", 0xff3a9a5b };
constexpr KnobColour red { "red", 0xffc9353b };
constexpr KnobColour orange { "orange", 0xffe97b2c };
constexpr KnobColour brown { "brown", 0xff7b4b2c };
constexpr KnobColour deepBlue { "deep_blue", 0xff213c86 };
constexpr KnobColour deepGreen { "deep_green", 0xff1f5e3d };
constexpr KnobColour grey { "grey", 0xff8e8f94 };

const Rgb skirtColour = rgb (0xff2a2a2e);
const Rgb lightLine = rgb (0xfff4f3ee);
const Rgb darkLine = rgb (0xff151515);

struct Strip
{
    StripGeometry g;
    KnobColour colour;
    bool reversed = false; // frames run from the maximum to the minimum
    int shift = 0;         // frame j shows the position of frame (j + shift) mod frames
};

double positionOfFrame (const Strip& s, int j)
{
    const int f = s.g.frames;
    if (s.reversed)
        return 1.0 - (double) j / (f - 1);
    return (double) ((j + s.shift) % f) / (f - 1);
}

// Indicator colour: whichever of the light and the dark line stands out more on the cap.
Rgb lineColourFor (Rgb cap)
{
    const double l = luminance (cap);
    const double onLight = (l + 0.05) / (luminance (darkLine) + 0.05);
    const double onDark = (luminance (lightLine) + 0.05) / (l + 0.05);
    return onLight > onDark ? darkLine : lightLine;
}

struct KnobPainter
{
    StripGeometry g;
    Rgb cap, line;
    double R;        // cap radius, pixels
    double ramp;     // softness of the outline, pixels
    double lineRamp; // softness of what turns: narrow, since every frame stores it anew

    KnobPainter (const StripGeometry& geometry, Rgb capColour)
        : g (geometry), cap (capColour), line (lineColourFor (capColour)),
          R (0.5 * geometry.bodyRatio * geometry.frameW), ramp (std::max (1.6, 0.045 * R)),
          lineRamp (std::max (1.0, 0.02 * R))
    {
    }

    // Skirt and cap: everything that does not turn.
    Px body (double x, double y) const
    {
        const double dx = (x - g.centreX) / R, dy = (y - g.centreY) / R;
        const double r = std::hypot (dx, dy);
        const double alpha = inside ((r - skirtRadius) * R, ramp);
        if (alpha <= 0.0)
            return {};
        const double facing = r > 0 ? (dx * lightX + dy * lightY) / r : 0.0;

        // Skirt: a cone falling away from the cap, lit on the side facing the light.
        const double skirtT = smoothstep (1.0, skirtRadius, r);
        const Rgb skirt = skirtColour * ((1.0 + 0.6 * facing) * (1.0 - 0.35 * skirtT))
            + Rgb { 0.05, 0.05, 0.05 } * std::max (0.0, facing) * (1.0 - skirtT);

        // Cap: a slightly domed top with a broad sheen towards the light, and a rounded edge
        // that turns towards or away from it.
        const double hx = dx + 0.38, hy = dy + 0.48;
        const double sheen = std::exp (-(hx * hx + hy * hy) / 0.30);
        const double edge = smoothstep (0.76, 0.97, r);
        const double rim = 1.0 - 0.22 * smoothstep (0.93, 1.0, r);
        const double gloss = 0.09 * sheen * (1.0 - edge) + 0.10 * std::max (0.0, facing) * edge;
        const Rgb capShaded = cap * (((0.90 + 0.20 * sheen) * (1.0 - edge) + (0.90 + 0.50 * facing) * edge) * rim)
            + Rgb { gloss, gloss, gloss };

        const double onCap = inside ((r - 1.0) * R, 0.5 * ramp);
        return paint (mix (skirt, capShaded, onCap), alpha);
    }

    // Distance from p to the segment a..b along direction (ux, uy), all in cap radii.
    static double segmentDistance (double px, double py, double ux, double uy, double a, double b)
    {
        const double t = std::min (b, std::max (a, px * ux + py * uy));
        return std::hypot (px - t * ux, py - t * uy);
    }

    // One frame at a position 0..1 of the travel, painted over the static layer.
    Px frame (const Px& under, double x, double y, double position) const
    {
        const double angle = (-135.0 + 270.0 * position) * pi / 180.0;
        const double ux = std::sin (angle), uy = -std::cos (angle);
        const double dx = (x - g.centreX) / R, dy = (y - g.centreY) / R;

        if (! g.pointer)
        {
            const double d = segmentDistance (dx, dy, ux, uy, 0.30, 0.86) * R;
            const double cover = quantised (inside (d - 0.072 * R, lineRamp));
            if (cover <= 0.0)
                return under;
            return over (under, paint (line, cover * under.a));
        }

        // Pointer: a blade in the line colour, widening outwards and reaching past the skirt
        // to the art's top, where it ends in a rounded tip.
        const double tipOuter = 2.0 * g.topRatio; // cap radii
        const double a = 0.30, hwA = 0.050, hwB = 0.092;
        const double b = tipOuter - hwB;
        const double along = dx * ux + dy * uy;
        const double across = std::abs (dx * uy - dy * ux);
        double sd;
        if (along < a)
            sd = std::hypot (dx - a * ux, dy - a * uy) - hwA;
        else if (along > b)
            sd = std::hypot (dx - b * ux, dy - b * uy) - hwB;
        else
            sd = across - (hwA + (hwB - hwA) * (along - a) / (b - a));
        const double cover = quantised (inside (sd * R, lineRamp));
        if (cover <= 0.0)
            return under;
        return over (under, paint (line, cover));
    }

    // Coverage of what turns, in quarter steps: the few distinct edge pixels repeat from
    // frame to frame, which keeps a strip small, and a quarter step is invisible at the
    // frames' own size.
    static double quantised (double cover) { return std::round (cover * 4.0) / 4.0; }
};

juce::Image renderStrip (const Strip& s)
{
    const auto& g = s.g;
    KnobPainter painter (g, rgb (s.colour.cap));
    Canvas still (g.frameW, g.frameH);
    still.fill ([&] (double x, double y) { return painter.body (x, y); });

    juce::Image strip (juce::Image::ARGB, g.frameW * g.frames, g.frameH, true);
    Canvas frame (g.frameW, g.frameH);
    for (int j = 0; j < g.frames; ++j)
    {
        const double position = positionOfFrame (s, j);
        for (int y = 0; y < g.frameH; ++y)
            for (int x = 0; x < g.frameW; ++x)
                frame.at (x, y) = painter.frame (still.at (x, y), x + 0.5, y + 0.5, position);
        store (frame, strip, j * g.frameW, 0);
    }
    return strip;
}

// A knob's shadow: a soft blot under the cap that trails downwards, away from the light.
// Its alpha reaches zero well inside the image so the stretched image has no visible edge.
juce::Image renderShadow (int w, int h, double cx, double cy, double diameter)
{
    const double D = diameter;
    const double top = cy + 0.10 * D, len = 0.75 * D;
    const double r0 = 0.5 * D, r1 = 0.35 * D;
    const double inner = 0.12 * D, outer = 0.13 * D;
    Canvas c (w, h);
    c.fill (
        [&] (double x, double y)
        {
            const double t = clamp01 ((y - top) / len);
            double sd;
            if (y < top)
                sd = std::hypot (x - cx, y - top) - r0;
            else if (y > top + len)
                sd = std::hypot (x - cx, y - top - len) - r1;
            else
                sd = std::abs (x - cx) - (r0 + (r1 - r0) * t);
            const double a = 0.62 * (1.0 - 0.65 * t) * (1.0 - smoothstep (-inner, outer, sd));
            return paint ({ 0, 0, 0 }, a);
        });
    juce::Image image (juce::Image::ARGB, w, h, true);
    store (c, image);
    return image;
}

std::string stripFile (const char* size, const KnobColour& c, const char* cap, const StripGeometry& g)
{
    char name[160];
    std::snprintf (name, sizeof (name), "knob_%s_%s_%s_%dx%d_%df.png", size, c.word, cap, g.frameW, g.frameH, g.frames);
    return name;
}
} // namespace

void addKnobArt (std::vector<ArtImage>& out)
{
    std::vector<std::pair<std::string, Strip>> strips;
    for (const auto& c : { pink, black, white, blue, green, red, orange, brown, deepBlue, deepGreen })
        strips.push_back ({ stripFile ("big", c, "plain", bigPlain), Strip { bigPlain, c } });
    for (const auto& c : { pink, black, white, red, orange, brown })
    {
        // The black pointer strip is shown with a frame offset of 140, so it is stored one
        // frame early: frame j holds position j + 1 and the last frame the minimum.
        const int shift = std::string (c.word) == black.word ? 1 : 0;
        strips.push_back ({ stripFile ("big", c, "pointer", bigPointer), Strip { bigPointer, c, false, shift } });
    }
    for (const auto& c : { white, orange })
        strips.push_back ({ stripFile ("small", c, "plain", smallPlain), Strip { smallPlain, c } });
    for (const auto& c : { pink, white, red, orange })
        strips.push_back ({ stripFile ("small", c, "pointer", smallPointer), Strip { smallPointer, c } });
    strips.push_back ({ "rindle_knob_grey_lit_64x384.png", Strip { greyLit, grey, true } });

    for (const auto& [file, strip] : strips)
        out.push_back (
            { file, strip.g.frameW * strip.g.frames, strip.g.frameH, [s = strip] { return renderStrip (s); } });

    // The names cross over: the "small" shadow serves the large knobs and the "big" one the
    // small knobs.
    out.push_back (
        { "knobs_shadow_small_244_360.png", 244, 360, [] { return renderShadow (244, 360, 121.5, 97.5, 141.0); } });
    out.push_back (
        { "knobs_shadow_big_418_523.png", 418, 523, [] { return renderShadow (418, 523, 209.0, 136.5, 254.0); } });
}
} // namespace art
