/*
 * Turns embedded PNG bytes into images: inflatePng walks the chunks, inflates the pixel data with
 * libdeflate and undoes the row filters in place, and two paths use its rows. For a filmstrip,
 * InflatedFilmstrip keeps the RGBA rows and FilmstripFrameReducer averages them down to the stored
 * size, premultiplying on the way. For an opaque RGB picture, decodeOpaquePngMapped sends each
 * channel through a lookup table. Rows keep their leading filter byte after decoding, so code that
 * indexes them must allow for one extra byte a row. SSE2 variants do the slow filters and the
 * averaging where available, with scalar code beside them.
 */
#include "ui/controls/FilmstripDecoder.h"

#include <libdeflate.h>
#include <sys/mman.h>

#if defined(__SSE2__)
# include <emmintrin.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace rindle
{
namespace
{
#if defined(__SSE2__)
// Copies through memcpy because pixel pointers need not be aligned for a 32-bit read. The four
// bytes land in the lowest lane and the upper twelve are zero. The caller must know that four
// bytes are readable at p, even for a three-byte pixel.
inline __m128i load4 (const juce::uint8* p)
{
    juce::int32 v;
    std::memcpy (&v, p, 4);
    return _mm_cvtsi32_si128 (v);
}

#endif

// PNG stores its integers with the high byte first, so 00 00 01 0d reads as 269. Each byte is
// widened to unsigned before shifting, since a first byte of 128 or more shifted by 24 would not
// fit a signed int.
juce::uint32 readBig32 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

#if defined(__SSE2__)
// Writing just bpp bytes matters for RGB: the fourth byte belongs to the next pixel and is still
// filtered, and the next step has to read it in that state.
template <size_t bpp>
inline void storePixel (juce::uint8* p, __m128i v)
{
    const juce::int32 x = _mm_cvtsi128_si32 (v);
    std::memcpy (p, &x, bpp); // the low bytes: the pixel's channels in order
}

// Average and Paeth depend on the pixel just decoded to the left; the channels of a pixel go
// through together in 16-bit lanes. A pixel is read as four bytes (for RGB, the fourth is the
// next pixel's, computed and dropped), so these stop where four bytes no longer fit and
// return where the scalar code goes on.
template <size_t bpp>
size_t unfilterAverageVector (juce::uint8* row, const juce::uint8* prev, size_t length)
{
    // The mask keeps the low byte of each 16-bit lane, which gives the modulo-256 sums that PNG
    // filters are defined with. The left pixel starts as zero because the first pixel of a row has
    // no neighbour there.
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16 (0xff);
    __m128i a = zero;
    size_t i = 0;
    // With 4-byte pixels this covers the whole row. With RGB the last pixel is left over: for two
    // pixels, length is 6, so i = 0 runs, i = 3 would need byte 6 and stops, and 3 is returned for
    // the scalar loop to continue from.
    for (; i + 4 <= length; i += bpp)
    {
        const __m128i b = _mm_unpacklo_epi8 (load4 (prev + i), zero);
        __m128i x = _mm_unpacklo_epi8 (load4 (row + i), zero);
        // The sum of left and above can need nine bits, which is why the lanes are 16 bits wide.
        // With x = 200 and both neighbours 255 the average is 255, the sum 455, and the mask
        // leaves 199.
        x = _mm_and_si128 (_mm_add_epi16 (x, _mm_srli_epi16 (_mm_add_epi16 (a, b), 1)), low);
        storePixel<bpp> (row + i, _mm_packus_epi16 (x, x));
        // The decoded value, not the stored one, is the left neighbour of the next pixel, so the
        // steps form a chain and cannot be run several pixels at a time.
        a = x;
    }
    return i;
}

// Paeth predicts from left (a), above (b) and upper left (c), choosing the one nearest to a + b -
// c. The estimate itself is never formed: its distance to a reduces to |b - c|, to b to |a - c|,
// and to c to |(b - c) + (a - c)|. The row above must already be unfiltered.
template <size_t bpp>
size_t unfilterPaethVector (juce::uint8* row, const juce::uint8* prev, size_t length)
{
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16 (0xff);
    // SSE2 has no 16-bit absolute value, so the larger of v and -v is taken. The differences stay
    // within ±510, far from the lane limits.
    auto abs16 = [zero] (__m128i v) { return _mm_max_epi16 (v, _mm_sub_epi16 (zero, v)); };
    __m128i a = zero, c = zero;
    size_t i = 0;
    for (; i + 4 <= length; i += bpp)
    {
        const __m128i b = _mm_unpacklo_epi8 (load4 (prev + i), zero);
        __m128i x = _mm_unpacklo_epi8 (load4 (row + i), zero);
        const __m128i bc = _mm_sub_epi16 (b, c), ac = _mm_sub_epi16 (a, c);
        const __m128i pa = abs16 (bc), pb = abs16 (ac), pc = abs16 (_mm_add_epi16 (bc, ac));
        // For a = 10, b = 10, c = 20 the distances are 10, 10 and 20, a tie that goes to a. For a
        // = 10, b = 20, c = 15 they are 5, 5 and 0, so c wins. The order of the ties is part of
        // the PNG format and a different one would corrupt the rest of the row.
        const __m128i smallest = _mm_min_epi16 (pa, _mm_min_epi16 (pb, pc));
        // a on a tie with pa, else b on a tie with pb, else c.
        const __m128i isA = _mm_cmpeq_epi16 (smallest, pa), isB = _mm_cmpeq_epi16 (smallest, pb);
        // Selects without branches: each mask lane is all ones or all zeros. The choice for a is
        // applied last, so it overrides b when both are equally near.
        __m128i pred = _mm_or_si128 (_mm_and_si128 (isB, b), _mm_andnot_si128 (isB, c));
        pred = _mm_or_si128 (_mm_and_si128 (isA, a), _mm_andnot_si128 (isA, pred));
        x = _mm_and_si128 (_mm_add_epi16 (x, pred), low);
        storePixel<bpp> (row + i, _mm_packus_epi16 (x, x));
        // The pixel above becomes the upper-left neighbour of the next step, so c has to be taken
        // from b before b is loaded again.
        c = b;
        a = x;
    }
    return i;
}
#endif

// bpp: 3 (RGB) or 4 (RGBA) bytes a pixel.
void unfilterRow (int filter, juce::uint8* row, const juce::uint8* prev, size_t length, size_t bpp)
{
    // Position reached so far. The vector helpers return how far they got and the scalar loops go
    // on from there, so without SSE2 the same loops do the whole row from 0.
    size_t i = 0;
    switch (filter)
    {
        case 1:
            // The first pixel has nothing to its left and stays as stored, so the loop starts one
            // pixel in. It must run left to right, as each byte adds the decoded one bpp bytes
            // before it.
            for (i = bpp; i < length; ++i)
                row[i] = (juce::uint8) (row[i] + row[i - bpp]);
            return;
        case 2:
            for (; i < length; ++i)
                row[i] = (juce::uint8) (row[i] + prev[i]);
            return;
        case 3:
#if defined(__SSE2__)
            i = bpp == 4 ? unfilterAverageVector<4> (row, prev, length) : unfilterAverageVector<3> (row, prev, length);
#endif
            // The sum is made in int, so it keeps its ninth bit before halving; the cast then
            // wraps the result to a byte.
            for (; i < length; ++i)
                row[i] = (juce::uint8) (row[i] + (((i >= bpp ? row[i - bpp] : 0) + prev[i]) >> 1));
            return;
        case 4:
#if defined(__SSE2__)
            i = bpp == 4 ? unfilterPaethVector<4> (row, prev, length) : unfilterPaethVector<3> (row, prev, length);
#endif
            for (; i < length; ++i)
            {
                // Outside the row, left and upper left count as zero. This happens only for the
                // first pixel, which the scalar loop meets when no vector pass ran or the row was
                // too short for one.
                const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
                const int pa = std::abs (b - c), pb = std::abs (a - c), pc = std::abs (a + b - 2 * c);
                row[i] = (juce::uint8) (row[i] + ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)));
            }
            return;
        default:
            // Filter 0 means the bytes are stored as they are, so the row is left alone, as it is
            // for any other value not handled above.
            return;
    }
}

