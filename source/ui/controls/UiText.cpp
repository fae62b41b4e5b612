/*
 * Measures, wraps and draws text that mixes two typefaces, choosing the face for each character.
 * splitTextRuns cuts a string into runs of one face, and both measuring and drawing start from
 * those runs, so wrapping reckons with the widths that are drawn. Blocks are wrapped first and
 * then drawn line by line through drawMixedText. The choice of face relies on two process-wide
 * coverage tables, filled on demand under a lock.
 */
#include "ui/controls/UiText.h"

#include "ui/controls/CustomLookAndFeel.h"
#include "ui/controls/EmbeddedAssets.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <unordered_map>

namespace rindle
{
namespace
{
/** Which characters an embedded font maps, read straight from its character map with
        FreeType (the framework's typeface answers with its fallback font for a missing glyph,
        so it cannot tell). One per font, for the whole process. */
class GlyphCoverage
{
public:
    // Any failure here leaves the face null, and has() then answers false for every character.
    explicit GlyphCoverage (const char* resourceName)
    {
        int size = 0;
        const void* data = assets::findResource (resourceName, size);
        if (data == nullptr || FT_Init_FreeType (&library) != 0)
            return;
        // FreeType does not copy the font data, so the resource must stay in memory as long as the
        // face.
        if (FT_New_Memory_Face (library, (const FT_Byte*) data, (FT_Long) size, 0, &face) != 0)
            face = nullptr;
    }

    ~GlyphCoverage()
    {
        // The face goes first, because closing the library also discards the faces that belong to
        // it.
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    bool has (juce::juce_wchar c)
    {
        if (face == nullptr)
            return false;
        // Guards the cache and the face alike, since one FreeType face must not be used by several
        // threads at once.
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = known.find (c);
        if (found != known.end())
            return found->second;
        // Index 0 is the font's missing-glyph entry, so it means that the character is not mapped.
        // Absent characters are cached as well.
        const bool present = FT_Get_Char_Index (face, (FT_ULong) c) != 0;
        known.emplace (c, present);
        return present;
    }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::mutex lock;
    std::unordered_map<juce::juce_wchar, bool> known;
};

GlyphCoverage& playCoverage()
{
    // Built at the first call, once, even if several threads arrive together.
    static GlyphCoverage coverage (CustomLookAndFeel::playResourceName);
    return coverage;
}

GlyphCoverage& japaneseCoverage()
{
    static GlyphCoverage coverage (CustomLookAndFeel::japaneseResourceName);
    return coverage;
}

juce::Font fontOf (const juce::Typeface::Ptr& face, float height) { return makeFont (face, height); }

// Which face a character goes to: 0 Play (or the default font), 1 the Japanese face.
int faceFor (juce::juce_wchar c, const TextFaces& faces)
{
    // With either face missing there is no choice to make, and all text stays in one run.
    if (faces.play == nullptr || faces.japanese == nullptr)
        return 0;
    // A space needs no lookup. A character that neither face has also ends up with face 0.
    if (c == ' ' || playHasGlyph (c))
        return 0;
    return japaneseHasGlyph (c) ? 1 : 0;
}
} // namespace

TextFaces TextFaces::of (const juce::Component& component)
{
    if (auto* laf = dynamic_cast<const CustomLookAndFeel*> (&component.getLookAndFeel()))
        return { laf->playTypeface, laf->japaneseTypeface };
    return {};
}

TextFaces TextFaces::shared()
{
    return { assets::sharedTypeface (CustomLookAndFeel::playResourceName),
             assets::sharedTypeface (CustomLookAndFeel::japaneseResourceName) };
}

bool playHasGlyph (juce::juce_wchar c) { return playCoverage().has (c); }
bool japaneseHasGlyph (juce::juce_wchar c) { return japaneseCoverage().has (c); }

juce::Array<TextRun> splitTextRuns (const juce::String& text, float height, const TextFaces& faces)
{
    // A font's height in the framework is its ascent plus descent, which for the Japanese face
    // is a larger share of the em than for Play: give its runs the height that makes both
    // faces the same point size, so the glyphs match and share one baseline.
    float japaneseHeight = height;
    // With factors of 0.8 and 0.64, for example, a height of 16 becomes 20, and both come to 12.8
    // points. The test above also keeps the division away from zero.
    if (faces.play != nullptr && faces.japanese != nullptr && faces.japanese->getHeightToPointsFactor() > 0.0f)
        japaneseHeight = height * faces.play->getHeightToPointsFactor() / faces.japanese->getHeightToPointsFactor();

    juce::Array<TextRun> runs;
    juce::String current;
    int currentFace = -1;

    // Collects characters until the face changes: two Latin letters, two kanji and another letter
    // give three runs.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const int f = faceFor (c, faces);
        if (f != currentFace && current.isNotEmpty())
        {
            runs.add (
                { current, currentFace == 1 ? fontOf (faces.japanese, japaneseHeight) : fontOf (faces.play, height) });
            current.clear();
        }
        currentFace = f;
        current += juce::String::charToString (c);
    }

