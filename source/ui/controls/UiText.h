#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rindle
{
/** The editor's one way of drawing text that may hold characters Play lacks.

    JUCE 7 has no per-glyph font fallback for embedded typefaces: Play has no arrows (▲ ▼ ▶ →)
    and no Japanese, so "▲  EQ Curve" or a Japanese help text would lose characters. These
    functions split a text into runs: characters Play has are set in Play, every other run in
    the Japanese face (IBM Plex Sans JP), and characters neither has stay in Play, where the
    framework's own fallback (the system's sans-serif) may still find them. */
struct TextFaces
{
    juce::Typeface::Ptr play, japanese;

    /** The faces of the component's look-and-feel when it is the editor's; both null otherwise
        (the framework's default font is then used for everything). */
    static TextFaces of (const juce::Component& component);
    /** The process-wide embedded faces (null when not embedded). */
    static TextFaces shared();
};

/** Whether the embedded font behind a shared face has a glyph for the character (it answers
    false for a face that is not embedded). */
bool playHasGlyph (juce::juce_wchar c);
bool japaneseHasGlyph (juce::juce_wchar c);

/** One run of the text set in one font. */
struct TextRun
{
    juce::String text;
    juce::Font font;
};

/** The text cut into runs at the given height (no horizontal squash). */
juce::Array<TextRun> splitTextRuns (const juce::String& text, float height, const TextFaces& faces);

/** Width of the text in pixels, each run in its own font. */
float mixedTextWidth (const juce::String& text, float height, const TextFaces& faces);

/** What a line of text does when it is wider than its area. */
enum class TextOverflow
{
    squashThenEllipsis, ///< squashed horizontally down to a minimum scale, then cut with "..."
    ellipsis,           ///< kept at its width and cut with "..."
    whole               ///< kept at its width and drawn whole, past the area's edges
};

/** Draws one line of text into the area with the justification, each run in its own face, in
    the graphics context's current colour. When the text is wider than the area it is squashed
    horizontally down to minimumHorizontalScale and then ended with an ellipsis (the other
    overflows keep the glyphs at their width). */
void drawMixedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                    juce::Justification justification, float height, const TextFaces& faces,
                    float minimumHorizontalScale = 0.5f, TextOverflow overflow = TextOverflow::squashThenEllipsis);

/** The text broken into lines no wider than `width`: at newlines, after spaces, and around
    Japanese characters (which have no spaces between words), never before closing or after
    opening punctuation. A word wider than the line stays whole on a line of its own. */
juce::StringArray wrapMixedText (const juce::String& text, float width, float height, const TextFaces& faces);

/** Draws wrapped text, each line `lineHeight` high (1.3 x height when 0), placed in the area
    by the justification (horizontal per line, vertical for the block). */
void drawMixedTextBlock (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, float height, const TextFaces& faces,
                         float lineHeight = 0.0f);
} // namespace rindle
