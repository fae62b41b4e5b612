#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace rindle
{

namespace detail
{
// Rounds a frequency to the resolution the knob texts show: 0.01 Hz below 10 Hz,
// 0.1 Hz below 100 Hz, whole hertz above. Halves go away from zero.
template <typename T>
T snapFrequency (T v) noexcept
{
    if (v < T (10))
        return (T) std::round (v * T (100)) * T (0.01);
    if (v < T (100))
        return (T) std::round (v * T (10)) * T (0.1);
    return (T) std::round (v);
}

// Normalised position 0..1 spread evenly over the entries, log-interpolated inside a segment.
template <typename T, typename Table>
T stepFromNormalised (const Table& t, int n, T a) noexcept
{
    a = juce::jlimit (T (0), T (1), a);
    const T p = T (n - 1) * a;
    const int i = (int) std::floor (p);
    const int k = i < 0 ? 0 : juce::jmin (i, n - 2);
    const T f = p - T (k);
    const T lo = (T) t[(size_t) k], hi = (T) t[(size_t) k + 1];
    return lo * std::pow (hi / lo, f);
}

// Inverse of stepFromNormalised for values strictly inside the table.
template <typename T, typename Table>
T stepToNormalisedInside (const Table& t, int n, T v) noexcept
{
    for (int k = 0; k < n - 1; ++k)
    {
        if ((T) t[(size_t) k + 1] >= v)
        {
            const T r = T (1) / (T) t[(size_t) k];
            return (std::log (v * r) / std::log ((T) t[(size_t) k + 1] * r) + T (k)) / T (n - 1);
        }
    }
    return T (1);
}

template <typename T, typename Table>
T stepToNormalised (const Table& t, int n, T v) noexcept
{
    if (v <= (T) t[0])
        return T (0);
    if (v >= (T) t[n - 1])
        return T (1);
    return stepToNormalisedInside<T> (t, n, v);
}

template <typename T>
constexpr T nearTop() noexcept;
template <>
constexpr float nearTop<float>() noexcept
{
    return 0.999999f;
}
template <>
constexpr double nearTop<double>() noexcept
{
    return 0.999999;
}
template <typename T>
constexpr T nearBottom() noexcept;
template <>
constexpr float nearBottom<float>() noexcept
{
    return 0.000001f;
}
template <>
constexpr double nearBottom<double>() noexcept
{
    return 0.000001;
}
} // namespace detail

/** A range over a static table of corner frequencies: entries spread evenly over 0..1,
    logarithmic inside each segment. The table must outlive the range (it is not copied). */
template <typename T>
juce::NormalisableRange<T> makeStepFreqRange (const float* table, int n)
{
    jassert (table != nullptr && n >= 2);

    auto fromNorm = [table, n] (T, T, T a) { return detail::stepFromNormalised<T> (table, n, a); };
    auto toNorm = [table, n] (T, T, T v) { return detail::stepToNormalised<T> (table, n, v); };
    auto snap = [] (T, T, T v) { return detail::snapFrequency<T> (v); };

    return juce::NormalisableRange<T> ((T) table[0], (T) table[n - 1], fromNorm, toNorm, snap);
}

inline juce::NormalisableRange<float> makeStepFreqRange (const float* table, int n)
{
    return makeStepFreqRange<float> (table, n);
}

/** Like makeStepFreqRange over a list of filter steps, plus an Off position at the bottom
    (high-pass, offAtTop false) or the top (low-pass, offAtTop true) of the knob. */
template <typename T>
juce::NormalisableRange<T> makeOffStepFreqRange (T start, T end, std::vector<T> steps, T offValue, bool offAtTop)
{
    jassert (steps.size() >= 2);
    const int n = (int) steps.size();

    auto fromNorm = [steps, n, offValue, offAtTop] (T, T, T a)
    {
        a = juce::jlimit (T (0), T (1), a);
        if (offAtTop ? a >= T (1) : a <= T (0))
            return offValue;
        return detail::stepFromNormalised<T> (steps, n, a);
    };

    auto toNorm = [steps, n, offValue, offAtTop] (T, T, T v)
    {
        if (offAtTop)
        {
            if (v >= offValue)
                return T (1);
            if (v >= steps[(size_t) n - 1])
                return detail::nearTop<T>();
            if (v <= steps[0])
                return T (0);
        }
        else
        {
            if (v <= T (0))
                return T (0);
            if (v <= steps[0])
                return detail::nearBottom<T>();
            if (v >= steps[(size_t) n - 1])
                return T (1);
        }
        return detail::stepToNormalisedInside<T> (steps, n, v);
    };

    auto snap = [] (T, T, T v) { return detail::snapFrequency<T> (v); };

    return juce::NormalisableRange<T> (start, end, fromNorm, toNorm, snap);
}

inline juce::NormalisableRange<float> makeOffStepFreqRange (float start, float end, std::vector<float> steps,
                                                            float offValue, bool offAtTop)
{
    return makeOffStepFreqRange<float> (start, end, std::move (steps), offValue, offAtTop);
}

inline juce::NormalisableRange<double> makeOffStepFreqRange (double start, double end, std::vector<double> steps,
                                                             double offValue, bool offAtTop)
{
    return makeOffStepFreqRange<double> (start, end, std::move (steps), offValue, offAtTop);
}

} // namespace rindle
