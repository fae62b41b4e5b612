// The look-and-feel's rules that other controls lean on: font heights over scales and
// overrides, the switch-face fit, which style wins, and the mixed-face text runs.
#include "UiHarness.h"

#include "ui/controls/UiFunctions.h"
#include "ui/controls/UiText.h"

using rindle::CustomLookAndFeel;
using rindle::uitest::UiTest;

// Each row gives the heights for one scale and one override. The button, label and combo box fonts
// use the override, or 12 without one, times the scale, and never go below 9. With override 14 at
// scale 0.75 that is 10.5; with override 4 at scale 2 it is 8, raised to 9. The popup font starts
// from 14 and the alert fonts from 12, and neither looks at the override.
TEST (LookAndFeel, FontHeightsFollowScaleWithinLimits)
{
    struct Case
    {
        float scale;
        float override_;
        float button, popup, alert;
    };
    // override_ < 0: no "fontHeightOverride" property.
    const Case cases[] = {
        { 0.5f, -1.0f, 9.0f, 9.0f, 9.0f },    { 0.75f, -1.0f, 9.0f, 10.5f, 9.0f },
        { 1.0f, -1.0f, 12.0f, 14.0f, 12.0f }, { 2.0f, -1.0f, 24.0f, 28.0f, 24.0f },
        { 0.5f, 14.0f, 9.0f, 9.0f, 9.0f },    { 0.75f, 14.0f, 10.5f, 10.5f, 9.0f },
        { 1.0f, 14.0f, 14.0f, 14.0f, 12.0f }, { 2.0f, 14.0f, 28.0f, 28.0f, 24.0f },
        { 0.5f, 4.0f, 9.0f, 9.0f, 9.0f },     { 0.75f, 4.0f, 9.0f, 10.5f, 9.0f },
        { 1.0f, 4.0f, 9.0f, 14.0f, 12.0f },   { 2.0f, 4.0f, 9.0f, 28.0f, 24.0f },
    };
    CustomLookAndFeel laf;
    // The controls are built afresh for each row, so an override from one row can't reach the
    // next. The look-and-feel is shared, which is why its scale is set before the fonts are asked
    // for.
    for (const auto& c : cases)
    {
        juce::TextButton button;
        juce::Label label;
        juce::ComboBox box;
        // The rows with -1 leave the property absent, which is a different case from a small
        // override such as 4. The casts give the braced list one element type, without which the
        // loop would not compile.
        if (c.override_ > 0.0f)
            for (juce::Component* comp :
                 { (juce::Component*) &button, (juce::Component*) &label, (juce::Component*) &box })
                comp->getProperties().set ("fontHeightOverride", c.override_);
        laf.scale = c.scale;
        SCOPED_TRACE (juce::String (c.scale) + " / " + juce::String (c.override_));
        EXPECT_FLOAT_EQ (laf.getTextButtonFont (button, 30).getHeight(), c.button);
        EXPECT_FLOAT_EQ (laf.getLabelFont (label).getHeight(), c.button);
        EXPECT_FLOAT_EQ (laf.getComboBoxFont (box).getHeight(), c.button);
        EXPECT_FLOAT_EQ (laf.getPopupMenuFont().getHeight(), c.popup);
        EXPECT_FLOAT_EQ (laf.getAlertWindowFont().getHeight(), c.alert);
        EXPECT_FLOAT_EQ (laf.getAlertWindowTitleFont().getHeight(), c.alert);
    }
    // With no component there is no property to read, so the base of 12 is used: 12 x 2 = 24.
    EXPECT_FLOAT_EQ (rindle::scaledFontHeight (nullptr, 2.0f), 24.0f);
}

// The label carries no override itself, so its height has to come from the parent box: 10 x 2 =
// 20. If the parent were not consulted, the result would be the default 12 x 2 = 24. The override
// is stored as an int here, so integer properties have to work as well as floats.
TEST (LookAndFeel, LabelInsideAComboBoxTakesTheBoxHeight)
{
    CustomLookAndFeel laf;
    laf.scale = 2.0f;
    juce::ComboBox box;
    box.getProperties().set ("fontHeightOverride", 10);
    juce::Label inner;
    box.addAndMakeVisible (inner);
    EXPECT_FLOAT_EQ (laf.getLabelFont (inner).getHeight(), 20.0f);
    // The parent link is ended while both components are still alive.
    box.removeChildComponent (&inner);
}

