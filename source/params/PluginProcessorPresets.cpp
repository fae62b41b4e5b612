/*
 * Saves and restores the plug-in's state, preset files and the two A/B slots. Incoming bytes pass
 * a UTF-8 check, a strict XML shape scan and the framework's parser, then sanitisedParameterTree
 * rebuilds a tree of known parameters with bounded values, and only such a tree replaces the live
 * one. Whole-state changes run under stateLock, raise stateGeneration before touching parameters
 * and set switchPending at the end. abLock guards the slot trees and names and is taken inside
 * stateLock where both are held. Files are written through a temporary file, and the last part
 * shares editor settings between instances.
 */
#include "params/StateXml.h"
#include "params/SessionUi.h"
#include "processor/PluginProcessor.h"


#include <cmath>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace rindle
{

// The type of the live tree and the slot trees, and the root tag required of every state and
// preset. Changing the text would make data saved under the old one be refused.
const juce::Identifier& parameterTreeType()
{
    static const juce::Identifier type ("Parameters");
    return type;
}

// Accepts only well-formed UTF-8 without zero bytes and drops a leading byte order mark. Zero
// bytes of input succeed with empty text, null with a size fails, and on any failure the text is
// left empty.
bool utf8ToText (const void* data, size_t numBytes, juce::String& text)
{
    text = {};
    if (data == nullptr || numBytes == 0)
        return numBytes == 0;

    auto* bytes = static_cast<const uint8_t*> (data);
    size_t start = 0;
    if (numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        start = 3;

    for (size_t i = start; i < numBytes;)
    {
        const uint8_t b = bytes[i];

        // The XML scanner walks the text as a C string, so a zero byte would hide everything
        // behind it.
        if (b == 0)
            return false;

        if (b < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the number of continuation bytes, the first bits of the code point
        // and the smallest value that needs this length. E3 83 97 starts with 3, then takes in 03
        // and 17 (hex) to reach U+30D7.
        int extra = 0;
        uint32_t cp = 0, minimum = 0;

        if ((b & 0xe0) == 0xc0)      { extra = 1; cp = b & 0x1fu; minimum = 0x80; }
        else if ((b & 0xf0) == 0xe0) { extra = 2; cp = b & 0x0fu; minimum = 0x800; }
        else if ((b & 0xf8) == 0xf0) { extra = 3; cp = b & 0x07u; minimum = 0x10000; }
        else return false;

        // Compares the bytes left with the bytes needed, so the loop below cannot read past the
        // buffer when the last character is cut short.
        if (numBytes - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const uint8_t c = bytes[i + (size_t) k];
            if ((c & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3fu);
        }

        // Refuses longer encodings than needed, values above the Unicode limit and surrogates. C0
        // 80, for instance, decodes to 0, which is below its minimum of 0x80.
        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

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
        // Keeps a pointer into the caller's zero-terminated text, which must outlive the check.
        explicit XmlShapeCheck (const char* text) : p (text) {}

        // Needs one root element and follows tags until every opened element is closed. A
        // self-closing root leaves the depth at 0, so the loop does not run and the document is
        // accepted.
        bool run()
        {
            skipMisc();

            if (*p != '<' || ! openTag())
                return false;

            while (depth > 0)
            {
                skipMisc();

                if (*p != '<')
                    return false;   // text content (or the end of the input) inside an element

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

            return true;   // whatever follows the root element is never parsed
        }

    private:
        // The read position. Lookahead goes one character at a time and stops at the first
        // mismatch, so it never moves beyond the terminating zero.
        const char* p;
        // The number of elements open at the read position; self-closing tags are not counted.
        int depth = 0;

        static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

        static bool isNameChar (char c) noexcept
        {
            // The cast matters where char is signed: bytes of non-ASCII characters would be
            // negative and fail the 0x80 test.
            const auto u = (unsigned char) c;
            return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '_' || c == '-' || c == ':' || c == '.';
        }

        void skipSpace() noexcept
        {
            while (isSpace (*p))
                ++p;
        }

        bool skipPast (const char* terminator) noexcept
        {
            if (const char* found = std::strstr (p, terminator))
            {
                p = found + std::strlen (terminator);
                return true;
            }
            // An unterminated comment or instruction moves the position to the end of the text,
            // where run finds no '<' and refuses the document.
            p += std::strlen (p);
            return false;
        }

        // Whitespace, comments and processing instructions (the XML declaration among them).
        void skipMisc()
        {
            for (;;)
            {
                skipSpace();

                // Only comments are skipped among the "<!" forms. A DOCTYPE or CDATA section stays
                // in place and is then refused by openTag, because '!' cannot start a name.
                if (p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-')
                {
                    // Steps over the whole opener first, so its own dashes cannot count as part of
                    // the terminator.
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

        // Entered at the '&' and leaves the position after the ';' on success. After a failure the
        // position no longer matters, since the whole document is refused.
        bool entity() noexcept
        {
            ++p;   // '&'

            // The framework compares the five predefined names without regard to case.
            for (const char* predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                // Counts matching characters, with capitals lowered one by one, so "&AMP;" passes
                // as "&amp;" does. Reaching the end of the predefined name, semicolon included, is
                // a match.
                size_t n = 0;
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
                // At most 6 hex or 7 decimal digits, leading zeros included. The largest results,
                // 0xffffff and 9999999, fit in 32 bits, so the sum cannot wrap before the range
                // test.
                if (++digits > (hex ? 6 : 7))
                    return false;
                const char c = *p++;
                const uint32_t d = (c >= '0' && c <= '9') ? (uint32_t) (c - '0')
                                 : (uint32_t) ((c | 0x20) - 'a' + 10);
                value = value * (hex ? 16u : 10u) + d;
            }

            if (digits == 0 || *p != ';')
                return false;
            ++p;

            // A reference may not produce a zero, a surrogate or a value beyond Unicode, the same
            // limits utf8ToText sets for raw bytes.
            return value != 0 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
        }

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

                // Ends the scan at an unterminated value, and refuses a raw '<', which must be
                // written as an entity inside a value.
                if (c == 0 || c == '<')
                    return false;

                if (c == '&')
                {
                    if (! entity())
                        return false;
                    // entity has already moved past the reference, so the step at the bottom of
                    // the loop must not run as well.
                    continue;
                }

                ++p;
            }
        }

        bool openTag()
        {
            ++p;   // '<'
            if (! name())
                return false;

            for (;;)
            {
                // Remembered before the blanks are skipped, because an attribute must be separated
                // from what precedes it: a="1"b="2" is refused.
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
                    // The element is counted first and then compared, so the tag that goes one
                    // level beyond kMaxXmlDepth is the one that fails. Documents with deeper
                    // nesting never reach the parser.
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

        // Called by run only while an element is open, so the depth cannot fall below 0.
        bool closeTag()
        {
            p += 2;   // "</"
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

    bool isParameterTreeType (const juce::ValueTree& t)
    {
        return t.isValid() && t.getType() == parameterTreeType();
    }
} // namespace

// Returns null for empty text, for a document the shape scan refuses and for one the parser itself
// rejects. The scan must come first, as the parser is to see only documents within its limits.
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    if (text.isEmpty())
        return {};

    XmlShapeCheck check (text.toRawUTF8());
    if (! check.run())
        return {};

    // Parsed from the string alone: a document parsed this way has no input source, so even
    // the framework's external-entity lookup could not open a file.
    juce::XmlDocument doc (text);
    return doc.getDocumentElement();
}

// Unpacks the block copyXmlToBinary makes: a 4-byte marker, a 4-byte length, both little-endian,
// then the text. Returns null whenever a part does not fit.
std::unique_ptr<juce::XmlElement> unwrapStateXml (const void* data, int sizeInBytes)
{
    constexpr uint32_t magicXmlNumber = 0x21324356;

    // The sign and the minimum are settled before the size is cast to unsigned or reduced by the 8
    // header bytes, so neither can wrap. At least one byte of text is required.
    if (data == nullptr || sizeInBytes <= 8 || (size_t) sizeInBytes > kMaxStateBytes)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return {};

    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto available = (size_t) sizeInBytes - 8;
    // The stored length is only a claim. If it says 500 and 100 bytes follow the header, 100 are
    // read; if it says less, the rest is ignored, which also leaves out the zero JUCE writes after
    // the text.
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

    // The word must be given in lower case, since only the text is lowered. This is a prefix test,
    // so "Infinity" matches "inf".
    bool startsWithIgnoreCase (const char* t, const char* word) noexcept
    {
        for (; *word != 0; ++t, ++word)
            if (*t == 0 || (char) (*t | 0x20) != *word)
                return false;
        return true;
    }
} // namespace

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
    // Both counts exist only to judge the size of a number that does not fit a double. Leading
    // integer zeros are dropped, so intDigits counts from the first significant digit.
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
        // A number that starts with the point, or has only zeros before it, gets a single 0 in
        // front: ".5" becomes "0.5".
        mantissa += mantissa.empty() ? "0." : ".";
        for (++t; *t >= '0' && *t <= '9'; ++t)
        {
            anyDigit = true;
            // Only zeros before the first significant digit count: 0.005 has two, 10.05 has none.
            if (*t == '0' && ! seenNonZero)
                ++leadingFractionZeros;
            else
                seenNonZero = true;
            mantissa += *t;
        }
    }

    // Text without any digit, the empty string included, reads as 0.
    if (! anyDigit)
        return 0.0;
    if (! seenNonZero)
        return negative ? -0.0 : 0.0;

    long exponent = 0;
    if (*t == 'e' || *t == 'E')
    {
        // A separate pointer looks ahead, and the exponent counts only if digits follow, so "5e"
        // or "5 em" still reads as 5.
        const char* e = t + 1;
        bool expNegative = false;
        if (*e == '+' || *e == '-')
            expNegative = (*e++ == '-');

        if (*e >= '0' && *e <= '9')
        {
            // Stops growing at 100000, far beyond any double, so an endless run of digits cannot
            // overflow the integer.
            for (; *e >= '0' && *e <= '9'; ++e)
                exponent = juce::jmin (100000L, exponent * 10 + (*e - '0'));
            if (expNegative)
                exponent = -exponent;
        }
    }

    const auto normalised = mantissa + "e" + std::to_string (exponent);
    double value = 0.0;
    const auto result = std::from_chars (normalised.data(), normalised.data() + normalised.size(), value);

    // from_chars reports overflow and underflow with the same error and leaves the value unset, so
    // the direction has to be worked out here.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: which one follows from the decimal magnitude.
        const long magnitude = (intDigits > 0 ? (long) intDigits - 1 : -(long) leadingFractionZeros - 1) + exponent;
        // "1e400" has one integer digit, so the magnitude is 0 + 400 and the result is infinity.
        // "0.001e-400" has two leading zeros, giving -3 - 400, and the result is 0.
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (result.ec != std::errc())
    {
        value = 0.0;
    }

    // The sign was taken off at the start and is put back here, so the infinities from the range
    // case get it too.
    return negative ? -value : value;
}

// Values read from XML arrive as strings and take the bounded parser; other types convert
// directly.
double varToDouble (const juce::var& v)
{
    return v.isString() ? parseNumberText (v.toString()) : (double) v;
}

bool varToBool (const juce::var& v)
{
    if (! v.isString())
        return (bool) v;

    // As the framework reads it: a leading integer that is not zero, or "true" / "yes".
    const auto text = v.toString().trim();
    const char* t = text.toRawUTF8();
    if (*t == '+' || *t == '-')
        ++t;
    // Looks for a non-zero digit in the leading integer without computing it, so length does not
    // matter. "007" is true, while "0.5" is false because the scan stops at the point.
    for (; *t >= '0' && *t <= '9'; ++t)
        if (*t != '0')
            return true;

    return text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

// Builds a new tree instead of repairing the given one: only PARAM children with a known ID are
// copied, and of those only the ID and a bounded value. A source of the wrong type gives an empty
// tree of the right type.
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
        // With duplicate IDs the first child wins, even if its value turns out to be unusable.
        if (param == nullptr || ! seen.insert (id).second)
            continue;

        juce::ValueTree entry (paramType);
        entry.setProperty (idKey, id, nullptr);

        if (child.hasProperty (valueKey))
        {
            const double v = varToDouble (child[valueKey]);

            // A value that is missing, NaN or infinite leaves an entry with its ID alone.
            if (std::isfinite (v))
            {
                const auto& range = param->getNormalisableRange();
                double clamped = juce::jlimit ((double) range.start, (double) range.end, v);

                // Switches and choices are held as whole numbers, so 1.6 becomes 2. The second
                // clamp covers a range whose ends are not whole, where rounding could step
                // outside.
                if (param->isDiscrete() || param->isBoolean())
                    clamped = juce::jlimit ((double) range.start, (double) range.end, std::round (clamped));

                // Passed through float so the tree stores exactly what a float parameter can hold.
                entry.setProperty (valueKey, (double) (float) clamped, nullptr);
            }
        }

        clean.appendChild (entry, nullptr);
    }

    return clean;
}


//==================================================================================================
} // namespace rindle

namespace qrui
{
SessionUiDefaults& sessionUi()
{
    // One record for the whole process, created on first use and shared by all plug-in instances
    // loaded in it.
    static SessionUiDefaults record;
    return record;
}
} // namespace qrui

namespace rindle
{

namespace
{
    namespace key
    {
// Makes one property key per editor setting, spelt exactly like the member. Renaming a setting in
// the list therefore renames its saved property, and older data no longer sets it.
#define RINDLE_UI_SETTING_KEY(type, name, def, lo, hi, read, shared) const juce::Identifier name (#name);
        RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_KEY)
#undef RINDLE_UI_SETTING_KEY
        const juce::Identifier refCalInDb ("refCalInDb"), muteFlags ("muteFlags"), abPresetNameA ("abPresetNameA"),
            abPresetNameB ("abPresetNameB"), abSlotA ("abSlotA"), abSlotB ("abSlotB"), param ("PARAM"),
            id ("id"), value ("value");
    }

    constexpr const char* kWindowTitle = "Rindle Tamsel";
    constexpr const char* kPresetExtension = ".qrpd";
    constexpr int kFactoryMenuId = 1;
    constexpr int kUserDefaultMenuId = 1000;
    constexpr int kMaxPresetNameLength = 512;
    constexpr double kRefCalLimitDb = 36.0;

    const juce::StringArray& userDefaultPreservedIds()
    {
        // The shortest list: loading the user default may set everything except the A/B position
        // and bypass.
        static const juce::StringArray list { ids::presetAB, ids::bypass };
        return list;
    }

    const juce::StringArray& presetPreservedIds()
    {
        // Used for ordinary presets and for entering a slot. Listing presetAB means that applying
        // a slot does not move the A/B switch, so switchPreset sets it separately.
        static const juce::StringArray list { ids::oversample, ids::micImpedance, ids::impMorph, ids::gpuProcessing,
                                              ids::presetAB, ids::bypass };
        return list;
    }

    const juce::StringArray& factoryPreservedIds()
    {
        // Adds the mode, the hybrid model and the input to the preset list; applyFactoryPreset
        // skips these when it returns parameters to their defaults.
        static const juce::StringArray list { ids::mode, ids::hybridMode, ids::oversample, ids::input, ids::micImpedance,
                                              ids::impMorph, ids::gpuProcessing, ids::presetAB, ids::bypass };
        return list;
    }

    //==============================================================================================
    // Reading editor settings and flags. A numeric property that is not a finite number leaves
    // its member as it was.
    bool readNumber (const juce::ValueTree& t, const juce::Identifier& k, double& out)
    {
        if (! t.hasProperty (k))
            return false;
        const double v = varToDouble (t[k]);
        if (! std::isfinite (v))
            return false;
        out = v;
        return true;
    }

    bool readInt (const juce::ValueTree& t, const juce::Identifier& k, int lo, int hi, int& out)
    {
        double v = 0.0;
        if (! readNumber (t, k, v))
            return false;
        // Clamped while still a double, because converting an out-of-range double to int is
        // undefined.
        out = (int) juce::jlimit ((double) lo, (double) hi, v);   // truncates like the framework's integer read
        return true;
    }

    /** The curve range snaps to the nearest of 3, 6, 12 and 18 dB; a tie goes to the smaller. */
    int snapDbScale (int v)
    {
        static const int candidates[] { 3, 6, 12, 18 };
        int best = candidates[0];
        // Distances are 64-bit because loadSnappedDb lets the full int range through, and the
        // lowest int minus 3 would overflow.
        int64_t bestDistance = std::llabs ((int64_t) v - best);
        for (int c : candidates)
        {
            const int64_t d = std::llabs ((int64_t) v - c);
            // Strictly less, so on a tie the earlier and smaller candidate stays: 9 is 3 away from
            // both 6 and 12 and gives 6.
            if (d < bestDistance)
            {
                best = c;
                bestDistance = d;
            }
        }
        return best;
    }

    void loadBool (const juce::ValueTree& t, const juce::Identifier& k, std::atomic<bool>& member)
    {
        if (t.hasProperty (k))
            member.exchange (varToBool (t[k]));
    }

    void loadInt (const juce::ValueTree& t, const juce::Identifier& k, int lo, int hi, std::atomic<int>& member)
    {
        int v = 0;
        if (readInt (t, k, lo, hi, v))
            member.exchange (v);
    }

    void loadSnappedDb (const juce::ValueTree& t, const juce::Identifier& k, std::atomic<int>& member)
    {
        int v = 0;
        if (readInt (t, k, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
            member.exchange (snapDbScale (v));
    }

    // One editor setting read from a state by its rule (params/UiSettings.h).
    void loadSetting (const juce::ValueTree& t, const juce::Identifier& k, int, int, uisettings::Read read,
                      std::atomic<bool>& member)
    {
        if (read != uisettings::notRead)
            loadBool (t, k, member);
    }

    void loadSetting (const juce::ValueTree& t, const juce::Identifier& k, int lo, int hi, uisettings::Read read,
                      std::atomic<int>& member)
    {
        // A setting marked notRead matches neither branch and keeps its value. The macro in
        // loadEditorSettings selects this overload or the bool one by the member's type.
        if (read == uisettings::clamped)
            loadInt (t, k, lo, hi, member);
        else if (read == uisettings::snappedDb)
            loadSnappedDb (t, k, member);
    }

    //==============================================================================================
    // Preserved parameters keep their live values through an apply.
    void alignPreservedToCurrent (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& tree,
                                  const juce::StringArray& ids)
    {
        for (const auto& id : ids)
        {
            // Takes the plain value, the form the tree stores. IDs without a parameter are
            // skipped, and a tree that has no child for an ID is not given one.
            if (auto* raw = apvts.getRawParameterValue (id))
            {
                auto child = tree.getChildWithProperty (key::id, id);
                if (child.isValid())
                    child.setProperty (key::value, (double) raw->load(), nullptr);
            }
        }
    }

    void replaceStatePreservingSession (juce::AudioProcessorValueTreeState& apvts, const juce::ValueTree& slot)
    {
        // ValueTree objects share their data when copied, so without a deep copy the preserved
        // values, and later live edits, would be written into the stored slot.
        auto copy = slot.createCopy();
        alignPreservedToCurrent (apvts, copy, presetPreservedIds());
        apvts.replaceState (copy);
    }

    //==============================================================================================
    // User messages, in the language the editor shows.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    juce::String loadFailedText (bool ja)
    {
        return ja ? utf8 (u8"プリセットを読み込めませんでした。\n\nファイルが壊れているか、この製品のプリセットではありません。")
                  : juce::String ("The preset could not be loaded.\n\nThe file is damaged or is not a preset for this product.");
    }

    juce::String saveFailedText (bool ja, const juce::File& file)
    {
        if (ja)
            return utf8 (u8"プリセットを保存できませんでした。\n\n") + file.getFullPathName()
                   + utf8 (u8"\n\nフォルダに書き込めるか、ウイルス対策ソフトやクラウド同期がファイルをロックしていないか確認してください。");

        return "Could not save the preset.\n\n" + file.getFullPathName()
               + "\n\nMake sure the folder is writable and that no other application (antivirus, cloud sync) is locking the file.";
    }

    juce::String emptyNameText (bool ja)
    {
        return ja ? utf8 (u8"その名前ではプリセットを保存できません。\n\n末尾の空白とピリオドは取り除かれるため、名前が空になります。")
                  : juce::String ("That name cannot be used for a preset.\n\nTrailing spaces and periods are removed, which leaves the name empty.");
    }

    juce::String reservedNameText (bool ja)
    {
        return ja ? utf8 (u8"その名前はメニューの組み込み項目 (Factory Default) 用に予約されています。")
                  : juce::String ("That name is reserved for the built-in menu entry (Factory Default).");
    }

    // The dialog confirmed overwriting the file the user picked, not the cleaned-up name we would
    // write to; an existing preset under that other name is never replaced without asking.
    juce::String nameTakenText (bool ja, const juce::String& name)
    {
        if (ja)
            return utf8 (u8"「") + name + utf8 (u8"」という名前のプリセットはすでにあります。\n\n"
                                                u8"置き換えるにはダイアログで既存のファイルを選び、そうでなければ別の名前を付けてください。");

        return "A preset named \"" + name + "\" already exists.\n\n"
               "To replace it, choose the existing file in the dialog; otherwise use another name.";
    }

    //==============================================================================================
    /** Writes the XML next to its target first and renames it into place, so a crash or a full
        disk never leaves a half-written preset behind; the old file stays until the new one is
        complete. */
    bool writeXmlAtomically (const juce::XmlElement& xml, const juce::File& file)
    {
        if (file.isDirectory())
            return false;

        const auto folder = file.getParentDirectory();
        if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
            return false;

        // The temporary file is removed when this object goes out of scope, so an early return
        // leaves nothing behind.
        juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
        {
            // The inner scope closes the stream before the rename; Windows does not replace a file
            // with one that is still open.
            juce::FileOutputStream out (temp.getFile());
            if (! out.openedOk())
                return false;

            xml.writeTo (out, juce::XmlElement::TextFormat());
            out.flush();   // also syncs the file to disk

            if (out.getStatus().failed())
                return false;
        }

        return temp.overwriteTargetFileWithTemporary();
    }

    /** Reads at most kMaxPresetBytes of a file as UTF-8 text. */
    bool readPresetBytes (const juce::File& file, juce::MemoryBlock& data)
    {
        if (! file.existsAsFile())
            return false;

        const auto size = file.getSize();
        // Refuses an oversized file before opening it. The check after reading repeats the bound,
        // and since one byte more than allowed is requested, a file that has grown shows up as too
        // large.
        if (size <= 0 || (uint64_t) size > kMaxPresetBytes)
            return false;

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;

        // Never more than the bound, even if the file grows while we read it.
        in.readIntoMemoryBlock (data, (ssize_t) kMaxPresetBytes + 1);
        return data.getSize() > 0 && data.getSize() <= kMaxPresetBytes;
    }
} // namespace

//==================================================================================================
// Plug-in state.
//==================================================================================================
void TamselProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Never half of an A/B switch or of a restore running on another thread.
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    auto state = apvts.copyState();
    // Taken before the editor settings are added, so the copy stored for the active slot holds the
    // sound state only.
    const auto live = state.createCopy();

    writeEditorSettings (state);
    state.setProperty (key::refCalInDb, (double) refCalInDb.load(), nullptr);
    // Stored as a signed integer with the same bits; setStateInformation reads the full int range
    // and casts back.
    state.setProperty (key::muteFlags, (int) packMuteFlags(), nullptr);

    juce::ValueTree slots[2];
    juce::String names[2];
    {
        const juce::ScopedLock sl (abLock);
        for (int s = 0; s < 2; ++s)
        {
            // The active slot is always stored with the live values.
            slots[s] = (s == (int) currentAbSlot.load()) ? live : abSlotStates[s].createCopy();
            names[s] = abPresetNames[s];
        }
    }

    const juce::Identifier* slotKeys[] { &key::abSlotA, &key::abSlotB };
    for (int s = 0; s < 2; ++s)
    {
        // A slot that has never been filled is left out, and on restore its absence leaves the
        // stored slot as it is.
        if (! slots[s].isValid())
            continue;
        // Both slot trees have the parameter tree type, so each goes into a holder whose own type
        // says which slot it is.
        juce::ValueTree holder (*slotKeys[s]);
        holder.appendChild (slots[s], nullptr);
        state.appendChild (holder, nullptr);
    }

    state.setProperty (key::abPresetNameA, names[0], nullptr);
    state.setProperty (key::abPresetNameB, names[1], nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// The editor settings that a host state and the user default set when read (all but those marked
// notRead); a property that is missing or out of range leaves its setting as it is.
void TamselProcessor::loadEditorSettings (const juce::ValueTree& tree)
{
// Inside the macro the same word names the property key and the member, and loadSetting applies
// the read rule, bounds and type from the list. A setting added to the list is handled here
// without further code.
#define RINDLE_UI_SETTING_LOAD(type, name, def, lo, hi, read, shared) \
    loadSetting (tree, key::name, lo, hi, uisettings::read, name);
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_LOAD)
#undef RINDLE_UI_SETTING_LOAD
}

// Every editor setting, in the record's order, as properties of a host state or a preset file.
void TamselProcessor::writeEditorSettings (juce::ValueTree& tree) const
{
#define RINDLE_UI_SETTING_WRITE(type, name, def, lo, hi, read, shared) \
    tree.setProperty (key::name, name.load(), nullptr);
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_WRITE)
#undef RINDLE_UI_SETTING_WRITE
}

void TamselProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The restore is one event for the host, from its first step: work that changes parameters
    // or slots and was asked for before it (an A/B switch, the clipper drive following the trim)
    // is dropped, whatever thread delivers the restore and whatever thread serves that work; the
    // reactions the restore itself triggers leave parameters and slots to it.
    restoresWaiting.fetch_add (1);
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    restoresWaiting.fetch_sub (1);
    // Runs before the data is checked, so both requests are dropped even when the block turns out
    // to be unusable.
    pendingWork.fetch_and (~(PendingWork::PresetAB | PendingWork::UnityToClip));

    // Foreign, damaged or wrongly tagged data ends here, before any setting, slot or parameter has
    // changed.
    auto xml = unwrapStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameterTreeType().toString()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    xml.reset();
    if (! tree.isValid())
        return;

    loadEditorSettings (tree);
    loadBool (tree, key::impMorphVariable, impMorphVariable);

    double refCal = 0.0;
    if (readNumber (tree, key::refCalInDb, refCal))
        refCalInDb.exchange ((float) juce::jlimit (-kRefCalLimitDb, kRefCalLimitDb, refCal));

    int flags = 0;
    // No narrowing of the range here: each bit pattern packMuteFlags can produce has to come back
    // unchanged.
    if (readInt (tree, key::muteFlags, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), flags))
        unpackMuteFlags ((uint32_t) flags);

    // Slot trees: only a parameter tree is ever taken, cleaned like the live state, so a bad
    // slot can never change the tree's type and make the next saved project unreadable.
    const juce::Identifier* slotKeys[] { &key::abSlotA, &key::abSlotB };
    // Collected before abLock is taken, so the lock covers only the assignments. An entry that
    // stays invalid leaves the processor's slot alone.
    juce::ValueTree slotTrees[2];
    for (int s = 0; s < 2; ++s)
    {
        const auto holder = tree.getChildWithName (*slotKeys[s]);
        if (holder.isValid() && holder.getNumChildren() > 0
            && holder.getChild (0).getType() == parameterTreeType())
            slotTrees[s] = sanitisedParameterTree (apvts, holder.getChild (0));
    }

    juce::String names[2];
    // Records whether the name exists at all: a stored empty name clears the current one, while a
    // missing property keeps it.
    bool hasName[2] { tree.hasProperty (key::abPresetNameA), tree.hasProperty (key::abPresetNameB) };
    names[0] = tree[key::abPresetNameA].toString().substring (0, kMaxPresetNameLength);
    names[1] = tree[key::abPresetNameB].toString().substring (0, kMaxPresetNameLength);

    // The parameters: known PARAM children only, each value finite and in range. Editor
    // settings, flags, slot elements and names are not carried into the live tree.
    auto clean = sanitisedParameterTree (apvts, tree);
    stripNonSoundProperties (clean);

    // The active slot follows the state's own presetAB. A state without it makes slot A active
    // and says so in the parameter too, so the switch and the slot never disagree.
    auto abChild = clean.getChildWithProperty (key::id, ids::presetAB.text);
    if (! abChild.isValid())
    {
        abChild = juce::ValueTree (key::param);
        abChild.setProperty (key::id, ids::presetAB.text, nullptr);
        abChild.setProperty (key::value, 0.0, nullptr);
        clean.appendChild (abChild, nullptr);
    }
    // The value is a plain 0 or 1. An entry without a usable value counts as 0 and selects slot A.
    const uint8_t activeSlot = varToDouble (abChild.getProperty (key::value, 0.0)) > 0.5 ? 1 : 0;

    // Marks this thread as the one applying a restore until the function ends. The previous mark
    // is put back instead of cleared, so a nested call on the same thread, which the recursive
    // lock permits, does not end the outer one's mark.
    const auto previousRestorer = restoringThread.exchange (std::this_thread::get_id());
    struct RestoreEnds
    {
        std::atomic<std::thread::id>& who;
        std::thread::id previous;
        ~RestoreEnds() { who.store (previous); }
    } restoreEnds { restoringThread, previousRestorer };

    {
        const juce::ScopedLock sl (abLock);
        for (int s = 0; s < 2; ++s)
        {
            if (slotTrees[s].isValid())
                abSlotStates[s] = slotTrees[s];
            if (hasName[s])
                abPresetNames[s] = names[s];
        }
        // Set before replaceState moves the presetAB parameter, so a switch to this slot requested
        // in reaction finds it already active and switchPreset returns at once.
        currentAbSlot.store (activeSlot);
        currentPresetId.store (abPresetIds[activeSlot].load());
    }

    ++stateGeneration;

    apvts.replaceState (clean);

    updateInputGainTarget();
    refreshAllEQ();

    {
        // The live tree is read back after the replacement, so the active slot holds what was
        // really applied and not the slot tree that came with the state. The copy is made before
        // abLock is taken.
        auto live = apvts.copyState();
        const juce::ScopedLock sl (abLock);
        abSlotStates[currentAbSlot.load()] = live;
    }

    switchPending.store (true);
}

void TamselProcessor::stripNonSoundProperties (juce::ValueTree& tree)
{
#define RINDLE_UI_SETTING_STRIP(type, name, def, lo, hi, read, shared) tree.removeProperty (key::name, nullptr);
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_STRIP)
#undef RINDLE_UI_SETTING_STRIP
}

uint32_t TamselProcessor::packMuteFlags() const noexcept
{
    // The layout is part of saved states. Bit 1 is not used; band gains take 4 + band * 2 +
    // channel, so band 2 on channel 1 is bit 9; the cuts take 12 to 15, so cut 1 on channel 0 is
    // bit 14; bit 16 is the last.
    uint32_t bits = 0;
    auto set = [&bits] (int bit, const std::atomic<bool>& flag) { if (flag.load()) bits |= (1u << bit); };

    set (0, driveMute);
    set (2, expansionMute);
    set (3, clipDriveMute);
    for (int band = 0; band < 4; ++band)
        for (int ch = 0; ch < 2; ++ch)
            set (4 + band * 2 + ch, bandGainBypass[band][ch]);
    for (int cut = 0; cut < 2; ++cut)
        for (int ch = 0; ch < 2; ++ch)
            set (12 + cut * 2 + ch, cutMute[cut][ch]);
    set (16, lecfMute);
    return bits;
}

void TamselProcessor::unpackMuteFlags (uint32_t bits) noexcept
{
    // Must mirror packMuteFlags bit for bit. Each flag is written, so a clear bit switches its
    // mute off, and bits without a flag are ignored.
    auto get = [bits] (int bit) { return (bits & (1u << bit)) != 0; };

    driveMute.exchange (get (0));
    expansionMute.exchange (get (2));
    clipDriveMute.exchange (get (3));
    for (int band = 0; band < 4; ++band)
        for (int ch = 0; ch < 2; ++ch)
            bandGainBypass[band][ch].exchange (get (4 + band * 2 + ch));
    for (int cut = 0; cut < 2; ++cut)
        for (int ch = 0; ch < 2; ++ch)
            cutMute[cut][ch].exchange (get (12 + cut * 2 + ch));
    lecfMute.exchange (get (16));
}

//==================================================================================================
// Presets.
//==================================================================================================
juce::File TamselProcessor::getUserPresetDirectory() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorrel")
        .getChildFile ("Rindle")
        .getChildFile ("Presets");
}

juce::File TamselProcessor::getUserDefaultFile() const
{
    return getUserPresetDirectory().getChildFile ("User Default.qrpd");
}

bool TamselProcessor::loadPresetFromPath (const juce::File& file, bool applySessionUi, bool showWarnings)
{
    juce::MemoryBlock data;
    if (! readPresetBytes (file, data))
    {
        if (showWarnings)
            showPresetWarning (loadFailedText (uiLanguageJa.load()));
        return false;
    }

    return loadPresetFromMemory (data.getData(), data.getSize(), applySessionUi, showWarnings);
}

bool TamselProcessor::loadPresetFromMemory (const void* data, size_t numBytes, bool applySessionUi, bool showWarnings)
{
    auto fail = [this, showWarnings]
    {
        if (showWarnings)
            showPresetWarning (loadFailedText (uiLanguageJa.load()));
        return false;
    };

    juce::String text;
    // The size limit holds here too because callers can pass memory directly. An empty buffer
    // passes the text check and fails at the parser step.
    if (numBytes > kMaxPresetBytes || ! utf8ToText (data, numBytes, text))
        return fail();

    auto xml = parseXmlSafely (text);
    if (xml == nullptr || ! xml->hasTagName (parameterTreeType().toString()))
        return fail();

    const auto tree = juce::ValueTree::fromXml (*xml);
    xml.reset();
    if (! tree.isValid() || tree.getNumChildren() == 0)
        return fail();

    // Known parameters only; nothing but PARAM children reaches the live tree.
    auto clean = sanitisedParameterTree (apvts, tree);
    // A file without a single known parameter counts as a failed load and leaves the live state
    // untouched.
    if (clean.getNumChildren() == 0)
        return fail();

    const auto& preserved = applySessionUi ? userDefaultPreservedIds() : presetPreservedIds();

    // Only the user default brings the editor settings with it; an ordinary preset leaves the view
    // as the user has it.
    if (applySessionUi)
        loadEditorSettings (tree);

    loadBool (tree, key::impMorphVariable, impMorphVariable);

    stripNonSoundProperties (clean);
    // Taken after parsing, so the lock is held only while the state is applied. The preserved
    // values must be read under it, right before the replacement, or a change in between would be
    // undone.
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    ++stateGeneration;
    alignPreservedToCurrent (apvts, clean, preserved);
    apvts.replaceState (clean);
    refreshAllEQ();
    switchPending.store (true);
    return true;
}

void TamselProcessor::savePresetToFile()
{
    const auto folder = getUserPresetDirectory();
    folder.createDirectory();

    auto chooser = std::make_shared<juce::FileChooser> ("Save Preset", folder, "*.qrpd");
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

    // The callback keeps the dialog alive until it has run, and does nothing once this
    // processor is gone.
    chooser->launchAsync (flags, [this, chooser, aliveFlag = alive] (const juce::FileChooser& fc)
    {
        // The flag is captured as its own copy and tested before anything is reached through this,
        // which may be gone when the dialog closes.
        if (! aliveFlag->load())
            return;
        handleSavePresetChoice (fc.getResult());
    });
}

bool TamselProcessor::handleSavePresetChoice (const juce::File& chosen)
{
    auto state = apvts.copyState();
    // An ordinary preset carries this one editor setting, matching what loadPresetFromMemory reads
    // from any preset; saveUserDefault writes the whole set.
    state.setProperty (key::impMorphVariable, impMorphVariable.load(), nullptr);
    auto xml = state.createXml();
    // A cancelled dialog delivers an empty File, so that case ends without a message.
    if (xml == nullptr || chosen == juce::File())
        return false;

    const bool ja = uiLanguageJa.load();

    // Only the preset extension is taken off. A name such as "Warm 1.5" keeps its ".5", which a
    // general extension strip would remove.
    auto name = chosen.hasFileExtension (kPresetExtension) ? chosen.getFileNameWithoutExtension()
                                                           : chosen.getFileName();
    // Loops because the two can alternate: "Lead. ." ends as "Lead".
    while (name.isNotEmpty() && (name.endsWithChar (' ') || name.endsWithChar ('.')))
        name = name.dropLastCharacters (1);

    if (name.isEmpty())
    {
        showPresetWarning (emptyNameText (ja));
        return false;
    }

    // Goes to the fixed user default file whichever folder was chosen, and stores every editor
    // setting as well.
    if (name.equalsIgnoreCase ("User Default"))
        return saveUserDefault (true);

    if (name.equalsIgnoreCase ("Factory Default"))
    {
        showPresetWarning (reservedNameText (ja));
        return false;
    }

    const auto file = chosen.getParentDirectory().getChildFile (name + kPresetExtension);

    // If the cleaned name equals the chosen file, the dialog has already asked about overwriting.
    // Picking "Lead .qrpd" leads to "Lead.qrpd", which was never confirmed, so an existing file
    // stops the save.
    if (file != chosen && file.exists())
    {
        showPresetWarning (nameTakenText (ja, name));
        return false;
    }

    if (! writePresetOrWarn (*xml, file, ja, true))
        return false;

    presetListDirty.store (true);
    return true;
}

void TamselProcessor::loadPresetFromFile()
{
    auto folder = getUserPresetDirectory();
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    auto chooser = std::make_shared<juce::FileChooser> ("Load Preset", folder, "*.qrpd");
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (flags, [this, chooser, aliveFlag = alive] (const juce::FileChooser& fc)
    {
        if (! aliveFlag->load())
            return;
        const auto file = fc.getResult();
        if (file != juce::File())
            loadPresetFromPath (file, false, true);
    });
}

bool TamselProcessor::writePresetOrWarn (const juce::XmlElement& xml, const juce::File& file, bool japanese, bool showWarning)
{
    if (writeXmlAtomically (xml, file))
        return true;

    if (showWarning)
        showPresetWarning (saveFailedText (japanese, file));
    return false;
}

void TamselProcessor::loadUserDefaultIfExists()
{
    {
        // The menu entry is recorded both as current and for the active slot, so switching away
        // and back shows the same entry. This happens whether or not the file can be loaded.
        const juce::ScopedLock sl (abLock);
        currentPresetId.store (kUserDefaultMenuId);
        abPresetIds[currentAbSlot.load()].store (kUserDefaultMenuId);
    }

    const auto file = getUserDefaultFile();
    // On first use there is no file, so the current state is written as the user default. Neither
    // path shows a message.
    if (file.exists())
        loadPresetFromPath (file, true, false);
    else
        saveUserDefault (false);
}

bool TamselProcessor::saveUserDefault (bool showWarnings)
{
    auto state = apvts.copyState();
    writeEditorSettings (state);

    auto xml = state.createXml();
    if (xml == nullptr)
        return false;

    const auto file = getUserDefaultFile();
    return writePresetOrWarn (*xml, file, uiLanguageJa.load(), showWarnings);
}

void TamselProcessor::applyFactoryPreset (const std::vector<std::pair<juce::String, float>>& values)
{
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    ++stateGeneration;

    // Defaults come first and the listed values after, so a preset needs to name only what
    // differs. getDefaultValue is already normalised, as setValueNotifyingHost expects, while the
    // list holds plain values.
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! factoryPreservedIds().contains (ranged->getParameterID()))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());

    for (const auto& [id, plain] : values)
        setPlainValueNotifyingHost (id, plain);

    refreshAllEQ();
    switchPending.store (true);
}

//==================================================================================================
// A/B slots.
//==================================================================================================
void TamselProcessor::switchPreset (bool toB)
{
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    const uint8_t target = toB ? 1 : 0;
    // The recursive lock lets the same thread in again, for example when setting presetAB below
    // triggers another switch, so the flag has to stop that. It is raised only if the target
    // differs, and Restore lowers it on every way out.
    if (target == currentAbSlot.load() || switchingPreset.exchange (true))
        return;

    struct Restore
    {
        std::atomic<bool>& flag;
        ~Restore() { flag.store (false); }
    } restore { switchingPreset };

    const auto live = apvts.copyState();
    juce::ValueTree entered;
    {
        const juce::ScopedLock sl (abLock);
        // The slot being left receives the live sound and preset entry before the active index
        // moves; afterwards its edits could no longer be told from those of the other slot.
        const auto left = currentAbSlot.load();
        abSlotStates[left] = live;
        abPresetIds[left].store (currentPresetId.load());
        currentAbSlot.store (target);
        entered = abSlotStates[target].createCopy();
    }

    // Entering a slot that was never filled changes only which slot is active, and the current
    // sound carries on.
    if (entered.isValid())
    {
        ++stateGeneration;
        replaceStatePreservingSession (apvts, entered);
        refreshAllEQ();
    }

    // Needed because replaceStatePreservingSession kept the old presetAB value. The parameter is a
    // switch, so 0 and 1 are its normalised values.
    if (auto* ab = apvts.getParameter (ids::presetAB))
        ab->setValueNotifyingHost (toB ? 1.0f : 0.0f);

    currentPresetId.store (abPresetIds[target].load());

    if (entered.isValid())
        switchPending.store (true);
}

void TamselProcessor::copyPresetAToB() { copyPresetSlot (0, 1); }
void TamselProcessor::copyPresetBToA() { copyPresetSlot (1, 0); }

void TamselProcessor::copyPresetSlot (int from, int to)
{
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    const auto live = apvts.copyState();
    juce::ValueTree toApply;
    {
        const juce::ScopedLock sl (abLock);
        // A stored slot can lag behind the live edits while it is active, so the source is
        // refreshed before it is copied.
        if ((int) currentAbSlot.load() == from)
            abSlotStates[from] = live;

        if (abSlotStates[from].isValid())
            abSlotStates[to] = abSlotStates[from].createCopy();

        abPresetIds[to].store (abPresetIds[from].load());
        abPresetNames[to] = abPresetNames[from];

        // Copying onto the active slot must also change what is heard. With A active, B to A fills
        // slot A and then applies it; A to B changes only stored data.
        if ((int) currentAbSlot.load() == to)
        {
            currentPresetId.store (abPresetIds[to].load());
            toApply = abSlotStates[to].createCopy();
        }
    }

    // Applied after abLock is released, since replacing the state sets off parameter callbacks
    // that may need the lock themselves.
    if (toApply.isValid())
    {
        ++stateGeneration;
        replaceStatePreservingSession (apvts, toApply);
        refreshAllEQ();
        switchPending.store (true);
    }
}

juce::String TamselProcessor::getAbPresetName (int slot) const
{
    const juce::ScopedLock sl (abLock);
    // Any slot number other than 0 means B, here and in the two functions below.
    return abPresetNames[slot != 0 ? 1 : 0];
}

void TamselProcessor::setAbPresetName (int slot, const juce::String& name)
{
    const juce::ScopedLock sl (abLock);
    abPresetNames[slot != 0 ? 1 : 0] = name;
}

juce::ValueTree TamselProcessor::getAbSlotState (int slot) const
{
    const juce::ScopedLock sl (abLock);
    // A deep copy, so the caller can neither change the stored slot nor see it change later.
    return abSlotStates[slot != 0 ? 1 : 0].createCopy();
}

//==================================================================================================
// Editor settings shared within the process.
//==================================================================================================
void TamselProcessor::captureSessionUi()
{
    auto& s = qrui::sessionUi();
// The sharing rule is checked for each setting, and those not marked for the session stay private
// to this instance. The valid flag goes up after the loop, so a reader that sees it set finds
// every value in place.
#define RINDLE_UI_SETTING_CAPTURE(type, name, def, lo, hi, read, shared) \
    if (uisettings::shared == uisettings::session)                       \
        s.name.exchange (name.load());
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_CAPTURE)
#undef RINDLE_UI_SETTING_CAPTURE
    s.valid.store (true);
}

void TamselProcessor::adoptSessionUi()
{
    const auto& s = qrui::sessionUi();
    // Until some instance has captured its settings, the record holds nothing to adopt and this
    // instance keeps its own.
    if (! s.valid.load())
        return;

#define RINDLE_UI_SETTING_ADOPT(type, name, def, lo, hi, read, shared) \
    if (uisettings::shared == uisettings::session)                     \
        name.store (s.name.load());
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_ADOPT)
#undef RINDLE_UI_SETTING_ADOPT
}

//==================================================================================================
void TamselProcessor::showPresetWarning (const juce::String& message)
{
    // An installed handler replaces the message box entirely and is called on whatever thread
    // reports the problem.
    if (onPresetWarning != nullptr)
    {
        onPresetWarning (message);
        return;
    }

    // Holds its own copy of the message because it may run after this call has returned.
    auto show = [message]
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, kWindowTitle, message);
    };

    // Asks for an existing message manager without creating one; where none is running, the
    // warning is dropped.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;

    if (mm->isThisTheMessageThread())
        show();
    else
        juce::MessageManager::callAsync (show);
}

} // namespace rindle
