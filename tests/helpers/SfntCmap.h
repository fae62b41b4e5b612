// Reads the character map (cmap) of a TrueType/OpenType font held in memory, to answer
// whether the font itself maps a character to a real glyph. The framework's typeface calls
// cannot answer this: a character that the font lacks still gets the font's .notdef outline
// or a fallback typeface's glyph. Handles the Unicode subtables in formats 4 (BMP) and 12
// (full range); a character counts as covered when any of them maps it to a glyph other
// than 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rindletest
{
class SfntCmap
{
public:
    SfntCmap (const void* fontData, size_t size) : data (static_cast<const uint8_t*> (fontData)), length (size)
    {
        if (length < 12)
            return;

        const uint32_t numTables = u16 (4);
        for (uint32_t i = 0; i < numTables; ++i)
        {
            const size_t rec = 12 + 16 * i;
            if (rec + 16 > length)
                return;
            if (u32 (rec) == tag ("cmap"))
                cmapOffset = u32 (rec + 8);
        }
        if (cmapOffset == 0 || cmapOffset + 4 > length)
            return;

        const uint32_t numSubtables = u16 (cmapOffset + 2);
        for (uint32_t i = 0; i < numSubtables; ++i)
        {
            const size_t rec = cmapOffset + 4 + 8 * i;
            if (rec + 8 > length)
                return;
            const uint32_t platform = u16 (rec), encoding = u16 (rec + 2);
            const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
            if (! unicode)
                continue;
            const size_t sub = cmapOffset + u32 (rec + 4);
            if (sub + 2 > length)
                continue;
            const uint32_t format = u16 (sub);
            if (format == 4 || format == 12)
                subtables.push_back (sub);
        }
    }

    bool isValid() const { return ! subtables.empty(); }

    /** The glyph index that the font maps the character to; 0 when it has none. */
    uint32_t glyphFor (uint32_t codePoint) const
    {
        for (const size_t sub : subtables)
        {
            const uint32_t g = u16 (sub) == 4 ? lookup4 (sub, codePoint) : lookup12 (sub, codePoint);
            if (g != 0)
                return g;
        }
        return 0;
    }

    bool covers (uint32_t codePoint) const { return glyphFor (codePoint) != 0; }

private:
    static constexpr uint32_t tag (const char (&t)[5])
    {
        return (uint32_t (uint8_t (t[0])) << 24) | (uint32_t (uint8_t (t[1])) << 16) | (uint32_t (uint8_t (t[2])) << 8)
            | uint32_t (uint8_t (t[3]));
    }

    uint32_t u16 (size_t at) const { return at + 2 <= length ? (uint32_t (data[at]) << 8) | data[at + 1] : 0; }

    uint32_t u32 (size_t at) const { return (u16 (at) << 16) | u16 (at + 2); }

    uint32_t lookup4 (size_t sub, uint32_t c) const
    {
        if (c > 0xFFFF)
            return 0;
        const uint32_t segCount = u16 (sub + 6) / 2;
        const size_t ends = sub + 14, starts = ends + 2 * segCount + 2;
        const size_t deltas = starts + 2 * segCount, rangeOffsets = deltas + 2 * segCount;
        for (uint32_t i = 0; i < segCount; ++i)
        {
            if (c > u16 (ends + 2 * i))
                continue;
            const uint32_t start = u16 (starts + 2 * i);
            if (c < start)
                return 0;
            const uint32_t delta = u16 (deltas + 2 * i);
            const size_t rangeOffsetAt = rangeOffsets + 2 * i;
            const uint32_t rangeOffset = u16 (rangeOffsetAt);
            if (rangeOffset == 0)
                return (c + delta) & 0xFFFF;
            const uint32_t g = u16 (rangeOffsetAt + rangeOffset + 2 * (c - start));
            return g == 0 ? 0 : (g + delta) & 0xFFFF;
        }
        return 0;
    }

    uint32_t lookup12 (size_t sub, uint32_t c) const
    {
        const uint32_t numGroups = u32 (sub + 12);
        for (uint32_t i = 0; i < numGroups; ++i)
        {
            const size_t grp = sub + 16 + 12 * i;
            const uint32_t first = u32 (grp), last = u32 (grp + 4);
            if (c >= first && c <= last)
                return u32 (grp + 8) + (c - first);
        }
        return 0;
    }

    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t cmapOffset = 0;
    std::vector<size_t> subtables;
};
} // namespace rindletest