    if (current.isNotEmpty())
        runs.add (
            { current, currentFace == 1 ? fontOf (faces.japanese, japaneseHeight) : fontOf (faces.play, height) });
    return runs;
}

float mixedTextWidth (const juce::String& text, float height, const TextFaces& faces)
{
    float width = 0.0f;
    for (const auto& run : splitTextRuns (text, height, faces))
        width += run.font.getStringWidthFloat (run.text);
    return width;
}

void drawMixedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                    juce::Justification justification, float height, const TextFaces& faces,
                    float minimumHorizontalScale, TextOverflow overflow)
{
    if (text.isEmpty() || area.isEmpty())
        return;

    auto runs = splitTextRuns (text, height, faces);
    float width = 0.0f;
    for (const auto& run : runs)
        width += run.font.getStringWidthFloat (run.text);

    float squash = 1.0f;
    // With text 200 wide, an area of 150 and a minimum of 0.8, the result is 0.8 and the 160 left
    // over still need the ellipsis. With a minimum of 0.5 it is 0.75 and the text fits.
    if (overflow == TextOverflow::squashThenEllipsis && width > area.getWidth() && width > 0.0f)
        squash = juce::jmax (juce::jlimit (0.0f, 1.0f, minimumHorizontalScale), area.getWidth() / width);

    juce::GlyphArrangement glyphs;
    float x = 0.0f;
    for (auto& run : runs)
    {
        const auto font = run.font.withHorizontalScale (squash);
        // All runs share the baseline y = 0 and follow each other from x = 0; justifyGlyphs moves
        // the whole line into place at the end.
        glyphs.addLineOfText (font, run.text, x, 0.0f);
        // Ends as the full width after squashing. Text squashed to fit exactly can miss by a
        // rounding error, which the 0.01 below allows for.
        x += font.getStringWidthFloat (run.text);
    }

    // Still too wide at the smallest squash: cut glyphs from the end and close with an ellipsis.
    if (x > area.getWidth() + 0.01f && overflow != TextOverflow::whole)
    {
        const auto lastFont = runs.getLast().font.withHorizontalScale (squash);
        const float dotsWidth = lastFont.getStringWidthFloat ("...");
        int keep = glyphs.getNumGlyphs();
        // Leaves room for the dots: in an area of 100 with dots 12 wide, glyphs ending past 88 go.
        // If none remains, the dots stand alone at the start.
        while (keep > 0 && glyphs.getGlyph (keep - 1).getRight() > area.getWidth() - dotsWidth)
            --keep;
        const float end = keep > 0 ? glyphs.getGlyph (keep - 1).getRight() : 0.0f;
        // -1 removes everything from there to the end, so this has to come before the dots are
        // added.
        glyphs.removeRangeOfGlyphs (keep, -1);
        glyphs.addLineOfText (lastFont, "...", end, 0.0f);
    }

    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          justification);
    glyphs.draw (g);
}

