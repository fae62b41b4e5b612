/*
 * Computes what the curve view needs from plain arguments: spectrum levels, limits, colours,
 * labels, channel choice and the reading of typed values. runFFT windows a block, transforms it
 * and moves each bin of the caller's spectrum towards its new level in dB; spectrumOffset turns
 * such a level into a height on the plot. The spectrum array carries the smoothing from one call
 * to the next, so the caller must keep it between updates.
 */
#include "ui/panels/EQFreqViewRules.h"

#include <cmath>
#include <vector>

namespace rindle
{

namespace
{
/** The symmetric Hann window of length n at sample i. */
float hannAt (int i, int n)
{
    // Dividing by n - 1 makes the first and last sample both 0 and needs n of at least 2, which
    // runFFT ensures.
    const double twoPiOverLen = juce::MathConstants<double>::twoPi / (double) (n - 1);
    return (float) (0.5 - 0.5 * std::cos (twoPiOverLen * (double) i));
}
} // namespace

// spectrumDb needs n / 2 + 1 values that already hold the previous levels. work takes the
// magnitudes and, for a size without a stored window, first the n windowed samples. A null pointer
// or a size below 2 leaves everything untouched.
void runFFT (RealFFT& fft, float* work, float* spectrumDb, const float* input)
{
    const int n = fft.size();
    if (n < 2 || work == nullptr || spectrumDb == nullptr || input == nullptr)
        return;

    // The window of the three sizes the view uses is worked out once per process; a cosine per
    // sample on every update was a good part of the update's cost.
    struct Windows
    {
        std::vector<float> sizes[3];
        Windows()
        {
            for (int k = 0; k < 3; ++k)
            {
                const int len = 2048 << k;
                sizes[k].resize ((size_t) len);
                for (int i = 0; i < len; ++i)
                    sizes[k][(size_t) i] = hannAt (i, len);
            }
        }
    };
    // Built on the first call that gets here, which pays for 2048 + 4096 + 8192 cosines; later
    // calls only read it.
    static const Windows windows;
    const int k = n == 2048 ? 0 : n == 4096 ? 1 : n == 8192 ? 2 : -1;
    if (k >= 0)
    {
        fft.magnitudes (input, windows.sizes[k].data(), work);
    }
    else
    {
        for (int i = 0; i < n; ++i)
            work[i] = input[i] * hannAt (i, n);
        // The samples in work are already windowed, so no window is passed, and the transform
        // reads and writes the same buffer.
        fft.magnitudes (work, nullptr, work);
    }

    for (int i = 0; i <= n / 2; ++i)
        spectrumDb[i] = eqview::smoothTowards (spectrumDb[i], eqview::binLevelDb (work[i], n));
}

namespace eqview
{

// A width of 1100 is scale 1; 660 would give 0.6 and is held at 0.72, and from 2200 on the scale
// stays at 2.
float viewScale (float viewWidth) noexcept { return juce::jlimit (0.72f, 2.0f, viewWidth / 1100.0f); }

// Half as much again as the chosen scale, so 6 gives 9; values not listed get 27.
float dbRangeFor (int dbScale) noexcept
{
    switch (dbScale)
    {
        case 3:
            return 4.5f;
        case 6:
            return 9.0f;
        case 12:
            return 18.0f;
        default:
            return 27.0f;
    }
}

float gainLimitDb (int version) noexcept
{
    switch (version)
    {
        case 1:
        case 2:
            return 15.0f;
        case 3:
            return 18.0f;
        default:
            return 22.0f;
    }
}

// Rounds instead of cutting off, so a stored 1.9999 is version 2 and not 1.
int versionIndex (float value) noexcept { return std::isfinite (value) ? (int) std::lround (value) : 0; }

// The two switches count in version 0 alone: lmfDiv3 lowers the bottom of lmf from 200 to 50 Hz,
// and hmfX3 raises the top of hmf from 7000 to 18000 Hz. lf and hf get a default FreqLimits there.
FreqLimits freqLimitsFor (int node, int version, bool lmfDiv3, bool hmfX3) noexcept
{
    const bool pink = version == 0;
    switch (node)
    {
        case hpf:
            return { true, 5.0f, 350.0f };
        case lf:
            return pink ? FreqLimits {} : FreqLimits { true, 30.0f, 450.0f };
        case lmf:
            return { true, (pink && lmfDiv3) ? 50.0f : 200.0f, 2500.0f };
        case hmf:
            return { true, 600.0f, (pink && hmfX3) ? 18000.0f : 7000.0f };
        case hf:
            return pink ? FreqLimits {} : FreqLimits { true, 1500.0f, 16000.0f };
        case lpf:
            return { true, 3000.0f, 22000.0f };
        default:
            return {};
    }
}

// Below a scale of 0.75 the radius stays at 10.8, which is 14.4 * 0.75, so nodes remain easy to
// hit in a small window. A width of 1650 gives 21.6, and growth ends at 28.8.
float hitRadiusFor (float topLevelWidth) noexcept
{
    if (topLevelWidth < 0.0f)
        return 14.4f;
    const float tS = topLevelWidth / 1100.0f;
    return tS < 0.75f ? 10.8f : 14.4f * juce::jmin (tS, 2.0f);
}

juce::Colour nodeColour (int node, int version) noexcept
{
    static constexpr juce::uint32 table[4][4] {
        // LF          LMF         HMF         HF
        { 0xff2f2f2f, 0xff2d89ec, 0xff4fcfba, 0xfffc0c8b }, // Pink
        { 0xff582a07, 0xff156b97, 0xff10684f, 0xffe02923 }, // Brown
        { 0xfff47a10, 0xff156b97, 0xff10684f, 0xffe02923 }, // Orange
        { 0xff2f2f2f, 0xff156b97, 0xff10684f, 0xffe02923 }, // Black
    };
    if (node == hpf || node == lpf)
        return juce::Colour (0xffd1d2d2);
    if (node < lf || node > hf)
        return juce::Colours::white;
    // An unknown version takes the colours of version 0, which keeps the row index inside the
    // table.
    const int v = (version >= 0 && version <= 3) ? version : 0;
    return juce::Colour (table[v][node - lf]);
}

juce::Colour spectrumColour (int version) noexcept
{
    switch (version)
    {
        case 1:
            return juce::Colour (0xffb07a42);
        case 2:
            return juce::Colour (0xffe8862a);
        case 3:
            return juce::Colour (0xffd6dae2);
        default:
            return juce::Colour (0xffe85aa0);
    }
}

float binLevelDb (float magnitude, int n) noexcept
{
    // Scaled so that a magnitude of n / 2 is 0 dB: for n = 2048, 1024 gives 0 and 512 about -6.02.
    // The lower bound keeps zero out of the logarithm.
    const float m = juce::jmax (magnitude * 2.0f / (float) n, 1.0e-7f);
    // 20 log10 m as 20 log10(2) log2 m: the library's log2 is several times cheaper than its
    // log10, and this runs for every bin of both spectra 30 times a second.
    const float d = 6.0205999f * std::log2 (m);
    if (! std::isfinite (d) || d < spectrumFloorDb)
        return spectrumFloorDb;
    return juce::jmin (d, 0.0f);
}

// Distance down from the top of the plot: levels of 0 dB and above give 0, those below
// spectrumBottomDb the full height. A level that is not a number also ends at the bottom.
float spectrumOffset (float levelDb, float plotHeight) noexcept
{
    float t = plotHeight;
    if (! (levelDb < spectrumBottomDb))
        t = plotHeight * juce::jmin (levelDb, 0.0f) / spectrumBottomDb;
    if (! std::isfinite (t))
        t = plotHeight;
    return juce::jlimit (0.0f, juce::jmax (0.0f, plotHeight), t);
}

// The points are evenly spaced in log frequency from 20 Hz to 20 kHz, so 200 Hz lies a third of
// the way along. k stops one short of the last point so that c[k + 1] exists; frequencies outside
// the span take the end values.
float curveAt (const float* c, float hz) noexcept
{
    const float last = (float) (numCurvePoints - 1);
    const float p = juce::jlimit (0.0f, last, std::log (hz / 20.0f) * last / std::log (1000.0f));
    const int k = juce::jlimit (0, numCurvePoints - 2, (int) p);
    return c[k] + (c[k + 1] - c[k]) * (p - (float) k);
}

// cycle is read in two ways: linked, 1 and 2 pick a single channel and other values show both;
// unlinked, 1 shows both and otherwise secondChannel decides. The number returned is 2 for both
// channels.
ChannelView channelViewFor (bool mono, bool midSide, bool linked, int cycle, int secondChannel) noexcept
{
    const char* first = midSide ? "M" : "L";
    const char* second = midSide ? "S" : "R";
    const char* both = midSide ? "M+S" : "L+R";
    if (mono)
        return { "Mono", 0 };
    if (linked)
    {
        if (cycle == 1)
            return { first, 0 };
        if (cycle == 2)
            return { second, 1 };
        return { both, 2 };
    }
    if (cycle == 1)
        return { both, 2 };
    return secondChannel != 0 ? ChannelView { second, 1 } : ChannelView { first, 0 };
}

const char* editLabelFor (bool mono, bool midSide, bool linked, int secondChannel) noexcept
{
    if (mono)
        return "Mono";
    if (linked)
        return midSide ? "M&S" : "L&R";
    if (secondChannel != 0)
        return midSide ? "S" : "R";
    return midSide ? "M" : "L";
}

int nextFftCycle (int cycle, bool linked, bool popupClick) noexcept
{
    if (! linked)
        return cycle == 1 ? 0 : 1;
    const int c = juce::jlimit (0, 2, cycle);
    // Adding 2 modulo 3 steps backwards without going negative: from 0 a popup click leads to 2, a
    // plain one to 1.
    return popupClick ? (c + 2) % 3 : (c + 1) % 3;
}

static juce::String wholeOrOneDecimal (float magnitude)
{
    const float frac = magnitude - std::floor (magnitude);
    return frac < 0.001f ? juce::String ((int) std::floor (magnitude)) : juce::String (magnitude, 1);
}

juce::String dbGridLabel (float db)
{
    if (db == 0.0f)
        return "0dB";
    return juce::String (db > 0.0f ? "+" : "-") + wholeOrOneDecimal (std::abs (db)) + "dB";
}

juce::String freqGridLabel (float hz)
{
    if (hz < 1000.0f)
        return juce::String ((int) std::lround (hz));
    return juce::String ((int) std::lround (hz / 1000.0f)) + "k";
}

juce::String freqValueText (float hz)
{
    if (hz < 1000.0f)
        return juce::String ((long long) std::llround (hz)) + " Hz";
    return juce::String (hz / 1000.0f, 3) + " kHz";
}

juce::String qValueText (float q) { return juce::String (q, 2); }

juce::String gainValueText (float db) { return (db >= 0.0f ? "+" : "") + juce::String (db, 2) + " dB"; }

juce::Rectangle<float> popupValueArea (juce::Rectangle<float> strip, float labelColumnWidth, float labelTextWidth,
                                       float scale) noexcept
{
    const float used = juce::jmin (labelColumnWidth, labelTextWidth + 4.0f * scale);
    // The value may start right after a short label, plus a small gap, instead of at the column's
    // edge, which leaves long values more room.
    return strip.withTrimmedLeft (juce::jmax (0.0f, used));
}

juce::String editorText (double value)
{
    // 3000 becomes "3000.0000", then "3000." and finally "3000"; the point stops the trimming
    // before it reaches the zeros of the whole number.
    auto text = juce::String (value, 4).trimCharactersAtEnd ("0");
    if (text.endsWithChar ('.'))
        text = text.dropLastCharacters (1);
    return text;
}

double parseTypedFrequency (const juce::String& typed, double lo, double hi)
{
    const auto text = typed.trim();
    // A text without a leading number is no value at all: nothing is changed.
    const auto numericStart = text.trimCharactersAtStart ("+-");
    if (numericStart.isEmpty() || ! (juce::CharacterFunctions::isDigit (numericStart[0]) || numericStart[0] == '.'))
        return std::numeric_limits<double>::quiet_NaN();

    double v = text.getDoubleValue();
    if (! std::isfinite (v))
        return std::numeric_limits<double>::quiet_NaN();

    // With a range of 3000 to 22000, "5k" and "5" both give 5000, as a bare 5 is too low but fits
    // when read as kHz. "2500" stays as typed, since a thousand times that is above the range;
    // limiting is left to the caller.
    if (text.containsIgnoreCase ("k"))
        v *= 1000.0;
    else if (v < lo && v * 1000.0 >= lo && v * 1000.0 <= hi)
        v *= 1000.0;
    return std::isfinite (v) ? v : std::numeric_limits<double>::quiet_NaN();
}

} // namespace eqview
} // namespace rindle