// The rows of an 8-bit, non-interlaced PNG of the given colour type (6: RGBA, 2: RGB without
// a transparent colour), inflated and unfiltered in place: each row is its filter byte and
// then the pixels. False for any other PNG.
bool inflatePng (const void* data, size_t numBytes, int wantedColourType, PngRows& rows, int& width, int& height)
{
    static const juce::uint8 signature[8] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    const auto* bytes = static_cast<const juce::uint8*> (data);
    // 33 bytes is the 8-byte signature plus a complete IHDR chunk: 4 for the length, 4 for the
    // type, 13 of content and 4 of checksum.
    if (numBytes < 33 || std::memcmp (bytes, signature, 8) != 0)
        return false;

    // Chunks: IHDR first, the IDAT data gathered.
    int w = 0, h = 0;
    // An encoder may split the pixel data over several IDAT chunks, which are pieces of one zlib
    // stream, so they are joined before inflating.
    std::vector<juce::uint8> compressed;
    // Every chunk costs 12 bytes besides its content: length, type and checksum. The loop ends
    // when not even an empty chunk fits.
    for (size_t pos = 8; pos + 12 <= numBytes;)
    {
        const size_t length = readBig32 (bytes + pos);
        // Rejects a chunk whose stated length runs past the data before its body is touched.
        if (pos + 12 + length > numBytes)
            return false;
        const auto* type = bytes + pos + 4;
        const auto* body = bytes + pos + 8;
        if (std::memcmp (type, "IHDR", 4) == 0)
        {
            // The fields read below reach up to body[12], the thirteenth byte.
            if (length < 13)
                return false;
            w = (int) readBig32 (body);
            h = (int) readBig32 (body + 4);
            const int depth = body[8], colourType = body[9], interlace = body[12];
            if (depth != 8 || colourType != wantedColourType || interlace != 0)
                return false;
        }
        else if (std::memcmp (type, "tRNS", 4) == 0)
            return false;
        else if (std::memcmp (type, "IDAT", 4) == 0)
            compressed.insert (compressed.end(), body, body + length);
        else if (std::memcmp (type, "IEND", 4) == 0)
            break;
        // A chunk of another type is stepped over by its length alone, so extra metadata does not
        // prevent decoding.
        pos += 12 + length;
    }
    // Also catches files with no IHDR, where both sizes are still 0, and sizes of 2^31 or more,
    // which turn negative in the cast to int. The upper bound keeps the buffer size computed below
    // within a 64-bit size_t.
    if (w <= 0 || h <= 0 || w > (1 << 16) || h > (1 << 16) || compressed.empty())
        return false;

    const size_t bpp = wantedColourType == 6 ? 4u : 3u;
    const size_t stride = (size_t) w * bpp;
    // Each row takes one filter byte plus its pixels: 100 RGBA pixels make a stride of 400 and 401
    // bytes in the buffer.
    PngRows inflated ((stride + 1u) * (size_t) h);
    std::unique_ptr<libdeflate_decompressor, decltype (&libdeflate_free_decompressor)> inflater (
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    // The byte count has to match exactly. libdeflate can report success with less output than the
    // buffer holds when asked for the produced size, and the rest would then be uninitialised
    // memory.
    size_t produced = 0;
    if (inflater == nullptr || inflated.size == 0
        || libdeflate_zlib_decompress (inflater.get(), compressed.data(), compressed.size(), inflated.memory.get(),
                                       inflated.size, &produced)
            != LIBDEFLATE_SUCCESS
        || produced != inflated.size)
        return false;
    compressed = {};

    // Stands in for the row above the first one, which PNG defines as all zeros.
    std::vector<juce::uint8> zeroRow (stride, 0);
    const juce::uint8* prev = zeroRow.data();
    for (int y = 0; y < h; ++y)
    {
        // Rows go from top to bottom, because the filters refer to the decoded row above. prev
        // points into the same buffer, past that row's filter byte, so nothing is copied.
        juce::uint8* line = inflated.memory.get() + (size_t) y * (stride + 1u);
        unfilterRow (line[0], line + 1, prev, stride, bpp);
        prev = line + 1;
    }
    // The outputs are written only here, so every failing return leaves the caller's rows, width
    // and height as they were.
    rows = std::move (inflated);
    width = w;
    height = h;
    return true;
}
} // namespace