namespace
{
bool isCjk (juce::juce_wchar c)
{
    // Characters above 0xffff lie outside these ranges, so by themselves they give a break only at
    // spaces.
    return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef);
}

bool noBreakBefore (juce::juce_wchar c)
{
    // These may not start a line. breakPieces leaves them with the character before, unless a
    // space stands between.
    return juce::String (juce::CharPointer_UTF8 ("\xe3\x80\x81\xe3\x80\x82\xef\xbc\x8c\xef\xbc\x8e\xef\xbc\x89\xe3\x80"
                                                 "\x8d\xe3\x80\x8f\xe3\x80\x91\xe3\x83\xbc"))
               .containsChar (c)
        || c == ')' || c == ',' || c == '.' || c == ':' || c == ';' || c == '!' || c == '?';
}

bool noBreakAfter (juce::juce_wchar c)
{
    return juce::String (juce::CharPointer_UTF8 ("\xef\xbc\x88\xe3\x80\x8c\xe3\x80\x8e\xe3\x80\x90")).containsChar (c)
        || c == '(';
}

// Pieces of a paragraph between break opportunities; spaces stay at the end of a piece.
juce::StringArray breakPieces (const juce::String& paragraph)
{
    juce::StringArray pieces;
    juce::String current;
    juce::juce_wchar previous = 0;
    for (auto p = paragraph.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Text breaks after a run of spaces, or on either side of a CJK character unless the two
        // lists forbid it. "ab cd" gives "ab " and "cd"; two kanji and a full stop give the first
        // kanji, then the second with the stop.
        const bool breakHere = current.isNotEmpty()
            && ((previous == ' ' && c != ' ')
                || ((isCjk (c) || isCjk (previous)) && c != ' ' && ! noBreakBefore (c) && ! noBreakAfter (previous)));
        if (breakHere)
        {
            pieces.add (current);
            current.clear();
        }
        current += juce::String::charToString (c);
        previous = c;
    }
    if (current.isNotEmpty())
        pieces.add (current);
    return pieces;
}
} // namespace

juce::StringArray wrapMixedText (const juce::String& text, float width, float height, const TextFaces& faces)
{
    juce::StringArray lines;
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        juce::String line;
        for (const auto& piece : breakPieces (paragraph))
        {
            const auto candidate = line + piece;
            // Trailing spaces do not count towards the width. The first piece is taken even if too
            // wide, so an unbreakable piece gets a line of its own.
            if (line.isEmpty() || mixedTextWidth (candidate.trimEnd(), height, faces) <= width)
                line = candidate;
            else
            {
                lines.add (line.trimEnd());
                line = piece;
            }
        }
        // Also runs for an empty paragraph, which keeps blank lines in the block.
        lines.add (line.trimEnd());
    }
    return lines;
}

void drawMixedTextBlock (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, float height, const TextFaces& faces, float lineHeight)
{
    // Zero or less selects the default spacing: a height of 10 gives lines of 13.
    if (lineHeight <= 0.0f)
        lineHeight = 1.3f * height;
    const auto lines = wrapMixedText (text, area.getWidth(), height, faces);
    const float total = lineHeight * (float) lines.size();
    float y = area.getY();
    if (justification.testFlags (juce::Justification::bottom))
        y = area.getBottom() - total;
    else if (justification.testFlags (juce::Justification::verticallyCentred))
        y = area.getCentreY() - total / 2.0f;

    // The block's vertical place is settled in y, so each line is only centred within its own
    // strip.
    const auto horizontal =
        juce::Justification (justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
    for (const auto& line : lines)
    {
        drawMixedText (g, line, { area.getX(), y, area.getWidth(), lineHeight }, horizontal, height, faces, 1.0f);
        y += lineHeight;
    }
}
} // namespace rindle
