#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <tuple>

namespace rindle
{
/** A font of the given typeface and height; the framework's default font at that height when
    the typeface is null. (A font made by family name, or by boldened(), is looked up among the
    installed fonts and never finds the embedded faces.) */
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);

/** The font-height rule of every text the look-and-feel draws: the component's
    "fontHeightOverride" (12 when absent) times the scale, never below 9 and never above twice
    the base. The component may be null. */
float scaledFontHeight (const juce::Component* component, float scale);

/** The editor's one look-and-feel: palette, the embedded Play and Japanese typefaces, the
    scale-following font rule and the button and combo-box styles that components select with
    properties ("slideToggleButton", "noBorder", "noTopDivider", "korralPngButton",
    "vintageButton", "vintageCombo"; the number "fontHeightOverride"). */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr const char* playResourceName = "PlayRegular_ttf";
    static constexpr const char* japaneseResourceName = "IBMPlexSansJPRegular_ttf";
    static constexpr const char* switchFaceOffResource = "Korral_Button_SHELF_png";
    static constexpr const char* switchFaceOnResource = "Korral_Button_BELL_png";

    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    /** Where a switch-face picture of iw x ih is drawn in a w x h button: as large as fits,
        aspect kept, centred. */
    static juce::Rectangle<float> fitSwitchFace (float w, float h, float iw, float ih);

    juce::Typeface::Ptr playTypeface;
    juce::Typeface::Ptr japaneseTypeface;
    /** The UI scale (editor width / 1100, limited to 0.75 .. 2), written by the editor's layout. */
    float scale = 1.0f;

private:
    void drawSlideToggleBody (juce::Graphics&, juce::Button&, juce::Rectangle<float> r, bool highlighted);
    void drawSwitchFace (juce::Graphics&, juce::Button&, bool highlighted, bool down);
    void drawVintageBody (juce::Graphics&, juce::Button&, juce::Rectangle<float> r, juce::Colour c);

    /** Button bodies as painted once, at the device's pixel scale, so that a repaint is one
        blit instead of several gradient and rounded-rectangle fills. The key holds everything a
        body is painted from: style, size, scale, pixel scale, colours and state bits. */
    using BodyKey = std::tuple<int, int, int, float, float, juce::uint32, juce::uint32, int>;
    std::map<BodyKey, juce::Image> bodyCache;
    template <typename PaintBody>
    void drawCachedBody (juce::Graphics&, const juce::Button&, int style, juce::uint32 colourA, juce::uint32 colourB,
                         int stateBits, PaintBody&&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
} // namespace rindle