//==================================================================================================
PngRows::PngRows (size_t bytes)
{
    // Left uninitialised: inflating writes every byte. A whole 141-frame strip is about 48 MB;
    // on 4 kB pages its first touch costs some 12,000 page faults, a fifth of its inflate time,
    // so a buffer that large asks for huge pages (advice only: the kernel may decline).
    constexpr size_t hugePage = (size_t) 2 << 20;
    if (bytes >= 4 * hugePage)
    {
        // aligned_alloc wants a size that is a multiple of the alignment. A request of 9 MiB is
        // rounded up to 10 MiB, five pages of 2 MiB.
        const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        memory.reset (static_cast<juce::uint8*> (std::aligned_alloc (hugePage, rounded)));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (memory != nullptr)
            ::madvise (memory.get(), rounded, MADV_HUGEPAGE);
#endif
    }
    else
        memory.reset (static_cast<juce::uint8*> (std::malloc (bytes)));
    // Keeps the requested size, not the rounded one, because inflatePng compares it with the
    // number of bytes produced. A failed allocation gives 0, which inflatePng rejects.
    size = memory != nullptr ? bytes : 0;
}

// Testing frameWidth first also guards the division below. Columns left over at the right are not
// part of any frame: a strip 1000 wide with frames of 64 gives 15 frames and 40 unused columns.
// The frame count is cleared at the start, so after a failed read the strip reports no frames.
bool InflatedFilmstrip::read (const void* data, size_t numBytes, int frameWidth)
{
    frames = 0;
    int w = 0, h = 0;
    if (frameWidth <= 0 || ! inflatePng (data, numBytes, 6, rows, w, h) || w < frameWidth)
        return false;
    width = w;
    height = h;
    frameW = frameWidth;
    frames = w / frameWidth;
    return true;
}