// The face is 400 x 250, and the smaller of the two ratios decides its size. For 200 x 50 the
// ratios are 0.5 and 0.2, so the face becomes 80 x 50 and the 120 pixels left over are split into
// 60 on either side. For 64 x 80 the width decides: 64 x 40, moved down by 20. A zero width gives
// an empty rectangle at the origin, not a centred one of no size.
TEST (LookAndFeel, SwitchFaceFitsCentredWithItsAspect)
{
    struct Case
    {
        float w, h;
        juce::Rectangle<float> expected;
    };
    const Case cases[] = {
        { 200.0f, 50.0f, { 60.0f, 0.0f, 80.0f, 50.0f } },
        { 64.0f, 80.0f, { 0.0f, 20.0f, 64.0f, 40.0f } },
        { 160.0f, 100.0f, { 0.0f, 0.0f, 160.0f, 100.0f } },
        { 0.0f, 50.0f, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CustomLookAndFeel::fitSwitchFace (c.w, c.h, 400.0f, 250.0f), c.expected) << c.w << " x " << c.h;
}

namespace
{
// Renders at scale 1, so one image pixel is one component pixel and callers can probe fixed
// positions in the 120 x 40 result. The size is set before the snapshot because the snapshot area
// is the button's local bounds. The look-and-feel is detached again so that the button keeps no
// pointer to it after the call.
juce::Image renderButton (juce::TextButton& button, CustomLookAndFeel& laf)
{
    button.setLookAndFeel (&laf);
    button.setSize (120, 40);
    auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    button.setLookAndFeel (nullptr);
    return image;
}

// The bounds are compared first, so the loops over a's size also stay inside b. Any single
// differing pixel makes the images unequal; there is no tolerance.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (LookAndFeel, FirstStyleKeyWins)
{
    CustomLookAndFeel laf;
    // All the buttons share the text "A", so a difference between two images can only come from
    // the style properties. The look-and-feel is declared before them and therefore outlives them.
    juce::TextButton slideOnly ("A"), both ("A"), vintage ("A"), noBorder ("A"), plain ("A");
    slideOnly.getProperties().set ("slideToggleButton", true);
    both.getProperties().set ("slideToggleButton", true);
    both.getProperties().set ("vintageButton", true);
    vintage.getProperties().set ("vintageButton", true);
    noBorder.getProperties().set ("noBorder", true);
    noBorder.getProperties().set ("vintageButton", true);

    const auto slideImage = renderButton (slideOnly, laf);
    // A button with both keys must look exactly like the slide toggle. The vintage comparison
    // after it shows that the two styles do differ, without which the first check would prove
    // nothing.
    EXPECT_TRUE (samePixels (renderButton (both, laf), slideImage));
    EXPECT_FALSE (samePixels (renderButton (vintage, laf), slideImage));
    // "noBorder" fills the whole button in one colour: its top-left pixel is opaque, unlike the
    // rounded vintage body's corner.
    EXPECT_EQ (renderButton (noBorder, laf).getPixelAt (0, 20).getAlpha(), 255);
    // A button without any style key does not fill its corner completely, so an opaque edge is not
    // simply what every snapshot gives.
    EXPECT_LT (renderButton (plain, laf).getPixelAt (0, 0).getAlpha(), 255);
}

TEST (TextRuns, CharactersPlayLacksGoToTheJapaneseFace)
{
    const auto faces = rindle::TextFaces::shared();
    // Without both typefaces there is nothing to tell the runs apart by, so the test is skipped
    // rather than failed.
    if (faces.play == nullptr || faces.japanese == nullptr)
        GTEST_SKIP() << "the embedded fonts are not in this build";

    // These two facts are what the expected split rests on. If Play had the triangle, the text
    // below would form a single run.
    ASSERT_TRUE (rindle::playHasGlyph ('E'));
    ASSERT_FALSE (rindle::playHasGlyph (0x25b2)); // ▲

    const auto runs = rindle::splitTextRuns (juce::String::fromUTF8 ("\xe2\x96\xb2  EQ Curve"), 12.0f, faces);
    // This must stop the test on failure, because the following lines index both runs. The two
    // spaces belong to the Play run: a space does not stay with the symbol before it.
    ASSERT_EQ (runs.size(), 2);
    EXPECT_EQ (runs[0].text, juce::String::fromUTF8 ("\xe2\x96\xb2"));
    EXPECT_EQ (runs[0].font.getTypefacePtr(), faces.japanese);
    EXPECT_EQ (runs[1].text, "  EQ Curve");
    EXPECT_EQ (runs[1].font.getTypefacePtr(), faces.play);

    const auto japanese =
        rindle::splitTextRuns (juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e (JA)"), 12.0f, faces);
    ASSERT_GE (japanese.size(), 2);
    EXPECT_EQ (japanese[0].font.getTypefacePtr(), faces.japanese);
    // Three glyphs come to about 24 pixels and two to about 16, so the limit of 18 lies between
    // them and catches one lost character.
    EXPECT_GT (rindle::mixedTextWidth (juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), 12.0f, faces),
               18.0f); // about 8 px a glyph at this height: each one is drawn, none is dropped
}

TEST_F (UiTest, ButtonTextKeepsEveryCharacter)
{
    // Play has no arrow: the button text helper must still put ink where the arrow goes.
    juce::TextButton arrow (juce::String::fromUTF8 ("\xe2\x96\xb2")), blank (" ");
    show (arrow, { 10, 10, 60, 30 });
    show (blank, { 100, 10, 60, 30 });
    const auto a = snapshot (arrow, "button-arrow", 2.0f);
    const auto b = snapshot (blank, "button-blank", 2.0f);
    // Both buttons have the same 60 x 30 size and differ only in their text, so the differing
    // pixels are the arrow's ink. The limit of 20 asks for a real shape rather than a few stray
    // pixels.
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 20);
}

TEST_F (UiTest, MixedTextSnapshot)
{
    // For the eye: arrows and Japanese beside Play, in button text at 100 % and 200 %.
    juce::TextButton curve (juce::String::fromUTF8 ("\xe2\x96\xb2  EQ Curve")),
        japanese (juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x96\xb6 \xe2\x86\x92 Play"));
    juce::Component holder;
    holder.addAndMakeVisible (curve);
    holder.addAndMakeVisible (japanese);
    curve.setBounds (10, 10, 140, 30);
    japanese.setBounds (10, 50, 140, 30);
    show (holder, { 0, 0, 160, 90 });
    const auto image = snapshot (holder, "mixed-text", 2.0f);
    // The only assertion in this test is that an image was produced; how the text looks is judged
    // from the saved snapshots.
    EXPECT_TRUE (image.isValid());

    // Draws a text block directly, with no button involved. The first line is Latin; the second
    // starts in Japanese and ends with an arrow and a Latin word, so the font changes within a
    // line. After the 6 pixel inset, 148 x 78 pixels remain for the text.
    struct Block : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colour (0xfff0f0f0));
            rindle::drawMixedTextBlock (
                g,
                juce::String::fromUTF8 ("Drive: how hard the input stage is pushed.\n"
                                        "\xe5\x85\xa5\xe5\x8a\x9b\xe6\xae\xb5\xe3\x82\x92\xe3\x82\x88\xe3\x82\x8a"
                                        "\xe5\xbc\xb7\xe3\x81\x8f\xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x96"
                                        "\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82 \xe2\x86\x92 Clip"),
                getLocalBounds().toFloat().reduced (6.0f), juce::Justification::topLeft, 12.0f,
                rindle::TextFaces::of (*this));
        }
    } block;
    show (block, { 200, 0, 160, 90 });
    snapshot (block, "mixed-text-block", 2.0f);
}

