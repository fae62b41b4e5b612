// The top bar's glyphs, drawn over its buttons in their current bounds.
#include "ui/TopBar.h"

#include "ui/controls/CustomLookAndFeel.h"
#include "ui/controls/UiGeometry.h"

#include <cmath>

namespace rindle
{

namespace
{
const juce::Colour kText { 0xfff0f0f0 };

// Only the proportions of this outline matter: fillArrow scales the parsed path to fit the button,
// so its units are never treated as pixels.
constexpr const char* kUndoPath = "M12.5 8c-2.65 0-5.05.99-6.9 2.6L2 7v9h9l-3.62-3.62c1.39-1.16 3.16-1.88 5.12-1.88 "
                                  "3.54 0 6.55 2.31 7.6 5.5l2.37-.78C21.08 11.03 17.15 8 12.5 8z";
constexpr const char* kRedoPath = "M18.4 10.6C16.55 8.99 14.15 8 11.5 8c-4.65 0-8.58 3.03-9.96 7.22L3.9 16c1.05-3.19 "
                                  "4.05-5.5 7.6-5.5 1.95 0 3.73.72 5.12 1.88L13 16h9V7l-3.6 3.6z";
} // namespace

// JUCE calls this after the child components have painted, so the glyphs land on top of the
// buttons. Button bounds are already in this component's coordinates and need no conversion.
void TopBar::paintOverChildren (juce::Graphics& g)
{
    const float t = 1.5f * controlScale (*this);
    const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    auto glyphColour = [] (const juce::Button& b) { return b.getToggleState() ? juce::Colours::white : kText; };

    // Hands build the button's centre, a glyph size z, and the top and left edges of the z-sided
    // square around that centre. A button 30 high gives z = 15.6; heights under about 19 stay at
    // 10 and those above about 35 stay at 18. Shapes are written as fractions of z, so they scale
    // together.
    auto strokeGlyph = [&] (const juce::Button& b, auto&& build)
    {
        const auto bounds = b.getBounds().toFloat();
        const float z = juce::jlimit (10.0f, 18.0f, 0.52f * bounds.getHeight());
        const float cx = bounds.getCentreX(), cy = bounds.getCentreY();
        juce::Path p;
        build (p, cx, cy, z, cy - z / 2.0f, cx - z / 2.0f);
        g.setColour (glyphColour (b));
        g.strokePath (p, stroke);
    };

    strokeGlyph (bypassButton,
                 [] (juce::Path& p, float cx, float cy, float z, float, float)
                 {
                     // JUCE measures arc angles clockwise from twelve o'clock. These are 63 and
                     // 297 degrees, which leaves a 126 degree gap centred at the top for the stem
                     // drawn next.
                     p.addCentredArc (cx, cy, 0.45f * z, 0.45f * z, 0.0f, 1.0995574f, 5.18362808f, true);
                     p.startNewSubPath (cx, cy - 0.5175f * z);
                     p.lineTo (cx, cy - 0.09f * z);
                 });
    strokeGlyph (polarityButton,
                 [] (juce::Path& p, float cx, float cy, float z, float, float)
                 {
                     p.addEllipse (cx - 0.42f * z, cy - 0.42f * z, 0.84f * z, 0.84f * z);
                     // 0.29694 is 0.42 times 0.707, so both ends of the slash sit on the circle at
                     // 45 degrees. Changing the radius means changing this factor too.
                     p.startNewSubPath (cx - 0.29694f * z, cy + 0.29694f * z);
                     p.lineTo (cx + 0.29694f * z, cy - 0.29694f * z);
                 });
    // Open-topped U shared by the save and load glyphs. Its sides start at 0.7 z, below the
    // arrows, which reach no lower than 0.6 z.
    auto tray = [] (juce::Path& p, float z, float top, float left)
    {
        p.startNewSubPath (left + 0.15f * z, top + 0.7f * z);
        p.lineTo (left + 0.15f * z, top + 0.95f * z);
        p.lineTo (left + 0.85f * z, top + 0.95f * z);
        p.lineTo (left + 0.85f * z, top + 0.7f * z);
    };
    strokeGlyph (savePresetButton,
                 [&] (juce::Path& p, float cx, float, float z, float top, float left)
                 {
                     p.startNewSubPath (cx, top + 0.1f * z);
                     p.lineTo (cx, top + 0.6f * z);
                     p.startNewSubPath (cx - 0.3f * z, top + 0.3f * z);
                     p.lineTo (cx, top + 0.6f * z);
                     p.lineTo (cx + 0.3f * z, top + 0.3f * z);
                     tray (p, z, top, left);
                 });
    strokeGlyph (loadPresetButton,
                 [&] (juce::Path& p, float cx, float, float z, float top, float left)
                 {
                     // Same shaft as the save glyph, but the head sits at the upper end, so the
                     // arrow points out of the tray.
                     p.startNewSubPath (cx, top + 0.6f * z);
                     p.lineTo (cx, top + 0.1f * z);
                     p.startNewSubPath (cx - 0.3f * z, top + 0.4f * z);
                     p.lineTo (cx, top + 0.1f * z);
                     p.lineTo (cx + 0.3f * z, top + 0.4f * z);
                     tray (p, z, top, left);
                 });
    strokeGlyph (settingsButton,
                 [] (juce::Path& p, float cx, float cy, float z, float, float)
                 {
                     const float root = 0.312f * z, tip = 0.48f * z;
                     auto at = [&] (float radius, float degrees)
                     {
                         const float a = juce::degreesToRadians (degrees);
                         return juce::Point<float> (cx + radius * std::cos (a), cy + radius * std::sin (a));
                     };
                     for (int k = 0; k < 6; ++k)
                     {
                         // Each of the six teeth takes a 60 degree step, the first starting
                         // straight up because y grows downwards. A tooth rises from the root at
                         // phi to the tip at phi + 18, runs flat to phi + 30 and falls back to the
                         // root at phi + 42. The remaining 18 degrees are the valley, drawn by the
                         // line to the next tooth or, after the last one, by closeSubPath.
                         const float phi = -90.0f + 60.0f * (float) k;
                         if (k == 0)
                             p.startNewSubPath (at (root, phi));
                         else
                             p.lineTo (at (root, phi));
                         p.lineTo (at (tip, phi + 18.0f));
                         p.lineTo (at (tip, phi + 30.0f));
                         p.lineTo (at (root, phi + 42.0f));
                     }
                     p.closeSubPath();
                     const float hub = 0.1536f * z;
                     p.addEllipse (cx - hub, cy - hub, 2.0f * hub, 2.0f * hub);
                 });

    auto fillArrow = [&] (const juce::Button& b, const char* svg)
    {
        const auto bounds = b.getBounds().toFloat();
        const float side = juce::jlimit (12.0f, 22.0f, 0.62f * bounds.getHeight());
        auto path = juce::Drawable::parseSVGPath (svg);
        const auto square = juce::Rectangle<float> (side, side).withCentre (bounds.getCentre());
        g.setColour (glyphColour (b));
        // The fit uses the path's own bounds and keeps its proportions, so the arrow is centred
        // and touches the square along its longer dimension only.
        g.fillPath (path, path.getTransformToScaleToFit (square, true));
    };
    fillArrow (undoButton, kUndoPath);
    fillArrow (redoButton, kRedoPath);

    juce::Typeface::Ptr play;
    // With any other look and feel the cast gives null and play stays empty when passed on.
    if (auto* laf = dynamic_cast<CustomLookAndFeel*> (&getLookAndFeel()))
        play = laf->playTypeface;
    // The question mark is sized from the bar's width, not the button's height: 14 at 1100 wide,
    // held between 9 and 28. Its colour ignores the toggle state.
    ui::drawText (g, play, juce::jlimit (9.0f, 28.0f, 14.0f * (float) getWidth() / 1100.0f), "?",
                  helpButton.getBounds().toFloat(), kText, juce::Justification::centred);
}

} // namespace rindle
