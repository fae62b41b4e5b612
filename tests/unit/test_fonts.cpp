// The embedded typefaces: the committed files match the checksums of their note, the
// embedded arrays are those files under the names the look-and-feel loads, and each face
// loads from memory as the family and style it claims.
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "BinaryData.h"
#include "../helpers/SfntCmap.h"

#include <array>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
// Taken from the source tree at run time, so these tests need the checkout beside the binary, not
// just what was compiled in.
const juce::File fontDir = juce::File (RINDLE_SOURCE_DIR).getChildFile ("resources/fonts");

// Plain SHA-256 (FIPS 180-4), enough to check a handful of files.
std::string sha256Hex (const juce::MemoryBlock& block)
{
    static constexpr std::array<uint32_t, 64> k {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
    };
    // The chaining value: each 64-byte chunk adds its result to it, and the final eight words are
    // the digest.
    std::array<uint32_t, 8> h { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };

    // Copied because the padding below is appended to the message; an empty block gives an empty
    // vector and still pads to one full chunk.
    std::vector<uint8_t> msg (static_cast<const uint8_t*> (block.getData()),
                              static_cast<const uint8_t*> (block.getData()) + block.getSize());
    // Must be taken before the padding grows msg, since it is the unpadded length that gets
    // hashed: "abc" gives 24.
    const uint64_t bits = uint64_t (msg.size()) * 8;
    msg.push_back (0x80);
    // Leaves exactly 8 bytes of a chunk for the length. With "abc", the marker makes 4 bytes and
    // 52 zeros follow. A 56-byte message is already at 57, so it fills up to 120 and takes a
    // second chunk.
    while (msg.size() % 64 != 56)
        msg.push_back (0);
    // Highest byte first, as the standard requires. The size is now a multiple of 64, which lets
    // the chunk loop read whole chunks without a bounds check.
    for (int i = 7; i >= 0; --i)
        msg.push_back (uint8_t (bits >> (8 * i)));

    // n must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined; the calls
    // below use 2 to 25.
    const auto rotr = [] (uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t chunk = 0; chunk < msg.size(); chunk += 64)
    {
        std::array<uint32_t, 64> w {};
        // Assembled by shifts, so the result doesn't depend on the host's byte order: padded "abc"
        // starts with 0x61626380.
        for (int i = 0; i < 16; ++i)
            w[(size_t) i] = (uint32_t (msg[chunk + 4 * (size_t) i]) << 24)
                | (uint32_t (msg[chunk + 4 * (size_t) i + 1]) << 16) | (uint32_t (msg[chunk + 4 * (size_t) i + 2]) << 8)
                | msg[chunk + 4 * (size_t) i + 3];
        for (size_t i = 16; i < 64; ++i)
        {
            const uint32_t s0 = rotr (w[i - 15], 7) ^ rotr (w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr (w[i - 2], 17) ^ rotr (w[i - 2], 19) ^ (w[i - 2] >> 10);
            // Unsigned overflow wraps modulo 2^32, which is the addition the algorithm wants.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The rounds work on a copy because h must keep its old value to be added back afterwards.
        auto v = h;
        for (size_t i = 0; i < 64; ++i)
        {
            const uint32_t t1 = v[7] + (rotr (v[4], 6) ^ rotr (v[4], 11) ^ rotr (v[4], 25))
                + ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
            const uint32_t t2 =
                (rotr (v[0], 2) ^ rotr (v[0], 13) ^ rotr (v[0], 22)) + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            // The braced list is built from the old v before it is assigned, so the words can
            // shift by one place without overwriting each other.
            v = { t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6] };
        }
        for (size_t i = 0; i < 8; ++i)
            h[i] += v[i];
    }

    std::string hex;
    // toHexString drops leading zeros, so each word is padded to 8 digits. The fourth word of the
    // 56-byte digest below is 0c3e6039 and would otherwise lose its first digit.
    for (const uint32_t word : h)
        hex += juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8).toStdString();
    return hex;
}

