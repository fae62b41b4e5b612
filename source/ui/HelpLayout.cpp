/*
 * Turns a help text in two languages, with marked warnings, into lines that fit a given width. One
 * language's paragraph is picked first, then cut into plain and warning pieces, and these pieces
 * are what the line breaker takes. The breaker flattens them into single characters, each with its
 * warning flag, so a line may end inside a piece and a piece may end inside a line. Widths come
 * from the caller's measure function, so no font is named here. Nothing is kept between calls
 * except the constant punctuation sets.
 */
#include "ui/HelpLayout.h"

namespace rindle
{

juce::String helpTextForLanguage (const juce::String& fullText, bool japanese)
{
    // Only the first blank line divides the languages; later ones stay in the second part. In
    // "Gain\n\nX" the split is at 4, so the first part is characters 0 to 3 and the second starts
    // at 6.
    const int split = fullText.indexOf ("\n\n");
    if (split < 0)
        return fullText;
    return japanese ? fullText.substring (split + 2) : fullText.substring (0, split);
}

std::vector<HelpPiece> splitHelpSegments (const juce::String& text)
{
    static const juce::String open ("{warn}"), close ("{/warn}");
    std::vector<HelpPiece> pieces;
    juce::String rest = text;
    // Each turn cuts one marked span off the front. For "a{warn}b{/warn}c", i is 1 and j is 8: "a"
    // goes out plain, "b" as a warning, and "c" is left for the next turn.
    while (rest.isNotEmpty())
    {
        const int i = rest.indexOf (open);
        if (i < 0)
        {
            pieces.push_back ({ rest, false });
            break;
        }
        if (i > 0)
            pieces.push_back ({ rest.substring (0, i), false });

        const int j = rest.indexOf (close);
        if (j < 0 || j < i)
        {
            // No closing mark after the opening one: the rest is a warning.
            const int after = j < 0 ? -1 : rest.indexOf (i + open.length(), close);
            // The first closing mark may stand before the opening one, so the search is repeated
            // from behind the opening mark.
            if (after < 0)
            {
                const auto tail = rest.substring (i + open.length());
                if (tail.isNotEmpty())
                    pieces.push_back ({ tail, true });
                break;
            }
            pieces.push_back ({ rest.substring (i + open.length(), after), true });
            rest = rest.substring (after + close.length());
            continue;
        }
        const auto marked = rest.substring (i + open.length(), j);
        if (marked.isNotEmpty())
            pieces.push_back ({ marked, true });
        rest = rest.substring (j + close.length());
    }
    return pieces;
}

// Asked about the character after a possible break. It outranks a space before it: in "50 %" no
// line ends before the "%".
bool helpLineMayNotStartWith (juce::juce_wchar c)
{
    static const juce::String closing (
        juce::CharPointer_UTF8 ("\xe3\x80\x82\xe3\x80\x81\xef\xbc\x89\xe3\x80\x8d\xe3\x80\x8f\xef\xbc\x81\xef\xbc\x9f"
                                "\xe3\x83\xbc" // 。、）」』！？ー
                                "\xef\xbc\x8c\xef\xbc\x8e\xe3\x80\x91\xe3\x80\x95\xe3\x80\x89\xe3\x80\x8b\xe3\x83\xbb"
                                "\xef\xbc\x9a\xef\xbc\x9b"                         // ，．】〕〉》・：；
                                "\xe3\x80\x9f\xe2\x80\x99\xe2\x80\x9d\xef\xbc\x85" // 〟’”％
                                ")]},.!?:;%"));
    return closing.containsChar (c);
}

// Asked about the character before a possible break, so an opening bracket moves to the next line
// with what it encloses.
bool helpLineMayNotEndWith (juce::juce_wchar c)
{
    static const juce::String opening (
        juce::CharPointer_UTF8 ("\xef\xbc\x88\xe3\x80\x8c\xe3\x80\x8e\xe3\x80\x90\xe3\x80\x94\xe3\x80\x88\xe3\x80\x8a"
                                "\xe3\x80\x9d\xe2\x80\x98\xe2\x80\x9c" // （「『【〔〈《〝‘“
                                "([{"));
    return opening.containsChar (c);
}

namespace
{
bool isSpace (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == 0x3000; }

/** Letters and digits of the Latin, Greek and Cyrillic scripts and the marks that belong
        inside a number or a word: a run of them is never broken between characters. */
bool isWordCharacter (juce::juce_wchar c)
{
    // The added marks keep values such as "-12.5" or "1/4" in one piece.
    if (c < 0x80)
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '.' || c == ',' || c == '-' || c == '+' || c == '/'
            || c == '\'' || c == '%';
    return c < 0x0530;
}
} // namespace

std::vector<HelpPiece> breakHelpLines (const std::vector<HelpPiece>& pieces, float width, bool breakBetweenCharacters,
                                       const HelpMeasure& measure)
{
    // Two parallel arrays with one entry per character; everything below works on indices into
    // both.
    std::vector<juce::juce_wchar> chars;
    std::vector<bool> warn;
    for (const auto& p : pieces)
        for (auto cp = p.text.getCharPointer(); ! cp.isEmpty();)
        {
            chars.push_back (cp.getAndAdvance());
            warn.push_back (p.warning);
        }

    const int n = (int) chars.size();
    auto textOf = [&] (int a, int b)
    {
        juce::String s;
        s.preallocateBytes ((size_t) (b - a) * 3);
        for (int i = a; i < b; ++i)
            s += juce::String::charToString (chars[(size_t) i]);
        return s;
    };
    // Exact width of [a, b): each stretch of one font measured whole.
    auto widthOf = [&] (int a, int b)
    {
        float w = 0.0f;
        for (int i = a; i < b;)
        {
            int j = i;
            while (j < b && warn[(size_t) j] == warn[(size_t) i])
                ++j;
            w += measure (textOf (i, j), warn[(size_t) i]);
            i = j;
        }
        return w;
    };
    // Each character is measured once, so the search for the overflow only adds numbers. The sum
    // is an estimate; widthOf has the last word.
    std::vector<float> advance ((size_t) n);
    for (int i = 0; i < n; ++i)
        advance[(size_t) i] = measure (juce::String::charToString (chars[(size_t) i]), warn[(size_t) i]);

    // May a line end before character i (0 < i < n)?
    auto mayBreakBefore = [&] (int i)
    {
        // Needs i of at least 1, since it reads the character before. The order of the tests
        // matters: the punctuation rules come before the one that allows a break after a space.
        const auto prev = chars[(size_t) i - 1], next = chars[(size_t) i];
        if (isSpace (next))
            return false; // break after the spaces, never between them and their word
        if (helpLineMayNotStartWith (next) || helpLineMayNotEndWith (prev))
            return false;
        if (isSpace (prev))
            return true;
        return breakBetweenCharacters && ! (isWordCharacter (prev) && isWordCharacter (next));
    };
    auto trimEnd = [&] (int a, int b)
    {
        while (b > a && isSpace (chars[(size_t) b - 1]))
            --b;
        return b;
    };

    std::vector<HelpPiece> out;
    auto emit = [&] (int a, int b, bool last)
    {
        for (int i = a; i < b;)
        {
            int j = i;
            while (j < b && warn[(size_t) j] == warn[(size_t) i])
                ++j;
            const bool w = warn[(size_t) i];
            // Text joins the previous piece only if the font is the same and that piece has not
            // ended its line. A "\n" therefore stands last in its piece: two plain lines become
            // "ab\n" and "cd".
            if (! out.empty() && out.back().warning == w && ! out.back().text.endsWithChar ('\n'))
                out.back().text += textOf (i, j);
            else
                out.push_back ({ textOf (i, j), w });
            i = j;
        }
        if (! last && ! out.empty())
            out.back().text += "\n";
    };

    int start = 0;
    while (start < n)
    {
        while (start < n && isSpace (chars[(size_t) start]))
            ++start;
        if (start >= n)
            break;

        float w = 0.0f;
        int lastBreak = -1, i = start;
        for (; i < n; ++i)
        {
            // Noted before the character's width is added, so a break right in front of the
            // overflowing character still counts. With advances of 10 and a width of 50, "aaa bbb"
            // overflows at index 5 and breaks at 4.
            if (i > start && mayBreakBefore (i))
                lastBreak = i;
            w += advance[(size_t) i];
            if (w > width && i > start)
                break;
        }
        if (i >= n && widthOf (start, trimEnd (start, n)) <= width)
        {
            emit (start, trimEnd (start, n), true);
            break;
        }

        // Without a permitted break the line is cut before the character that overflowed, but it
        // takes at least one character, so the outer loop always moves on.
        int end = lastBreak > start ? lastBreak : juce::jmax (start + 1, juce::jmin (i, n));
        // Per-character advances ignore kerning: check the line whole and step back if needed.
        while (widthOf (start, trimEnd (start, end)) > width)
        {
            int earlier = -1;
            for (int k = end - 1; k > start; --k)
                if (mayBreakBefore (k))
                {
                    earlier = k;
                    break;
                }
            if (earlier < 0)
            {
                // Stops at a single character even if that is still too wide; otherwise the line
                // could become empty.
                if (end - 1 > start)
                    --end; // one overlong word: cut it character by character
                else
                    break;
            }
            else
                end = earlier;
        }
        int next = end;
        while (next < n && isSpace (chars[(size_t) next]))
            ++next;
        // If only spaces followed the break, next has reached n and this line gets no "\n".
        emit (start, trimEnd (start, end), next >= n);
        start = next;
    }
    return out;
}

} // namespace rindle
