// Switch faces, LEDs, meter segments and corner screws, lit from the same upper-left light
// as the knobs.
#include "EditorArt.h"
#include "Raster.h"

namespace art
{
namespace
{
juce::Image toImage (const Canvas& c)
{
    juce::Image image (juce::Image::ARGB, c.w, c.h, true);
    store (c, image);
    return image;
}

// Outward normal of a rounded rectangle at (x, y), from the distance field.
double facingLight (double x, double y, double cx, double cy, double hw, double hh, double rad)
{
    const double e = 0.5;
    const double gx =
        roundRectDistance (x + e, y, cx, cy, hw, hh, rad) - roundRectDistance (x - e, y, cx, cy, hw, hh, rad);
    const double gy =
        roundRectDistance (x, y + e, cx, cy, hw, hh, rad) - roundRectDistance (x, y - e, cx, cy, hw, hh, rad);
    const double n = std::hypot (gx, gy);
    return n > 0 ? (gx * lightX + gy * lightY) / n : 0.0;
}

//==============================================================================
// Console switch face, 400 x 250: a black bezel around a light cap. The cap stays light in
// both states so dark and coloured legends read on it down to about 31 x 20 pixels; the
// pressed face sits lower in its bezel and is lit from behind.
juce::Image renderSwitchFace (bool pressed)
{
    constexpr int w = 400, h = 250;
    constexpr double cx = w / 2.0, cy = h / 2.0;
    constexpr double capHw = 184, capHh = 109, capR = 20;
    Canvas c (w, h);
    c.fill (
        [&] (double x, double y)
        {
            const double outer = roundRectDistance (x, y, cx, cy, w / 2.0 - 1.0, h / 2.0 - 1.0, 30);
            const double alpha = inside (outer, 3.0);
            if (alpha <= 0)
                return Px {};

            // Bezel: dark, a little lighter towards the top, with a lit outer lip.
            const double v = y / h;
            Rgb bezel = mix (rgb (0xff34343a), rgb (0xff121214), v);
            bezel = bezel
                + Rgb { 0.10, 0.10, 0.10 }
                    * std::max (0.0, facingLight (x, y, cx, cy, w / 2.0 - 1.0, h / 2.0 - 1.0, 30))
                    * (1.0 - smoothstep (-10, -3, -std::abs (outer + 6)));

            const double capSd = roundRectDistance (x, y, cx, cy, capHw, capHh, capR);
            if (! pressed)
            {
                // The raised cap throws a short shadow on the bezel below it.
                const double drop = roundRectDistance (x, y - 7, cx, cy, capHw, capHh, capR);
                bezel = bezel * (1.0 - 0.55 * inside (drop, 10.0));
            }

            const double onCap = inside (capSd, 3.0);
            Rgb cap;
            if (! pressed)
            {
                cap = mix (rgb (0xffe8e8e2), rgb (0xffc4c4be), smoothstep (15, 235, y));
                const double bevel = smoothstep (-16.0, 0.0, capSd);
                const double f = facingLight (x, y, cx, cy, capHw, capHh, capR);
                cap = cap * (1.0 + bevel * (0.16 * f - 0.06));
            }
            else
            {
                // Lit from behind: brightest in the middle; sunk, so its upper rim is shaded by
                // the bezel and a dark gap runs around it.
                const double glow = std::exp (-(std::pow ((x - cx) / 240, 2) + std::pow ((y - cy) / 140, 2)));
                cap = mix (rgb (0xffe2dfd4), rgb (0xffffffff), glow);
                const double topShade = inside (roundRectDistance (x, y - 12, cx, cy, capHw, capHh, capR), 16.0);
                cap = cap * (1.0 - 0.30 * (onCap - topShade > 0 ? onCap - topShade : 0.0));
                cap = cap * (1.0 - 0.35 * smoothstep (-8.0, 0.0, capSd));
            }
            return paint (mix (bezel, cap, onCap), alpha);
        });
    return toImage (c);
}

//==============================================================================
// Panel LED, 72 x 72: a round lens in a dark metal ring.
juce::Image renderLed (Rgb lit, bool on)
{
    constexpr int size = 72;
    constexpr double cx = size / 2.0, cy = size / 2.0;
    constexpr double ringR = 34.5, lensR = 25.5;
    Canvas c (size, size);
    c.fill (
        [&] (double x, double y)
        {
            const double dx = x - cx, dy = y - cy;
            const double r = std::hypot (dx, dy);
            const double alpha = inside (r - ringR, 2.0);
            if (alpha <= 0)
                return Px {};
            const double facing = r > 0 ? (dx * lightX + dy * lightY) / r : 0.0;

            // Ring: convex outside, bevelled inwards towards the lens.
            const double inward = smoothstep (lensR + 4.0, lensR + 1.0, r);
            Rgb ring = rgb (0xff3c3c42) * (1.0 + 0.55 * facing * (1.0 - 2.0 * inward));
            if (on)
                ring = ring + lit * (0.30 * std::exp (-(r - lensR) / 4.0));

            const double t = r / lensR;
            Rgb lens;
            if (on)
            {
                lens = mix (lit * 0.78, lit, smoothstep (1.0, 0.35, t));
                lens = mix (lens, Rgb { 1.0, 1.0, 0.94 }, 0.55 * std::exp (-t * t / 0.12));
            }
            else
            {
                lens = mix (lit * 0.16, lit * 0.30, smoothstep (1.0, 0.2, t));
            }
            // Specular highlight of the dome, from the fixed light.
            const double hx = dx / lensR + 0.36, hy = dy / lensR + 0.42;
            const double specular = (on ? 0.30 : 0.42) * std::exp (-(hx * hx + hy * hy) / 0.06);
            lens = mix (lens, Rgb { 1, 1, 1 }, specular);

            return paint (mix (ring, lens, inside (r - lensR, 1.5)), alpha);
        });
    return toImage (c);
}

//==============================================================================
// LED meter segment, 32 x 52 (shown about 8 x 13 at 100 %): a rounded bar in its band
// colour; the meter draws unlit segments at low opacity over black.
juce::Image renderSegment (Rgb band, bool on)
{
    constexpr int w = 32, h = 52;
    constexpr double cx = w / 2.0, cy = h / 2.0;
    Canvas c (w, h);
    c.fill (
        [&] (double x, double y)
        {
            const double sd = roundRectDistance (x, y, cx, cy, w / 2.0 - 1.5, h / 2.0 - 1.5, 5.0);
            const double alpha = inside (sd, 2.0);
            if (alpha <= 0)
                return Px {};
            const double across = std::abs (x - cx) / (w / 2.0);
            const double edge = smoothstep (-6.0, 0.0, sd);
            Rgb col;
            if (on)
            {
                col = mix (band, Rgb { 1, 1, 1 }, 0.42 * (1.0 - across * across) * (1.0 - edge));
                col = col * (1.0 - 0.18 * edge);
            }
            else
            {
                col = band * (0.55 - 0.15 * edge);
            }
            const double sheen = 0.16 * (1.0 - smoothstep (4.0, 16.0, y));
            return paint (mix (col, Rgb { 1, 1, 1 }, sheen), alpha);
        });
    return toImage (c);
}

//==============================================================================
// Slotted corner screw, 96 x 96 (shown 22 pixels across at 100 %); each corner's slot
// stands at its own angle, as a hand-tightened screw would.
juce::Image renderScrew (double slotDegrees)
{
    constexpr int size = 96;
    constexpr double cx = size / 2.0, cy = size / 2.0, R = 45.0;
    const double a = slotDegrees * pi / 180.0, ux = std::cos (a), uy = std::sin (a);
    Canvas c (size, size);
    c.fill (
        [&] (double x, double y)
        {
            const double dx = (x - cx) / R, dy = (y - cy) / R;
            const double r = std::hypot (dx, dy);
            const double alpha = inside ((r - 1.0) * R, 2.0);
            if (alpha <= 0)
                return Px {};
            // Domed head: Lambert shading from the fixed light.
            const double nz = std::sqrt (std::max (0.0, 1.0 - 0.55 * r * r));
            const double lit = 0.6 * 0.74 * (dx * lightX + dy * lightY) + 0.8 * nz;
            Rgb head = rgb (0xffb9bbc0) * (0.55 + 0.55 * lit);
            head = head * (1.0 - 0.25 * smoothstep (0.86, 1.0, r));

            // Slot across the head; its far wall catches the light.
            const double across = (dx * -uy + dy * ux) * R;
            const double slotSd = std::abs (across) - 6.0;
            const double inSlot = inside (slotSd, 2.0) * inside ((r - 0.93) * R, 2.0);
            const double wallSide = across * (-uy * lightX + ux * lightY) < 0 ? 1.0 : 0.0;
            const Rgb slot = mix (rgb (0xff1c1c1f), rgb (0xff5a5b60), 0.6 * wallSide * smoothstep (-6.0, 0.0, slotSd));
            return paint (mix (head, slot, inSlot), alpha);
        });
    return toImage (c);
}
} // namespace

void addControlArt (std::vector<ArtImage>& out)
{
    out.push_back ({ "Korral_Button_SHELF.png", 400, 250, [] { return renderSwitchFace (false); } });
    out.push_back ({ "Korral_Button_BELL.png", 400, 250, [] { return renderSwitchFace (true); } });

    const Rgb green = rgb (0xff3df064), red = rgb (0xffff3b2e);
    out.push_back ({ "Korral_Green_LED_Off.png", 72, 72, [=] { return renderLed (green, false); } });
    out.push_back ({ "Korral_Green_LED_On.png", 72, 72, [=] { return renderLed (green, true); } });
    out.push_back ({ "Korral_Red_LED_Off.png", 72, 72, [=] { return renderLed (red, false); } });
    out.push_back ({ "Korral_Red_LED_On.png", 72, 72, [=] { return renderLed (red, true); } });

    const std::pair<const char*, std::uint32_t> bands[] = {
        { "cyan", 0xff00bfbf }, { "green", 0xff3fbf3f }, { "yellow", 0xffe8c420 }, { "red", 0xffec2424 }
    };
    for (const auto& [word, colour] : bands)
    {
        const Rgb band = rgb (colour);
        for (const bool on : { false, true })
            out.push_back ({ std::string ("led_meter_") + word + (on ? "_on.png" : "_off.png"), 32, 52,
                             [=] { return renderSegment (band, on); } });
    }

    const std::pair<const char*, double> screws[] = {
        { "tl", 28.0 }, { "tr", 117.0 }, { "bl", 72.0 }, { "br", 151.0 }
    };
    for (const auto& [corner, angle] : screws)
        out.push_back (
            { std::string ("screw_corner_") + corner + ".png", 96, 96, [a = angle] { return renderScrew (a); } });
}
} // namespace art
