// The safe reader for host states and preset files: UTF-8 check, a strict XML shape check
// before the framework's parser sees anything, locale-independent numbers, and the cleaning of
// a "Parameters" tree against the live parameter layout.
#include "state/StateXml.h"

#include <cmath>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace rindle
{

// Built on the first call and shared from then on. C++ makes the initialisation of a
// function-local static thread-safe, so calls from different threads need no lock.
const juce::Identifier& parameterTreeType()
{
    static const juce::Identifier type ("Parameters");
    return type;
}

// Checks the whole buffer before converting it, and clears the output first, so a refusal leaves
// the text empty. Zero bytes count as valid empty text even with a null pointer; a null pointer
// with a non-zero count is refused.
bool utf8ToText (const void* data, size_t numBytes, juce::String& text)
{
    text = {};
    if (data == nullptr || numBytes == 0)
        return numBytes == 0;

    auto* bytes = static_cast<const uint8_t*> (data);
    size_t start = 0;
    if (numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        start = 3;

    // There is no increment in the loop header: each pass steps over one whole character, one to
    // four bytes long.
    for (size_t i = start; i < numBytes;)
    {
        const uint8_t b = bytes[i];

        // The shape check scans zero-terminated text, so an embedded zero would hide everything
        // behind it from that check.
        if (b == 0)
            return false;

        if (b < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        // The smallest code point that needs this sequence length; anything below it is an
        // overlong form.
        uint32_t cp = 0, minimum = 0;

        if ((b & 0xe0) == 0xc0)
        {
            extra = 1;
            cp = b & 0x1fu;
            minimum = 0x80;
        }
        else if ((b & 0xf0) == 0xe0)
        {
            extra = 2;
            cp = b & 0x0fu;
            minimum = 0x800;
        }
        else if ((b & 0xf8) == 0xf0)
        {
            extra = 3;
            cp = b & 0x07u;
            minimum = 0x10000;
        }
        else
            return false;

        // The bytes left include the lead byte, so a complete sequence needs at least extra + 1 of
        // them. This also keeps the loop below inside the buffer.
        if (numBytes - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const uint8_t c = bytes[i + (size_t) k];
            if ((c & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and becomes (3 << 6)
            // | 0x29 = 0xE9.
            cp = (cp << 6) | (c & 0x3fu);
        }

        // C0 AF decodes to 0x2F, which is below the two-byte minimum of 0x80 and so is refused
        // here.
        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    // The length is passed as an int, so numBytes must stay within int range; unwrapStateXml
    // ensures that with kMaxStateBytes.
    text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + start), (int) (numBytes - start));
    return true;
}

namespace
{
// A strict scanner for the subset of XML our writer produces. It accepts a document only when
// its element structure is unambiguous, so the framework's parser, which follows the same
// structure, stays inside the limits checked here. Anything unusual is simply refused.
class XmlShapeCheck
{
public:
    // Keeps the pointer without copying, so the zero-terminated text must outlive the check.
    explicit XmlShapeCheck (const char* text) : p (text) {}

    // Reads the root tag, then further tags until the depth is back at zero. A self-closing root
    // leaves the depth at zero and skips the loop. A DOCTYPE or CDATA section fails in openTag,
    // because '!' cannot start a name.
    bool run()
    {
        skipMisc();

        if (*p != '<' || ! openTag())
            return false;

        while (depth > 0)
        {
            skipMisc();

            if (*p != '<')
                return false; // text content (or the end of the input) inside an element

            if (p[1] == '/')
            {
                if (! closeTag())
                    return false;
            }
            else if (! openTag())
            {
                return false;
            }
        }

        return true; // whatever follows the root element is never parsed
    }

private:
    // Moves forward only and stops at the terminating zero at the latest. Looking at p[1] is
    // allowed wherever p[0] is known not to be that zero.
    const char* p;
    int depth = 0;

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c) noexcept
    {
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted one by one.
        // The unsigned copy matters because plain char may be signed, which would make them
        // negative.
        const auto u = (unsigned char) c;
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == ':' || c == '.';
    }

    void skipSpace() noexcept
    {
        while (isSpace (*p))
            ++p;
    }

    // Without a terminator the scan jumps to the end of the text, where the caller's test for '<'
    // then fails and the document is refused.
    bool skipPast (const char* terminator) noexcept
    {
        if (const char* found = std::strstr (p, terminator))
        {
            p = found + std::strlen (terminator);
            return true;
        }
        p += std::strlen (p);
        return false;
    }

    // Whitespace, comments and processing instructions (the XML declaration among them).
    void skipMisc()
    {
        for (;;)
        {
            skipSpace();

            if (p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-')
            {
                // All four characters are consumed before the search, so the dashes of "<!-->"
                // cannot serve as part of the closing "-->" as well.
                p += 4;
                if (! skipPast ("-->"))
                    return;
            }
            else if (p[0] == '<' && p[1] == '?')
            {
                p += 2;
                if (! skipPast ("?>"))
                    return;
            }
            else
            {
                return;
            }
        }
    }

    bool name() noexcept
    {
        const char* start = p;
        while (isNameChar (*p))
            ++p;
        return p != start;
    }

    static bool isHex (char c) noexcept
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // Expects p on the '&' and leaves it behind the ';'. Named references are tried first, then
    // decimal and hexadecimal character references.
    bool entity() noexcept
    {
        ++p; // '&'

        // The framework compares the five predefined names without regard to case.
        for (const char* predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            size_t n = 0;
            // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "AMP;"
            // matches "amp;". The letter test is needed because the same bit would turn the
            // control byte 0x1B into ';'.
            while (predefined[n] != 0 && p[n] != 0
                   && (p[n] == predefined[n] || (p[n] >= 'A' && p[n] <= 'Z' && (char) (p[n] | 0x20) == predefined[n])))
                ++n;

            if (predefined[n] == 0)
            {
                p += n;
                return true;
            }
        }

        if (*p != '#')
            return false;
        ++p;

        const bool hex = (*p == 'x' || *p == 'X');
        if (hex)
            ++p;

        uint32_t value = 0;
        int digits = 0;

        while (hex ? isHex (*p) : (*p >= '0' && *p <= '9'))
        {
            // The digit limit keeps the value far from overflow: at most 0xFFFFFF or 9999999.
            // Leading zeros count too, so "&#00000065;" with its eight digits is refused.
            if (++digits > (hex ? 6 : 7))
                return false;
            const char c = *p++;
            const uint32_t d = (c >= '0' && c <= '9') ? (uint32_t) (c - '0') : (uint32_t) ((c | 0x20) - 'a' + 10);
            // For "&#x41;" this gives 4, then 4 * 16 + 1 = 65.
            value = value * (hex ? 16u : 10u) + d;
        }

        if (digits == 0 || *p != ';')
            return false;
        ++p;

        return value != 0 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
    }

    // The value ends at the same kind of quote that opened it; the other kind may appear inside.
    bool attributeValue()
    {
        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        ++p;

        for (;;)
        {
            const char c = *p;

            if (c == quote)
            {
                ++p;
                return true;
            }

            if (c == 0 || c == '<')
                return false;

            if (c == '&')
            {
                if (! entity())
                    return false;
                continue;
            }

            ++p;
        }
    }

    // Leaves p behind the tag. Only a tag ending in '>' raises the depth, since "/>" closes its
    // element at once. With eight elements open, another '>' tag is refused.
    bool openTag()
    {
        ++p; // '<'
        if (! name())
            return false;

        for (;;)
        {
            // Remembered before the blanks are skipped, because an attribute must be separated
            // from what precedes it: a="1"b="2" is refused, while '>' and "/>" need no space.
            const bool spaced = isSpace (*p);
            skipSpace();

            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                return ++depth <= kMaxXmlDepth;
            }

            if (! spaced || ! name())
                return false;

            skipSpace();
            if (*p != '=')
                return false;
            ++p;
            skipSpace();

            if (! attributeValue())
                return false;
        }
    }

    // Works on the level alone: a name must directly follow "</", but it is not compared with the
    // opening tag.
    bool closeTag()
    {
        p += 2; // "</"
        if (! name())
            return false;
        skipSpace();
        if (*p != '>')
            return false;
        ++p;
        --depth;
        return true;
    }
};

bool isParameterTreeType (const juce::ValueTree& t) { return t.isValid() && t.getType() == parameterTreeType(); }
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    if (text.isEmpty())
        return {};

    // The check reads the string's own buffer, which stays valid because the caller's string
    // outlives this function.
    XmlShapeCheck check (text.toRawUTF8());
    if (! check.run())
        return {};

    // Parsed from the string alone: a document parsed this way has no input source, so even
    // the framework's external-entity lookup could not open a file.
    juce::XmlDocument doc (text);
    return doc.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> unwrapStateXml (const void* data, int sizeInBytes)
{
    constexpr uint32_t magicXmlNumber = 0x21324356;

    // Eight bytes are just the header, so there must be more. A negative size is also caught here,
    // before the cast to an unsigned type could turn it into a huge one.
    if (data == nullptr || sizeInBytes <= 8 || (size_t) sizeInBytes > kMaxStateBytes)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return {};

    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto available = (size_t) sizeInBytes - 8;
    // The declared length is not relied on beyond the real data: a 108-byte blob that declares 500
    // yields 100 bytes. A shorter declaration wins, which leaves out the closing zero byte that
    // JUCE's writer appends without counting it.
    const auto length = juce::jmin (declared, available);

    if (length == 0)
        return {};

    juce::String text;
    if (! utf8ToText (bytes + 8, length, text))
        return {};

    return parseXmlSafely (text);
}

//==================================================================================================
// Numbers and switches from text. The framework's own text-to-number conversions overflow a
// signed integer on long digit runs (undefined behaviour), so attribute text from a file is read
// here: locale-independent, saturating, "nan" and "inf" recognised so they can be dropped.
namespace
{
bool isAsciiSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The word must be given in lower case. Only the start has to match, so "Infinity" counts as
// "inf".
bool startsWithIgnoreCase (const char* t, const char* word) noexcept
{
    for (; *word != 0; ++t, ++word)
        if (*t == 0 || (char) (*t | 0x20) != *word)
            return false;
    return true;
}
} // namespace

// Copies the digits into a clean mantissa, reads the exponent separately with a limit, and lets
// std::from_chars, which ignores the locale, do the conversion. The sign is kept apart and applied
// at the end.
double parseNumberText (const juce::String& text)
{
    const char* t = text.toRawUTF8();
    while (isAsciiSpace (*t))
        ++t;

    bool negative = false;
    if (*t == '+' || *t == '-')
        negative = (*t++ == '-');

    if (startsWithIgnoreCase (t, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithIgnoreCase (t, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    std::string mantissa;
    // Both counts serve the out-of-range case further down: integer digits from the first non-zero
    // one on, and zeros between the point and the first non-zero digit.
    int intDigits = 0, leadingFractionZeros = 0;
    bool seenNonZero = false, anyDigit = false;

    for (; *t >= '0' && *t <= '9'; ++t)
    {
        anyDigit = true;
        if (*t != '0' || seenNonZero)
        {
            seenNonZero = true;
            mantissa += *t;
            ++intDigits;
        }
    }

    if (*t == '.')
    {
        // Leading zeros were dropped above, so the mantissa may still be empty: ".5" and "0.5"
        // both become "0.5".
        mantissa += mantissa.empty() ? "0." : ".";
        for (++t; *t >= '0' && *t <= '9'; ++t)
        {
            anyDigit = true;
            if (*t == '0' && ! seenNonZero)
                ++leadingFractionZeros;
            else
                seenNonZero = true;
            mantissa += *t;
        }
    }

    if (! anyDigit)
        return 0.0;
    // Returning here keeps the sign of "-0" and settles zero before any exponent is looked at.
    if (! seenNonZero)
        return negative ? -0.0 : 0.0;

    long exponent = 0;
    if (*t == 'e' || *t == 'E')
    {
        const char* e = t + 1;
        bool expNegative = false;
        if (*e == '+' || *e == '-')
            expNegative = (*e++ == '-');

        // The 'e' counts only when a digit follows, so "3em" is read as 3.
        if (*e >= '0' && *e <= '9')
        {
            // Saturates at 100000, so the next step reaches at most 1000009 and fits even a 32-bit
            // long.
            for (; *e >= '0' && *e <= '9'; ++e)
                exponent = juce::jmin (100000L, exponent * 10 + (*e - '0'));
            if (expNegative)
                exponent = -exponent;
        }
    }

    const auto normalised = mantissa + "e" + std::to_string (exponent);
    double value = 0.0;
    const auto result = std::from_chars (normalised.data(), normalised.data() + normalised.size(), value);

    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: which one follows from the decimal magnitude.
        const long magnitude = (intDigits > 0 ? (long) intDigits - 1 : -(long) leadingFractionZeros - 1) + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (result.ec != std::errc())
    {
        value = 0.0;
    }

    return negative ? -value : value;
}

double varToDouble (const juce::var& v) { return v.isString() ? parseNumberText (v.toString()) : (double) v; }

bool varToBool (const juce::var& v)
{
    if (! v.isString())
        return (bool) v;

    // As the framework reads it: a leading integer that is not zero, or "true" / "yes".
    const auto text = v.toString().trim();
    const char* t = text.toRawUTF8();
    if (*t == '+' || *t == '-')
        ++t;
    // Looks for a non-zero digit instead of building a number, so a long digit run cannot
    // overflow: "007" is true, while "0.5" stops at the point and is false.
    for (; *t >= '0' && *t <= '9'; ++t)
        if (*t != '0')
            return true;

    return text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

// Builds a new tree instead of editing the source, so nothing is carried over unless it is copied
// here. A source of another type yields a valid but empty tree.
juce::ValueTree sanitisedParameterTree (const juce::AudioProcessorValueTreeState& apvts, const juce::ValueTree& source)
{
    static const juce::Identifier paramType ("PARAM"), idKey ("id"), valueKey ("value");

    juce::ValueTree clean (parameterTreeType());
    if (! isParameterTreeType (source))
        return clean;

    std::set<juce::String> seen;

    for (const auto& child : source)
    {
        if (child.getType() != paramType || ! child.hasProperty (idKey))
            continue;

        const auto id = child[idKey].toString();
        auto* param = apvts.getParameter (id);
        // The insert fails for an id already taken, which lets the first entry win. Unknown ids
        // are skipped before they are recorded.
        if (param == nullptr || ! seen.insert (id).second)
            continue;

        juce::ValueTree entry (paramType);
        entry.setProperty (idKey, id, nullptr);

        if (child.hasProperty (valueKey))
        {
            const double v = varToDouble (child[valueKey]);

            // Infinity is dropped as well, not clamped to the end of the range.
            if (std::isfinite (v))
            {
                const auto& range = param->getNormalisableRange();
                double clamped = juce::jlimit ((double) range.start, (double) range.end, v);

                // For a choice ranging from 0 to 2, 1.6 becomes 2 and 7 is clamped to 2. The
                // second clamp stops the rounding from leaving the range.
                if (param->isDiscrete() || param->isBoolean())
                    clamped = juce::jlimit ((double) range.start, (double) range.end, std::round (clamped));

                // Passing through float stores the value at the precision of the parameter's own
                // range.
                entry.setProperty (valueKey, (double) (float) clamped, nullptr);
            }
        }

        clean.appendChild (entry, nullptr);
    }

    return clean;
}

} // namespace rindle