const juce::uint8* InflatedFilmstrip::row (int y) const
{
    // Rows are width * 4 + 1 bytes apart and the final 1 skips the filter byte. With a width of
    // 10, row 2 starts at 2 * 41 + 1 = 83. The full strip width is used, not frames * frameW, so
    // leftover columns are still counted.
    return rows.memory.get() + (size_t) y * ((size_t) width * 4u + 1u) + 1u;
}

//==================================================================================================
std::vector<FilmstripFrameReducer::Spread> FilmstripFrameReducer::makeSpread (int sourceLength, int targetLength)
{
    // Reducing 3 cells to 2 gives a step of 1.5. Source 0 goes to target 0 with 2/3, source 1
    // splits into 1/3 for each target, and source 2 goes to target 1 with 2/3. As a source cell is
    // no longer than a target cell, two entries are enough. Unused entries keep target -1, which
    // ends the loops that read them.
    std::vector<Spread> spread ((size_t) sourceLength);
    const double step = (double) sourceLength / (double) targetLength; // >= 1
    for (int s = 0; s < sourceLength; ++s)
    {
        auto& sp = spread[(size_t) s];
        const double a = s, b = s + 1.0;
        int n = 0;
        for (int t = juce::jmax (0, (int) std::floor (a / step)); t < targetLength && n < 2; ++t)
        {
            const double lo = t * step, hi = (t + 1) * step;
            if (lo >= b)
                break;
            // Length of the overlap between source cell and target cell. Rounding in the start
            // index can yield a target that only touches the source cell, and the test below drops
            // such an empty overlap.
            const double cover = juce::jmin (b, hi) - juce::jmax (a, lo);
            if (cover > 0.0)
            {
                sp.target[n] = t;
                sp.weight[n] = (float) (cover / step);
                ++n;
            }
        }
    }
    return spread;
}

// Keeps a reference to the strip, which must therefore outlive the reducer. The tables depend only
// on the sizes, so one reducer can serve many calls to reduce; at equal size they stay empty
// because that path never looks at them.
FilmstripFrameReducer::FilmstripFrameReducer (const InflatedFilmstrip& source, int storedWidth, int storedHeight)
    : strip (source), storedW (storedWidth), storedH (storedHeight),
      sameSize (storedWidth == source.frameWidth() && storedHeight == source.rowCount())
{
    if (! sameSize)
    {
        spreadX = makeSpread (strip.frameWidth(), storedW);
        spreadY = makeSpread (strip.rowCount(), storedH);
    }
}

