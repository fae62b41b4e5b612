// Rack rails, wood strips and the panel texture behind the controls.
#include "EditorArt.h"
#include "Raster.h"

namespace art
{
namespace
{
juce::Image toOpaqueImage (const Canvas& c)
{
    juce::Image image (juce::Image::RGB, c.w, c.h, false);
    store (c, image);
    return image;
}

double gauss (double x, double mu, double sigma) { return std::exp (-0.5 * std::pow ((x - mu) / sigma, 2)); }

//==============================================================================
// Rack rail, 3000 x 70, drawn stretched to the editor's width and 6 to 16 pixels high: a
// brushed aluminium bar lit from above, with a dark seam where it meets its panel (below a
// top rail, above a bottom rail) and mounting slots near both ends.
juce::Image renderRail (bool aboveItsPanel, std::uint32_t seed)
{
    constexpr int w = 3000, h = 70;
    Canvas c (w, h);
    c.fill (
        [&] (double x, double y)
        {
            const double v = y / h;
            const double seamAt = aboveItsPanel ? 1.0 : 0.0;
            const double fromSeam = std::abs (v - seamAt);
            double k = 0.60;
            k += 0.26 * gauss (v, aboveItsPanel ? 0.14 : 0.26, 0.08); // lit upper bevel
            k -= 0.16 * smoothstep (0.45, 0.95, v);                   // lower half turns away
            k *= 1.0 - 0.65 * (1.0 - smoothstep (0.02, 0.14, fromSeam));
            k *= 1.0 - 0.35 * (1.0 - smoothstep (0.0, 0.05, 1.0 - fromSeam)); // outer edge
            // Brushing: long horizontal streaks.
            k += 0.030 * valueNoise (x, y, 220.0, 1.0, 1000, 70, seed)
                + 0.015 * valueNoise (x, y, 37.0, 1.0, 1000, 70, seed + 1);

            // Mounting slots.
            for (const double sx : { 90.0, w - 90.0 })
            {
                const double sd = roundRectDistance (x, y, sx, h * 0.5, 46.0, 10.0, 10.0);
                if (sd < 3.0)
                {
                    const double hole = inside (sd, 3.0);
                    const double lip = 0.25 * smoothstep (-6.0, 0.0, sd) * (y > h * 0.5 ? 1.0 : 0.0);
                    k = k * (1.0 - hole) + (0.12 + lip) * hole;
                }
            }
            return paint (Rgb { 0.96, 0.97, 1.0 } * k, 1.0);
        });
    return toOpaqueImage (c);
}

//==============================================================================
// Walnut strip, 3300 x 72 (shown 24 design pixels high): horizontal grain under a satin
// lacquer, edges rounded over.
juce::Image renderWood (bool top, std::uint32_t seed)
{
    constexpr int w = 3300, h = 72;
    const Rgb darkWood = rgb (0xff3a2113), lightWood = rgb (0xff7a4b2a);
    Canvas c (w, h);
    c.fill (
        [&] (double x, double y)
        {
            const double warp = 7.0 * valueNoise (x, y, 520.0, 30.0, 1000, 1000, seed)
                + 2.5 * valueNoise (x, y, 140.0, 12.0, 1000, 1000, seed + 1);
            const double u = y + warp;
            const double period = 7.5 + 2.5 * valueNoise (x, u, 900.0, 40.0, 1000, 1000, seed + 2);
            const double rings = 0.5 + 0.5 * std::sin (2.0 * pi * u / period);
            const double figure = 0.5 + 0.5 * valueNoise (x, u, 300.0, 18.0, 1000, 1000, seed + 3);
            Rgb col =
                mix (darkWood, lightWood, 0.25 + 0.45 * std::pow (rings, 3.0) * (0.6 + 0.4 * figure) + 0.2 * figure);
            // Pores: short dark dashes along the grain.
            col = col * (1.0 - 0.10 * std::max (0.0, valueNoise (x, u, 14.0, 1.5, 1000, 1000, seed + 4)));

            const double v = y / h;
            double k = 1.0 - 0.45 * (1.0 - smoothstep (0.0, 0.16, v)) - 0.55 * smoothstep (0.82, 1.0, v);
            k += 0.10 * gauss (v, top ? 0.22 : 0.30, 0.07); // lacquer sheen along the upper round-over
            return paint (col * k, 1.0);
        });
    return toOpaqueImage (c);
}

//==============================================================================
// Panel texture, 2048 x 2048, filled as tiles: a blue hammered powder coat rendered as a
// lit height field. Every noise octave repeats exactly across the tile, and the shading
// takes its slopes across the tile's edges too, so the tiles meet without seams.
juce::Image renderPanelTexture()
{
    constexpr int n = 2048;
    struct Octave
    {
        double cell, amplitude;
    };
    const Octave octaves[] = { { 256, 1.0 }, { 128, 0.55 }, { 64, 0.40 }, { 32, 0.26 }, { 16, 0.07 } };
    std::vector<double> height ((size_t) n * (size_t) n);
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            double hgt = 0;
            // Each octave's lattice is offset by its own fraction of a cell, so the lattices
            // do not line up into a visible grid (a constant offset keeps the period).
            std::uint32_t seed = 4100;
            double shift = 0.0;
            for (const auto& o : octaves)
            {
                shift += 0.37;
                hgt += o.amplitude
                    * valueNoise (x + 0.5 + shift * o.cell, y + 0.5 + 0.61 * shift * o.cell, o.cell, o.cell,
                                  (int) (n / o.cell), (int) (n / o.cell), seed++);
            }
            height[(size_t) y * (size_t) n + (size_t) x] = hgt;
        }
    }
    auto hAt = [&] (int x, int y) { return height[(size_t) ((y + n) % n) * n + (size_t) ((x + n) % n)]; };

    const Rgb base = rgb (0xff5a72c4);
    const double lx = -0.42, ly = -0.60, lz = 0.68;
    Canvas c (n, n);
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            const double gx = (hAt (x + 1, y) - hAt (x - 1, y)) * 2.2;
            const double gy = (hAt (x, y + 1) - hAt (x, y - 1)) * 2.2;
            const double len = std::sqrt (gx * gx + gy * gy + 1.0);
            const double diffuse = (-gx * lx - gy * ly + lz) / len;
            const double k = 0.70 + 0.38 * diffuse + 0.03 * hAt (x, y);
            c.at (x, y) = paint (base * k, 1.0);
        }
    }
    return toOpaqueImage (c);
}
} // namespace

void addChromeArt (std::vector<ArtImage>& out)
{
    out.push_back ({ "rindle_panel_texture_3dcg.png", 2048, 2048, [] { return renderPanelTexture(); } });
    const char* rails[] = { "racking_t1.png", "racking_b1.png", "racking_t2.png",
                            "racking_b2.png", "racking_t3.png", "racking_b3.png" };
    for (int i = 0; i < 6; ++i)
        out.push_back ({ rails[i], 3000, 70, [i] { return renderRail (i % 2 == 0, 700u + (std::uint32_t) i * 10u); } });
    out.push_back ({ "racking_top_wood.png", 3300, 72, [] { return renderWood (true, 900u); } });
    out.push_back ({ "racking_bottom_wood.png", 3300, 72, [] { return renderWood (false, 950u); } });
}
} // namespace art