// A file that can't be read yields an empty block, so callers see it as a mismatch, not as an
// error of its own.
juce::MemoryBlock readFile (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}
} // namespace

TEST (Fonts, Sha256MatchesKnownDigests)
{
    const auto digest = [] (const std::string& s) { return sha256Hex (juce::MemoryBlock (s.data(), s.size())); };
    EXPECT_EQ (digest (""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (digest ("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ (digest ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST (Fonts, EveryFileMatchesTheNote)
{
    const juce::String note = fontDir.getChildFile ("SOURCES.txt").loadFileAsString();
    ASSERT_TRUE (note.isNotEmpty());

    std::map<std::string, std::string> listed;
    // Only lines of this exact form count: 64 lowercase hex digits, two spaces, a name without
    // blanks. Other lines are skipped, so the note can hold prose, but a mistyped entry drops its
    // name and shows up in the set comparison.
    const std::regex line ("^([0-9a-f]{64})  (\\S+)$");
    juce::StringArray lines;
    lines.addLines (note);
    for (const auto& l : lines)
    {
        std::smatch m;
        const std::string s = l.toStdString();
        if (std::regex_match (s, m, line))
            listed[m[2]] = m[1];
    }

    std::set<std::string> present;
    // Not recursive: files in subfolders are not looked at.
    for (const auto& f : fontDir.findChildFiles (juce::File::findFiles, false))
        if (f.getFileName() != "SOURCES.txt")
            present.insert (f.getFileName().toStdString());

    std::set<std::string> listedNames;
    for (const auto& [name, digest] : listed)
        listedNames.insert (name);
    EXPECT_EQ (listedNames, present) << "the note and the folder list different files";
    // Pins the number of files, so a font added to both the folder and the note still needs this
    // count changed.
    EXPECT_EQ (listed.size(), 6u);

    for (const auto& [name, digest] : listed)
        EXPECT_EQ (sha256Hex (readFile (fontDir.getChildFile (name))), digest) << name;
}

TEST (Fonts, EmbeddedFacesAreTheCommittedFilesAndLoad)
{
    struct Face
    {
        const char* resource;
        const char* file;
        const char* family;
        const char* style;
    };
    const Face faces[] = {
        { "PlayRegular_ttf", "Play-Regular.ttf", "Play", "Regular" },
        { "PlayBold_ttf", "Play-Bold.ttf", "Play", "Bold" },
        { "IBMPlexSansJPRegular_ttf", "IBMPlexSansJP-Regular.ttf", "IBM Plex Sans JP", "Regular" },
        { "IBMPlexSansJPBold_ttf", "IBMPlexSansJP-Bold.ttf", "IBM Plex Sans JP", "Bold" },
    };

    for (const auto& face : faces)
    {
        SCOPED_TRACE (face.resource);
        int size = 0;
        // The name must be the generated identifier, not the file name; an unknown one gives null.
        const char* data = BinaryData::getNamedResource (face.resource, size);
        ASSERT_NE (data, nullptr);
        EXPECT_TRUE (readFile (fontDir.getChildFile (face.file)).matches (data, (size_t) size));

        const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), face.family);
        EXPECT_EQ (typeface->getStyle(), face.style);

        // Reads the character map from the embedded bytes themselves, so the coverage checks don't
        // go through the typeface object.
        const rindletest::SfntCmap cmap (data, (size_t) size);
        ASSERT_TRUE (cmap.isValid());
        EXPECT_TRUE (cmap.covers ('A'));
        EXPECT_FALSE (cmap.covers (0xE000)) << "a private-use character should have no glyph";
        const bool japanese = juce::String (face.family).contains ("JP");
        // The expectation follows from the family name: the two JP faces must have the character
        // and the two Play faces must not.
        EXPECT_EQ (cmap.covers (0x3042), japanese) << "HIRAGANA LETTER A"; // あ
        EXPECT_EQ (cmap.covers (0x20B9F), japanese) << "a CJK character beyond the BMP";
    }
}
