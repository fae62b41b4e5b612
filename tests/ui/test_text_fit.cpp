// Texts that do not fit their area keep the width of their glyphs: a menu label ends in "...",
// a drag-value caption and a slide toggle's label are drawn whole. None is squeezed
// horizontally to make it fit.
#include "UiHarness.h"

#include "ui/controls/DragValue.h"
#include "ui/controls/OptionsMenu.h"
#include "ui/controls/SlideToggle.h"
#include "ui/controls/UiGeometry.h"

namespace
{
using rindle::uitest::UiTest;

/** Whether the two images hold the same pixels in the columns x0..x1-1 and rows y0..y1-1. */
bool samePixels (const juce::Image& a, const juce::Image& b, int x0, int x1, int y0, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

/** The columns (first, last) where a pixel of the rows y0..y1-1 passes `ink`; (-1, -1) if none. */
template <typename Ink>
std::pair<int, int> inkColumns (const juce::Image& image, int y0, int y1, Ink&& ink, int x0 = 0, int x1 = -1)
{
    int first = -1, last = -1;
    for (int x = x0; x < (x1 < 0 ? image.getWidth() : x1); ++x)
        for (int y = y0; y < y1; ++y)
            if (ink (image.getPixelAt (x, y)))
            {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return { first, last };
}
/** Writes the image to <build>/ui-snapshots/<name>.png. */
void savePng (const juce::Image& image, const juce::String& name)
{
    auto file = rindle::uitest::snapshotFolder().getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

// A long preset name in a menu as wide as the preset box: it starts as a short name starts,
// stays inside its label area and ends in three dots.
TEST_F (UiTest, MenuLabelTooLongEndsInAnEllipsis)
{
    for (float scale : { 0.75f, 1.0f, 1.5f, 2.0f })
    {
        auto render = [&] (const juce::String& label)
        {
            rindle::OptionsMenu menu;
            rindle::OptionsMenu::Item item;
            item.label = label;
            menu.items = { item };
            menu.scale = scale;
            menu.fixedWidth = 150.0f;
            menu.typeface = window().lookAndFeel.playTypeface;
            menu.setSize (menu.computePreferredWidth(), juce::roundToInt (34.0f * scale));
            return menu.createComponentSnapshot (menu.getLocalBounds(), true, 1.0f);
        };
        const auto longOne = render ("Vocal Bright Console Presence Lift Held");
        const auto shortOne = render ("Vocal");
        const int rowTop = juce::roundToInt (4.0f * scale), rowBottom = juce::roundToInt (30.0f * scale);
        const int labelX = juce::roundToInt (26.0f * scale);
        const float fontH = 14.0f * scale;
        const int vocalWidth = (int) rindle::ui::textWidth (window().lookAndFeel.playTypeface, fontH, "Vocal");

        EXPECT_TRUE (samePixels (longOne, shortOne, labelX - 2, labelX + vocalWidth - 2, rowTop, rowBottom))
            << scale << ": the long label is squeezed";

        // Ink: the light label colour over the dark menu.
        auto ink = [] (juce::Colour c) { return c.getBrightness() > 0.55f; };
        // (left of the menu's outline)
        const auto [first, last] = inkColumns (longOne, rowTop, rowBottom, ink, labelX - 2,
                                               longOne.getWidth() - juce::roundToInt (4.0f * scale));
        ASSERT_GE (last, 0);
        EXPECT_LE (last, longOne.getWidth() - juce::roundToInt (12.0f * scale)) << scale << ": past the label area";

        // The last glyphs are dots: no ink above the lower part of the text in the last columns.
        const auto [dotsFirst, dotsLast] =
            inkColumns (longOne.getClippedImage ({ last - juce::roundToInt (6.0f * scale), 0,
                                                   juce::roundToInt (6.0f * scale) + 1, longOne.getHeight() }),
                        rowTop, juce::roundToInt (17.0f * scale), ink);
        EXPECT_LT (dotsFirst, 0) << scale << ": the label does not end in dots (ink at column " << dotsFirst << ")";
        savePng (longOne, "menu-long-label-" + juce::String (juce::roundToInt (scale * 100)));
    }
}

// A drag-value caption too long for its area and a slide-toggle label too long for its segment
// are drawn whole at their own width, wider than the area (the Parts draw them without an
// ellipsis, and nothing squeezes them).
TEST_F (UiTest, CaptionsAndToggleLabelsKeepTheirWidth)
{
    const auto play = window().lookAndFeel.playTypeface;
    for (int percent : { 75, 100, 150, 200 })
    {
        const float s = (float) percent / 100.0f;
        const float fontH = 12.0f * s;

        // Drag value: "Drive" and "Drive" followed by more than fits start with the same pixels.
        auto& parameter = *processor().apvts.getParameter ("lfGain");
        auto renderField = [&] (const juce::String& caption)
        {
            rindle::DragValue field (parameter, caption, juce::Colour (0xffe85aa0), 1);
            field.fontHeight = fontH;
            field.typeface = play;
            field.setSize (juce::roundToInt (150.0f * s), juce::roundToInt (24.0f * s));
            return field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
        };
        rindle::DragValue probe (parameter, "Drive", juce::Colour (0xffe85aa0), 1);
        probe.fontHeight = fontH;
        probe.setSize (juce::roundToInt (150.0f * s), juce::roundToInt (24.0f * s));
        const auto caption = probe.captionArea();
        const auto longCaption = juce::String ("Drive Drive Drive Drive");
        ASSERT_GT (rindle::ui::textWidth (play, fontH, longCaption), (float) caption.getWidth());
        const int driveWidth = (int) rindle::ui::textWidth (play, fontH, "Drive");
        const auto longField = renderField (longCaption);
        savePng (longField, "dragvalue-long-caption-" + juce::String (percent));
        EXPECT_TRUE (samePixels (longField, renderField ("Drive"), caption.getX(), caption.getX() + driveWidth - 2, 0,
                                 probe.getHeight()))
            << percent << " %: the long caption is squeezed";

        // Slide toggle: the middle label, in red, is as wide in a narrow toggle as in a wide one.
        auto labelInk = [&] (int width, const char* name)
        {
            SlideToggle toggle;
            toggle.setLabels (juce::StringArray { "", "Accurate Wide", "" });
            toggle.setColours (juce::Colour (0xff2040ff), juce::Colour (0xff2040ff), juce::Colour (0xff2040ff),
                               juce::Colour (0xffff0000));
            toggle.setFontHeight (fontH);
            toggle.setTypeface (play);
            toggle.setPosition (0, false);
            toggle.setSize (width, juce::roundToInt (24.0f * s));
            const auto image = toggle.createComponentSnapshot (toggle.getLocalBounds(), true, 1.0f);
            savePng (image, juce::String (name) + "-" + juce::String (percent));
            const auto [first, last] =
                inkColumns (image, 0, image.getHeight(),
                            [] (juce::Colour c) { return (int) c.getRed() > (int) c.getGreen() + 30; });
            return last - first + 1;
        };
        const float natural = rindle::ui::textWidth (play, fontH, "Accurate Wide");
        const int wide = labelInk ((int) std::ceil (3.0f * natural) + 60, "toggle-label-wide");
        const int narrow = labelInk ((int) std::ceil (3.0f * natural / 1.6f), "toggle-label-narrow");
        EXPECT_GT ((float) wide, natural - 4.0f) << percent;
        EXPECT_NEAR (narrow, wide, 1) << percent << " %: the label is squeezed into its segment";
    }
}
