#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

namespace rindle
{

/** Draws translucent rectangles and non-zero-winding paths straight into an opaque image (RGB, or
    ARGB with every pixel opaque, whichever the window draws fastest), with the
    coverage and blending arithmetic of JUCE's software renderer, so that the result matches what
    a Graphics context would have drawn over the same pixels (up to a level of rounding where the
    renderer would have split a run at a clip edge).

    What it saves is the renderer's edge table: a stroked spectrum line crosses each scan line
    hundreds of times, and the renderer sorts every line's crossings, then intersects them with
    the clip and walks them again. Here each scan line's crossings are bucketed by pixel column
    (a counting sort, linear in their number), and each pixel is shaded from its own few
    crossings and the winding that enters it.

    Message thread only; the buffers grow to the largest picture drawn and are kept, so a paint
    allocates nothing once they have grown. */
class SpectrumRasteriser
{
public:
    /** Starts drawing into an opaque image; nothing outside `area` (image pixels) is touched, and
        within it only what `showAlso` adds. */
    void begin (juce::Image& image, juce::Rectangle<int> area);
    /** Lets the following calls draw into a part of the area (a column's rows from the highest
        to the lowest part shown in it). */
    void showAlso (juce::Rectangle<int> part);
    /** Calls fn with rectangles that together cover exactly what is shown: runs of columns that
        show the same rows. */
    template <typename Fn>
    void forEachShownRun (Fn&& fn) const
    {
        const int w = clip.getWidth();
        for (int i = 0; i < w;)
        {
            int j = i + 1;
            while (j < w && shownTop[(size_t) j] == shownTop[(size_t) i]
                   && shownBottom[(size_t) j] == shownBottom[(size_t) i])
                ++j;
            if (shownTop[(size_t) i] < shownBottom[(size_t) i])
                fn (juce::Rectangle<int> (clip.getX() + i, shownTop[(size_t) i], j - i,
                                          shownBottom[(size_t) i] - shownTop[(size_t) i]));
            i = j;
        }
    }
    void end();
    juce::Rectangle<int> getArea() const noexcept { return clip; }

    /** A rectangle in image pixels, its edge pixels shaded by how much of them it covers. */
    void fillRect (juce::Rectangle<float> r, juce::PixelARGB colour);

    /** A path's inside (non-zero winding) after `transform`, which maps it to image pixels, in
        the pixel columns x0..x1-1 only. The path may end outside those columns (a part of a
        longer outline): whatever lies left of them counts, whatever lies right of them not. */
    void fillPath (const juce::Path& path, const juce::AffineTransform& transform, juce::PixelARGB colour, int x0,
                   int x1);

    /** The rows shown in the columns x0..x1-1, from the highest to the lowest; false if none. */
    bool shownRows (int x0, int x1, int& top, int& bottom) const;

private:
    struct Crossing
    {
        int line, x, winding;
    };
    /** One scan line of the columns x0..x1-1, from the winding entering it at x0. */
    void shadeLine (int y, int x0, int x1, int winding, Crossing* begin, Crossing* end, juce::PixelARGB colour);
    bool shows (int x, int y) const noexcept
    {
        const auto i = (size_t) (x - clip.getX());
        return y >= shownTop[i] && y < shownBottom[i];
    }
    /** Full-coverage blends of one colour, by table: a fill is mostly such pixels. */
    void blendColumn (int x, int y, int h, juce::PixelARGB colour);

    std::optional<juce::Image::BitmapData> pixels;
    bool argb = false;
    juce::Rectangle<int> clip;

    std::vector<Crossing> crossings, byLine;
    std::vector<int> lineCounts, entering;
    std::vector<int> shownTop, shownBottom;
    juce::uint32 tableColour = 0;
    bool tableValid = false;
    std::array<juce::uint8, 256> tableRed {}, tableGreen {}, tableBlue {};
};

} // namespace rindle