void FilmstripFrameReducer::reduce (int firstFrame, int count, juce::Image::BitmapData& out)
{
    const int frameW = strip.frameWidth(), height = strip.rowCount();
    // Runs reaching beyond the strip are cut: with 141 frames, a start of 140 and a count of 5
    // leave one frame.
    firstFrame = juce::jlimit (0, strip.frameCount(), firstFrame);
    count = juce::jlimit (0, strip.frameCount() - firstFrame, count);
    // Enlarging is refused and nothing is drawn, since the tables hold two targets for a source
    // cell and that is enough only when shrinking.
    if (count == 0 || storedW > frameW || storedH > height || storedW <= 0 || storedH <= 0)
        return;

    auto writePixel = [&out] (int x, int y, float r, float g, float b, float alpha)
    {
        // The pixels are premultiplied, so a colour channel may not exceed alpha. Rounding could
        // break that by one: alpha 127.4 becomes 127 while a colour of 127.6 would become 128, and
        // the clamp brings it back to 127.
        const auto a = (juce::uint8) juce::jlimit (0, 255, (int) (alpha + 0.5f));
        auto clampTo = [a] (float v) { return (juce::uint8) juce::jlimit (0, (int) a, (int) (v + 0.5f)); };
        reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))
            ->setARGB (a, clampTo (r), clampTo (g), clampTo (b));
    };

    const size_t sourceOffset = (size_t) firstFrame * (size_t) frameW * 4u;
    if (sameSize)
    {
        for (int y = 0; y < height; ++y)
        {
            const juce::uint8* px = strip.row (y) + sourceOffset;
            for (int x = firstFrame * frameW; x < (firstFrame + count) * frameW; ++x, px += 4)
            {
                // The strip stores plain colour, so it is multiplied by alpha here: red 200 at
                // alpha 128 gives 100.4 and is written as 100.
                const float k = px[3] / 255.0f;
                writePixel (x, y, px[0] * k, px[1] * k, px[2] * k, px[3]);
            }
        }
        return;
    }

    // Rows are first averaged vertically at full width (premultiplied, in float), and each
    // finished target row is then averaged across the frames once. Two target rows can be
    // open at a time: a source row straddles at most one boundary.
    const size_t runFloats = (size_t) count * (size_t) frameW * 4u;
    // The working buffers are members so that repeated calls can reuse their memory. Two calls on
    // the same reducer must therefore not overlap, even for different frames.
    for (auto& a : accumulators)
        a.assign (runFloats, 0.0f);
    horizontal.assign ((size_t) count * (size_t) storedW * 4u, 0.0f);
    int accRow[2] { -1, -1 };

    // Finishes one target row: averages it horizontally, writes it to the image at the row held in
    // accRow, then zeroes the accumulator and frees its slot for a later row.
    auto flush = [&] (int slot)
    {
        const float* acc = accumulators[slot].data();
        std::fill (horizontal.begin(), horizontal.end(), 0.0f);
        // Each frame is spread into its own section of the buffer, so no colour leaks across a
        // frame border and a frame comes out the same whichever neighbours are in the run.
        for (int f = 0; f < count; ++f)
        {
            const float* src = acc + (size_t) f * (size_t) frameW * 4u;
            float* dst = horizontal.data() + (size_t) f * (size_t) storedW * 4u;
            for (int sx = 0; sx < frameW; ++sx, src += 4)
            {
                // Colours are already premultiplied here, so zero alpha means the other channels
                // are zero too and the pixel adds nothing.
                if (src[3] <= 0.0f)
                    continue;
                const auto& sp = spreadX[(size_t) sx];
#if defined(__SSE2__)
                // The four channels together: each lane is the same multiply and add as below.
                const __m128 v = _mm_loadu_ps (src);
                for (int n = 0; n < 2 && sp.target[n] >= 0; ++n)
                {
                    float* d = dst + sp.target[n] * 4;
                    _mm_storeu_ps (d, _mm_add_ps (_mm_loadu_ps (d), _mm_mul_ps (_mm_set1_ps (sp.weight[n]), v)));
                }
#else
                for (int n = 0; n < 2 && sp.target[n] >= 0; ++n)
                {
                    float* d = dst + sp.target[n] * 4;
                    const float w = sp.weight[n];
                    d[0] += w * src[0];
                    d[1] += w * src[1];
                    d[2] += w * src[2];
                    d[3] += w * src[3];
                }
#endif
            }
        }
        // The run's buffer starts at its first frame, while the output image holds the whole
        // strip, so the frames before it are skipped.
        const int x0 = firstFrame * storedW;
        for (int x = 0; x < count * storedW; ++x)
        {
            const float* h = horizontal.data() + (size_t) x * 4u;
            writePixel (x0 + x, accRow[slot], h[0], h[1], h[2], h[3]);
        }
        std::fill (accumulators[slot].begin(), accumulators[slot].end(), 0.0f);
        accRow[slot] = -1;
    };

    for (int y = 0; y < height; ++y)
    {
        const juce::uint8* row = strip.row (y) + sourceOffset;
        const auto& sp = spreadY[(size_t) y];
        // The lower target index comes first in the table. A row on a boundary thus adds its share
        // to target t before it opens t + 1, so t is complete when the lines below flush it.
        for (int n = 0; n < 2 && sp.target[n] >= 0; ++n)
        {
            const int t = sp.target[n];
            int slot = accRow[0] == t ? 0 : (accRow[1] == t ? 1 : -1);
            if (slot < 0)
            {
                // A new target row: the rows before it are complete.
                for (int s = 0; s < 2; ++s)
                    if (accRow[s] >= 0 && accRow[s] < t)
                        flush (s);
                slot = accRow[0] < 0 ? 0 : 1;
                accRow[slot] = t;
            }
            float* acc = accumulators[slot].data();
            const float w = sp.weight[n];
            // Dividing by 255 here lets one multiplication by alpha both premultiply and weight
            // the colour. With w = 0.5, red 200 and alpha 128, red gains about 50.2 while alpha
            // gains 0.5 * 128 = 64.
            const float wk = w / 255.0f;
#if defined(__SSE2__)
            // One pixel per step: (r, g, b, a) x (a w / 255, a w / 255, a w / 255, w).
            const __m128i zero = _mm_setzero_si128();
            for (size_t i = 0; i < runFloats; i += 4)
            {
                const juce::uint8* px = row + i;
                // A transparent pixel would add zero to all four sums, so skipping it changes
                // nothing but the time taken.
                if (px[3] == 0)
                    continue;
                // Widens the four bytes to 16 and then 32 bits by interleaving with zeros, as the
                // conversion to float takes 32-bit integers.
                const __m128 v = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (load4 (px), zero), zero));
                const float k = wk * (float) px[3];
                // _mm_set_ps takes the highest lane first, so w ends up on alpha and k on the
                // three colours.
                const __m128 weights = _mm_set_ps (w, k, k, k);
                _mm_storeu_ps (acc + i, _mm_add_ps (_mm_loadu_ps (acc + i), _mm_mul_ps (v, weights)));
            }
