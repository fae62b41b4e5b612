#pragma once

// The EQ curve view's fixed rules: scales and mappings, the editing limits, the spectrum's
// analysis and smoothing, the channel views of the two badges and the value texts. Plain
// functions, no component and no display needed.
#include "dsp/RealFFT.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace rindle
{

/** Windowed magnitude spectrum of fft.size() samples into spectrumDb[0 .. n/2], each bin moving a
    fifth of the way from its old level to the new one. work holds n floats. */
void runFFT (RealFFT& fft, float* work, float* spectrumDb, const float* input);

namespace eqview
{

/** Band nodes in drawing and hit order. */
enum Node : int
{
    none = 0,
    hpf = 1,
    lf = 2,
    lmf = 3,
    hmf = 4,
    hf = 5,
    lpf = 6
};

constexpr int numCurvePoints = 512;
constexpr float spectrumFloorDb = -120.0f;
constexpr float spectrumBottomDb = -90.0f;

/** View scale from its width: width / 1100 limited to 0.72 .. 2. */
float viewScale (float viewWidth) noexcept;

/** dB shown from the plot's middle to its top and bottom edge for a grid step. */
float dbRangeFor (int dbScale) noexcept;

/** dB covered by a drag over the plot's full height (the span shown). */
inline float dragSpanDb (int dbScale) noexcept { return 2.0f * dbRangeFor (dbScale); }

/** Largest dragged gain (+-) for an EQ version. */
float gainLimitDb (int version) noexcept;

/** EQ version index from the parameter's value: rounded, halves away from zero. */
int versionIndex (float value) noexcept;

struct FreqLimits
{
    bool limited = false;
    float lo = 0.0f, hi = 0.0f;

    /** Below lo gives lo; anything else is at most hi. Unlimited passes hz through. */
    float apply (float hz) const noexcept
    {
        if (! limited)
            return hz;
        if (hz < lo)
            return lo;
        return juce::jmin (hz, hi);
    }
};

/** Frequency limits of a node for typed and dragged values (the filters never reach their off
    positions). */
FreqLimits freqLimitsFor (int node, int version, bool lmfDiv3, bool hmfX3) noexcept;

/** Hit radius from the top-level window's width (negative: no top-level component). */
float hitRadiusFor (float topLevelWidth) noexcept;

/** Node colours by EQ version; HPF and LPF are the same grey in every version. */
juce::Colour nodeColour (int node, int version) noexcept;

/** The spectrum's and the "EDIT: " badge's colour by EQ version. */
juce::Colour spectrumColour (int version) noexcept;

/** One spectrum bin's new level in dB from its transform magnitude (n-point transform). */
float binLevelDb (float magnitude, int n) noexcept;

/** A fifth of the way from the old level (-120 when not finite) to the new one. */
inline float smoothTowards (float oldDb, float newDb) noexcept
{
    const float o = std::isfinite (oldDb) ? oldDb : spectrumFloorDb;
    return o + 0.2f * (newDb - o);
}

/** Offset from the plot's top for a spectrum level: 0 dB at the top, -90 dB at the bottom,
    never outside the plot. */
float spectrumOffset (float levelDb, float plotHeight) noexcept;

/** The slope correction in dB of a bin at f Hz. */
inline float slopeCorrectionDb (float dbPerOctave, float hz) noexcept
{
    return dbPerOctave != 0.0f ? dbPerOctave * std::log2 (hz / 1000.0f) : 0.0f;
}

/** Linear reading of a 512-point curve over 20 Hz .. 20 kHz at f Hz. */
float curveAt (const float* curveDb, float hz) noexcept;

/** The analysed channel: badge label and ring source (0 first, 1 second, 2 both). */
struct ChannelView
{
    const char* label;
    int source;
};

ChannelView channelViewFor (bool mono, bool midSide, bool linked, int cycle, int secondChannel) noexcept;
const char* editLabelFor (bool mono, bool midSide, bool linked, int secondChannel) noexcept;

/** The cycle after a click on the "FFT: " badge (back one step for a popup-click while linked). */
int nextFftCycle (int cycle, bool linked, bool popupClick) noexcept;

/** Grid texts: "+6dB", "-1.5dB"; "20", "500", "1k", "20k". */
juce::String dbGridLabel (float db);
juce::String freqGridLabel (float hz);

/** Popup value texts: "120 Hz" / "1.500 kHz", "0.71", "+3.00 dB". */
juce::String freqValueText (float hz);
juce::String qValueText (float q);
juce::String gainValueText (float db);

/** Where a popup row's right-aligned value is drawn: the strip right of its label column. The
    popup's width stops growing at 178 px while its paddings and label column keep scaling, so
    the value may also use the label column's unused part (it never overlaps the label). */
juce::Rectangle<float> popupValueArea (juce::Rectangle<float> strip, float labelColumnWidth, float labelTextWidth,
                                       float scale) noexcept;

/** The inline editor's first text: four decimals without trailing zeros and point. */
juce::String editorText (double value);

/** A typed frequency in Hz: a "k" multiplies by 1000, and a number below lo whose thousandfold
    lies within lo .. hi is read as kHz. NaN when the text holds no finite number. */
double parseTypedFrequency (const juce::String& text, double lo, double hi);

} // namespace eqview
} // namespace rindle
