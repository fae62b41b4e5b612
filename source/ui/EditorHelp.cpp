// The hover-help overlay: a translucent band across the window with the hovered control's help
// text, at the bottom or, for controls reaching into that area, at the top.
#include "ui/EditorComponents.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/UiText.h"

#include <cmath>

namespace rindle
{

namespace
{
/** The faces of one help font: Play with the Japanese face for what Play lacks (English), or
        the Japanese face alone (Japanese); bold faces for warnings. */
TextFaces helpFaces (bool japanese, bool warning, const CustomLookAndFeel& laf)
{
    if (warning)
    {
        auto playBold = assets::sharedTypeface ("PlayBold_ttf");
        auto jpBold = assets::sharedTypeface ("IBMPlexSansJPBold_ttf");
        if (playBold == nullptr)
            playBold = laf.playTypeface;
        if (jpBold == nullptr)
            jpBold = laf.japaneseTypeface;
        return japanese && jpBold != nullptr ? TextFaces { jpBold, jpBold } : TextFaces { playBold, jpBold };
    }
    if (japanese && laf.japaneseTypeface != nullptr)
        return { laf.japaneseTypeface, laf.japaneseTypeface };
    return { laf.playTypeface, laf.japaneseTypeface };
}

/** The height at which the help text is set. The Japanese face's line box (ascent plus
    descent) is 1.5 em against Play's 1.16: at Play's height its glyphs came out at three
    quarters of the English size, and its bold strokes ran into each other. Japanese is set at
    the height that gives its glyphs Play's size. */
float helpTextHeightFor (bool japanese, float height, const CustomLookAndFeel& laf)
{
    if (japanese && laf.japaneseTypeface != nullptr && laf.playTypeface != nullptr
        && laf.japaneseTypeface->getHeightToPointsFactor() > 0.0f)
        return height * laf.playTypeface->getHeightToPointsFactor() / laf.japaneseTypeface->getHeightToPointsFactor();
    return height;
}

void appendRuns (juce::AttributedString& s, const juce::String& text, float height, const TextFaces& faces,
                 juce::Colour colour)
{
    for (const auto& run : splitTextRuns (text, height, faces))
        s.append (run.text, run.font, colour);
}
} // namespace

void TamselEditor::buildHelpTexts()
{
    topBar->registerHelpTargets (helpTexts);
    trimMeterRow->registerHelpTargets (helpTexts);
    eqPanel->registerHelpTargets (helpTexts);
    micLinePanel->registerHelpTargets (helpTexts);
    bottomBar->registerHelpTargets (helpTexts);

    topBar->addMouseListener (this, true);
    trimMeterRow->addMouseListener (this, true);
    eqPanel->addMouseListener (this, true);
    micLinePanel->addMouseListener (this, true);
    bottomBar->addMouseListener (this, true);
    eqCurveButton.addMouseListener (this, false);
    eqKnobsButton.addMouseListener (this, false);
}

void TamselEditor::setHelpMode (bool on)
{
    helpMode = on;
    processorRef.uiHelpMode.exchange (on);
    processorRef.captureSessionUi();
    topBar->syncHelpBtnState (on);
    if (! on)
    {
        hoveredHelpTarget = nullptr;
        helpAlpha = 0.0f;
        helpHoverTicks = 0;
        repaint();
    }
}

void TamselEditor::mouseMove (const juce::MouseEvent& e)
{
    if (! helpMode)
        return;
    auto* c = e.eventComponent;
    if (c == hoveredHelpTarget)
        return;
    hoveredHelpTarget = helpTexts.count (c) > 0 ? c : nullptr;
    helpHoverTicks = 0;
    if (helpAlpha > 0.0f)
        repaintHelpBand();
}

bool TamselEditor::rebuildHelpLayoutIfNeeded()
{
    const auto found = helpTexts.find (hoveredHelpTarget);
    if (hoveredHelpTarget == nullptr || found == helpTexts.end())
        return false;

    const int w = getWidth(), h = getHeight();
    if (hoveredHelpTarget == helpLayoutTarget && languageJa == helpLayoutJa && w == helpLayoutWidth
        && h == helpLayoutHeight)
        return true;
    helpLayoutTarget = hoveredHelpTarget;
    helpLayoutJa = languageJa;
    helpLayoutWidth = w;
    helpLayoutHeight = h;

    const float s = (float) w / 1100.0f;
    const auto text = helpTextForLanguage (found->second, languageJa);

    const auto& laf = *sharedLookAndFeel;
    const float height = helpTextHeightFor (languageJa, 14.0f * s, laf);
    const auto plainFaces = helpFaces (languageJa, false, laf);
    const auto warnFaces = helpFaces (languageJa, true, laf);
    helpFont = makeFont (plainFaces.play, height);
    helpWarnFont = makeFont (warnFaces.play, height);

    helpSegments = splitHelpSegments (text);
    helpLineSpacing = 6.0f * s;
    helpPadX = (int) std::nearbyint (16.0f * s);
    helpPadY = (int) std::nearbyint (8.0f * s);

    // The framework wraps only at white space: the lines are broken here (Japanese between
    // characters, with its line-start and line-end rules) and handed over with their breaks.
    const float areaWidth = (float) juce::jmax (w - 2 * helpPadX, 0);
    helpLines = breakHelpLines (helpSegments, juce::jmax (0.0f, areaWidth - 0.5f), languageJa,
                                [&] (const juce::String& t, bool warning)
                                { return mixedTextWidth (t, height, warning ? warnFaces : plainFaces); });

    juce::TextLayout layout;
    layout.createLayout (helpAttributedString (1.0f), areaWidth);
    helpTextHeight = layout.getHeight();

    const int bandHeight =
        juce::jmin (h / 3, (int) std::nearbyint (helpTextHeight) + 2 * (int) std::nearbyint (28.0f * s));
    const int targetBottom =
        getLocalArea (hoveredHelpTarget->getParentComponent(), hoveredHelpTarget->getBounds()).getBottom();
    const int bandTop = targetBottom <= h - bandHeight ? h - bandHeight : 0;
    helpBandBounds = { 0, bandTop, w, bandHeight };
    return true;
}

juce::AttributedString TamselEditor::helpAttributedString (float alpha) const
{
    const auto& laf = *sharedLookAndFeel;
    const float playHeight = 14.0f * (float) getWidth() / 1100.0f;
    const float height = helpTextHeightFor (languageJa, playHeight, laf);
    const auto plainFaces = helpFaces (languageJa, false, laf);
    const auto warnFaces = helpFaces (languageJa, true, laf);

    juce::AttributedString s;
    // The lines are broken already (helpLines ends each but the last with "\n"). The framework
    // must not break them again: it wraps only between runs of non-space characters, and a
    // Japanese line is a few such runs, so where its measure came out a hair wider than ours
    // it moved a line's last run onto a line of its own.
    s.setWordWrap (juce::AttributedString::none);
    s.setJustification (juce::Justification::topLeft);
    // Lines stand one Play line box plus the spacing apart in both languages: the Japanese
    // face's taller box would otherwise add its extra height to every line.
    s.setLineSpacing (helpLineSpacing - (height - playHeight));
    for (const auto& piece : helpLines)
        appendRuns (s, piece.text, height, piece.warning ? warnFaces : plainFaces,
                    (piece.warning ? juce::Colours::orangered : juce::Colours::white).withAlpha (alpha));
    return s;
}

void TamselEditor::repaintHelpBand()
{
    rebuildHelpLayoutIfNeeded();
    auto area = helpBandBounds;
    if (area.getY() == 0 && ! area.isEmpty())
        area.setHeight (area.getHeight() + 1);
    if (area != lastRepaintedHelpBand && ! lastRepaintedHelpBand.isEmpty())
        repaint (lastRepaintedHelpBand);
    repaint (area);
    lastRepaintedHelpBand = area;
}

void TamselEditor::paintOverChildren (juce::Graphics& g)
{
    if (! helpMode || helpAlpha <= 0.0f || ! rebuildHelpLayoutIfNeeded())
        return;
    const bool atTop = helpBandBounds.getY() == 0;
    auto area = helpBandBounds;
    if (atTop)
        area.setHeight (area.getHeight() + 1);
    if (! g.clipRegionIntersects (area))
        return;

    const int w = getWidth();
    g.setColour (juce::Colours::black.withAlpha (0.85f * helpAlpha));
    g.fillRect (helpBandBounds);
    g.setColour (juce::Colour (0xff606060).withAlpha (helpAlpha));
    g.fillRect (0, atTop ? helpBandBounds.getHeight() : helpBandBounds.getY(), w, 1);

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (helpBandBounds);
    const juce::Rectangle<float> text ((float) helpPadX, (float) (helpBandBounds.getY() + helpPadY),
                                       (float) juce::jmax (w - 2 * helpPadX, 0),
                                       (float) juce::jmax (helpBandBounds.getHeight() - 2 * helpPadY, 0));
    juce::TextLayout layout;
    layout.createLayout (helpAttributedString (helpAlpha), text.getWidth());
    layout.draw (g,
                 { text.getX(), text.getY() + (text.getHeight() - helpTextHeight) * 0.5f, text.getWidth(),
                   juce::jmax (0.0f, helpTextHeight) });
}

void TamselEditor::helpFadeStep()
{
    if (! helpMode)
        return;
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().toInt();
    const bool inside = getScreenBounds().contains (mouse);

    if (inside && hoveredHelpTarget != nullptr && helpTexts.count (hoveredHelpTarget) > 0)
    {
        if (helpHoverTicks <= 14)
        {
            ++helpHoverTicks;
            return;
        }
        if (helpAlpha < 1.0f)
        {
            helpAlpha = juce::jmin (1.0f, helpAlpha + 0.15f);
            repaintHelpBand();
        }
        return;
    }

    if (! inside && hoveredHelpTarget != nullptr)
    {
        hoveredHelpTarget = nullptr;
        helpHoverTicks = 0;
    }
    if (helpAlpha > 0.0f)
    {
        helpAlpha = juce::jmax (0.0f, helpAlpha - 0.15f);
        repaintHelpBand();
    }
    else
        helpHoverTicks = 0;
}

} // namespace rindle