#else
            for (size_t i = 0; i < runFloats; i += 4)
            {
                const juce::uint8* px = row + i;
                const float k = wk * (float) px[3];
                acc[i] += k * (float) px[0];
                acc[i + 1] += k * (float) px[1];
                acc[i + 2] += k * (float) px[2];
                acc[i + 3] += w * (float) px[3];
            }
#endif
        }
    }
    // Rows are otherwise flushed when a later one opens, so the last target row is still pending
    // when the source rows run out.
    for (int s = 0; s < 2; ++s)
        if (accRow[s] >= 0)
            flush (s);
}

//==================================================================================================
bool decodeFilmstripPng (const void* data, size_t numBytes, int frameW, int storedW, int storedH, juce::Image& result,
                         int& frames)
{
    InflatedFilmstrip strip;
    // The row count is known only after read has succeeded, so the height check must come after
    // it. On failure neither result nor frames is touched.
    if (storedW <= 0 || storedH <= 0 || ! strip.read (data, numBytes, frameW) || storedW > frameW
        || storedH > strip.rowCount())
        return false;

    frames = strip.frameCount();
    // The software image type keeps the pixels in ordinary memory in the ARGB layout that
    // writePixel casts to. With 141 frames stored 40 wide the image is 5640 pixels across.
    result = juce::Image (juce::Image::ARGB, storedW * frames, storedH, true, juce::SoftwareImageType());
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    FilmstripFrameReducer (strip, storedW, storedH).reduce (0, frames, out);
    return true;
}

bool decodeOpaquePngMapped (const void* data, size_t numBytes, const juce::uint8 (&table)[256], juce::Image& result)
{
    PngRows rows;
    int w = 0, h = 0;
    if (! inflatePng (data, numBytes, 2, rows, w, h))
        return false;
    // The image need not be cleared, because the loop below writes every pixel.
    result = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        // The same row layout as in a filmstrip, with three bytes a pixel: w * 3 + 1 bytes from
        // row to row, then past the filter byte. With alpha at 255 the premultiplied colours equal
        // the plain ones, so the table values are stored directly.
        const juce::uint8* px = rows.memory.get() + (size_t) y * ((size_t) w * 3u + 1u) + 1u;
        auto* dest = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y));
        for (int x = 0; x < w; ++x, px += 3)
            dest[x].setARGB (255, table[px[0]], table[px[1]], table[px[2]]);
    }
    return true;
}
} // namespace rindle