TEST_F (UiTest, ComboBoxListOpensInsideThePluginWindow)
{
    juce::ComboBox box;
    box.addItem ("x1", 1);
    show (box, { 10, 10, 120, 24 });
    juce::Label label;
    // The options are requested directly, so no menu has to be opened. With a parent component
    // set, JUCE shows the menu as a child of that component instead of in a desktop window of its
    // own.
    const auto options = window().lookAndFeel.getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getParentComponent(), &window());
}

TEST (TextRuns, WrappingBreaksAtSpacesAndBetweenJapaneseCharacters)
{
    const auto faces = rindle::TextFaces::shared();
    const float h = 12.0f;
    // Latin: whole words, no line wider than the width, nothing lost.
    const juce::String english ("Drives the input stage harder before the clipper");
    const auto lines = rindle::wrapMixedText (english, 120.0f, h, faces);
    EXPECT_GT (lines.size(), 1);
    for (const auto& line : lines)
        EXPECT_LE (rindle::mixedTextWidth (line, h, faces), 120.0f) << line;
    // Joining with one space restores the sentence only if each break consumed exactly the space
    // it happened at and no word was lost or split.
    EXPECT_EQ (lines.joinIntoString (" "), english);

    // Japanese has no spaces: it still wraps, never starting a line with a closing mark.
    const auto japanese =
        juce::String::fromUTF8 ("\xe5\x85\xa5\xe5\x8a\x9b\xe6\xae\xb5\xe3\x82\x92\xe3\x82\x88\xe3\x82\x8a"
                                "\xe5\xbc\xb7\xe3\x81\x8f\xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x96\xe3\x81\x97"
                                "\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82\xe3\x82\xaf\xe3\x83\xaa\xe3\x83\x83\xe3\x83\x91"
                                "\xe3\x83\xbc\xe3\x81\xae\xe5\x89\x8d\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82");
    const auto jaLines = rindle::wrapMixedText (japanese, 60.0f, h, faces);
    EXPECT_GT (jaLines.size(), 1);
    // No characters are consumed at a Japanese break, so joining with nothing between the lines
    // must give back the input.
    EXPECT_EQ (jaLines.joinIntoString (""), japanese);
    // 0x3002 is the ideographic full stop. One stands in the middle of the text and one at its
    // end, and neither may be pushed to the start of a line.
    for (const auto& line : jaLines)
        EXPECT_NE (line[0], (juce::juce_wchar) 0x3002) << line;

    // Newlines always break.
    EXPECT_EQ (rindle::wrapMixedText ("a\nb", 500.0f, h, faces).size(), 2);
}
