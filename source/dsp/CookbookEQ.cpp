/*
 * Designs the filters of a two-channel EQ on the control side and runs them on the audio side,
 * with a staged set of coefficients as the only meeting point. The setters compute records into
 * the staged set under coeffLock and then raise stagedDirty. Both process calls begin by adopting
 * a waiting set into the running chains, and a changed section fades from a copy of the old chains
 * to the new ones. Chain stages 0 and 1 are the high-pass, 2 to 25 the four bands, and 26 and 27
 * the low-pass; each band may end in a double-precision stage. The response curves read the staged
 * set, so they can show a setting before it is heard.
 */
#include "CookbookEQ.h"
#include "EqBandModel.h"
#include "EqBandTables.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rindle
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Where each chain stage's record sits in a staged set. The staged order keeps the heads of
// all bands and the cut filters first, then the further band stages.
constexpr int stagedPosOfChain[CookbookEQ::kNumStages] = {
    0, 1,                          // high-pass sections 1, 2
    2, 3,  10, 19, 20, 21, 22, 23, // LF stages 1..8
    4, 11, 12, 24, 25,             // LMF stages 1..5
    5, 13, 14, 15,                 // HMF stages 1..4
    6, 7,  16, 17, 18, 26, 27,     // HF stages 1..7
    8, 9                           // low-pass sections 1, 2
};

// Per band: first chain stage, number of single-precision stages, stages that always run.
struct BandLayout
{
    // stageLimit is one more than numSlots in each row, because the band's double-precision record
    // takes one stage on top of its single-precision slots.
    int firstStage, numSlots, headStages, stageLimit;
};
// The rows are indexed by band and cover the chain without gaps: 2 to 9, 10 to 14, 15 to 18 and 19
// to 25. A changed slot count moves the rows after it and has to be carried into stagedPosOfChain
// as well.
constexpr BandLayout kBands[4] = {
    { 2, 8, 2, 9 },  // LF
    { 10, 5, 1, 6 }, // LMF
    { 15, 4, 1, 5 }, // HMF
    { 19, 7, 2, 8 }, // HF
};

// Indexed by the EQ version, 0 to 3. computeBandStages clamps the dialled gain to plus or minus
// this value before it looks up a table.
constexpr float kStyleMaxGainDb[4] = { 22.0f, 15.0f, 15.0f, 18.0f };

// Channel 0 addresses A alone and 1 addresses B alone; another value, such as -1, addresses both.
bool addressesA (int channel) noexcept { return channel != 1; }
bool addressesB (int channel) noexcept { return channel != 0; }

// A NaN comes through unchanged, since both comparisons with it are false; a caller that needs a
// usable number has to test for it separately. Infinities end at the limits.
float clampF (float v, float lo, float hi) noexcept { return std::min (std::max (v, lo), hi); }

// Measured high-pass corners of the two channels against the knob value.
constexpr float HPF_KNOB[3] { 20.0f, 120.0f, 350.0f };
// Each entry belongs to the HPF_KNOB entry at the same index: a knob at 120 Hz stands for 108.5 Hz
// here and 110.1 Hz in the table below.
constexpr float HPF_L_FC[3] { 20.6f, 108.5f, 394.5f };
constexpr float HPF_R_FC[3] { 20.2f, 110.1f, 393.0f };

// Interpolates the corner linearly over the logarithm of the knob value. Halfway between 20 and
// 120 on that scale is about 49, which gives 20.6 + 87.9 * 0.5 = 64.55 Hz with the left table.
float hpfMeasuredCorner (float k, const float* fc) noexcept
{
    // Outside the table the end values are held, so the interpolation below never extrapolates.
    if (k <= HPF_KNOB[0])
        return fc[0];
    if (k >= HPF_KNOB[2])
        return fc[2];
    // A knob at exactly 120 falls into the first interval, where the log ratio is 1 and the result
    // is the middle entry.
    const int i = k <= HPF_KNOB[1] ? 0 : 1;
    return fc[i] + (fc[i + 1] - fc[i]) * std::log (k / HPF_KNOB[i]) / std::log (HPF_KNOB[i + 1] / HPF_KNOB[i]);
}

// A first-order section followed by a second-order one with Q = 1 forms a third-order Butterworth
// high-pass, 18 dB per octave. The all-pass variant leaves the slope to the second section alone,
// 12 dB per octave, and section 1 only turns the phase.
void writeHpfChannel (BiqCoeffs& section1, BiqCoeffs& section2, float sampleRate, float cornerHz, bool allPassVariant)
{
    section2 = biquad::highPass (sampleRate, cornerHz, 1.0);
    // The two choices differ in order (n = 5 against n = 3), so switching the variant makes the
    // running stage restart from zero state in setCoefficients().
    section1 =
        allPassVariant ? biquad::allPass (sampleRate, 1000.0, 1.0) : biquad::firstOrderHighPass (sampleRate, cornerHz);
}

void writeLpfChannel (BiqCoeffs& section1, BiqCoeffs& section2, float sampleRate, float cornerHz, bool allPassVariant)
{
    // Here the variant changes the Q too: a single second-order section needs 0.7071 for a
    // Butterworth response, while the pair with a first-order section needs 1.
    if (allPassVariant)
    {
        section1 = biquad::allPass (sampleRate, 1000.0, 1.0);
        section2 = biquad::lowPass (sampleRate, cornerHz, (double) 0.70710677f);
    }
    else
    {
        section1 = biquad::firstOrderLowPass (sampleRate, cornerHz);
        section2 = biquad::lowPass (sampleRate, cornerHz, 1.0);
    }
}

// Both records have unit magnitude at every frequency. They are the same ones writeNeutralStaged()
// puts into the cut positions, so a filter that is switched off returns to its state after
// prepare().
void writeCutOff (BiqCoeffs& section1, BiqCoeffs& section2, float sampleRate)
{
    section1 = biquad::firstOrderAllPass (sampleRate, 1000.0);
    section2 = biquad::allPass (sampleRate, 1000.0, 1.0);
}

// Magnitude of one single-precision record.
double evalMag (const BiqCoeffs& c, double cosw, double sinw)
{
    // Evaluates the transfer function on the unit circle. The imaginary parts carry the sign of
    // the conjugate, which leaves the magnitude the same.
    if (c.n == 5)
    {
        const double b0 = c.c[0], b1 = c.c[1], b2 = c.c[2], a1 = c.c[3], a2 = c.c[4];
        // Double-angle formulas give cos 2w and sin 2w, which saves two trigonometric calls per
        // section and frequency.
        const double c2 = 2.0 * cosw * cosw - 1.0, s2 = 2.0 * sinw * cosw;
        const double nr = b0 + b1 * cosw + b2 * c2, ni = b1 * sinw + b2 * s2;
        const double dr = 1.0 + a1 * cosw + a2 * c2, di = a1 * sinw + a2 * s2;
        // The floor keeps a pole on the unit circle from dividing by zero.
        return std::sqrt ((nr * nr + ni * ni) / std::max (dr * dr + di * di, 1.0e-12));
    }
    // In a first-order record a1 sits at index 2, right after b1, and not at index 3 as in the
    // second-order layout.
    const double b0 = c.c[0], b1 = c.c[1], a1 = c.c[2];
    const double nr = b0 + b1 * cosw, ni = b1 * sinw;
    const double dr = 1.0 + a1 * cosw, di = a1 * sinw;
    return std::sqrt ((nr * nr + ni * ni) / std::max (dr * dr + di * di, 1.0e-12));
}

// The same evaluation for a double record, with a much lower floor. Near DC the squared
// denominator is about the fourth power of the corner's angular frequency: 30 Hz at 192 kHz gives
// roughly 9.3e-13, which the 1e-12 floor of evalMag() would already alter.
double evalMagD (const DBiqCoeffs& d, double cosw, double sinw)
{
    const double c2 = 2.0 * cosw * cosw - 1.0, s2 = 2.0 * sinw * cosw;
    const double nr = d.c[0] + d.c[1] * cosw + d.c[2] * c2, ni = d.c[1] * sinw + d.c[2] * s2;
    const double dr = 1.0 + d.c[3] * cosw + d.c[4] * c2, di = d.c[3] * sinw + d.c[4] * s2;
    return std::sqrt ((nr * nr + ni * ni) / std::max (dr * dr + di * di, 1.0e-24));
}

constexpr double kTwoPi = 6.28318530717958647692;
} // namespace

// Gives fadeCurve at least one entry before prepare() is called.
CookbookEQ::CookbookEQ() { setFadeLength (getSampleRate()); }

// Builds a raised-cosine ramp that starts just above 0 and ends at 1: a length of 4 gives about
// 0.146, 0.5, 0.854 and 1. The resize can allocate and replaces the table runWithFade() reads, so
// this must not overlap a process call.
void CookbookEQ::setFadeLength (double rate)
{
    // At least one sample, since the length is the divisor of the ramp below.
    fadeLength = std::max (1, (int) std::lround (kAdoptionFadeSeconds * rate));
    fadeCurve.resize ((size_t) fadeLength);
    for (int k = 0; k < fadeLength; ++k)
        fadeCurve[(size_t) k] = (float) (0.5 - 0.5 * std::cos (kTwoPi * 0.5 * (double) (k + 1) / (double) fadeLength));
}

// ------------------------------------------------------------------------------------------------
// Lifecycle

void CookbookEQ::writeNeutralStaged (StagedCoeffs& s, double fs) const noexcept
{
    // Clears every record first; the all-passes below then overwrite chosen positions.
    for (auto& r : s.rec)
        r = passThroughBiq();
    for (auto& d : s.dbl)
        d = passThroughDBiq();
    // The first section of each cut filter is first order here, as in writeCutOff().
    s.rec[stagedPosOfChain[0]] = biquad::firstOrderAllPass (fs, 1000.0);
    s.rec[stagedPosOfChain[26]] = biquad::firstOrderAllPass (fs, 1000.0);
    // Stages 1 and 27 are the second cut sections; the others are the head stages of the four
    // bands as listed in kBands. Those heads also run for an inactive band while another band of
    // the channel is active.
    for (int k : { 1, 27, 2, 3, 10, 15, 19, 20 })
        s.rec[stagedPosOfChain[k]] = biquad::allPass (fs, 1000.0, 1.0);
}

// Sets up both chains for a new rate. It writes them without the lock, so no process call may run
// at the same time. The staged records become neutral, because they belong to the old rate, while
// the staged on/off flags stay; the setters have to run again afterwards to bring the designs
// back.
void CookbookEQ::prepare (double newSampleRate, int /*maximumBlockSize*/, int newNumChannels)
{
    const float fs = (float) newSampleRate;
    sampleRate.store (fs, std::memory_order_relaxed);
    numChannels = std::clamp (newNumChannels, 1, 2);

    StagedCoeffs neutral;
    writeNeutralStaged (neutral, fs);
    for (auto& chain : chains)
    {
        for (int k = 0; k < kNumStages; ++k)
        {
            chain.stages[k].reset();
            chain.stages[k].setCoefficients (neutral.rec[stagedPosOfChain[k]]);
        }
        for (auto& d : chain.bandLast)
        {
            d.coeffs = passThroughDBiq();
            d.reset();
        }
    }
    reset();
    setFadeLength (newSampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        mainFadeRemaining[ch] = cutFadeRemaining[ch] = 0;
        // Has to match what the chains were just given, because the next adoption compares the
        // staged set with this one to find out what changed.
        adoptedSet[ch] = neutral;
    }

    const Lock lock (coeffLock);
    staged[0] = neutral;
    staged[1] = neutral;
}

// Silences the filters without a redesign: the single-precision stages keep their coefficients,
// while the double ones go back to a pass-through until the next adoption. A fade in progress is
// dropped.
void CookbookEQ::reset()
{
    for (auto& chain : chains)
    {
        for (auto& st : chain.stages)
            st.reset();
        for (auto& d : chain.bandLast)
        {
            d.coeffs = passThroughDBiq();
            d.reset();
        }
    }
    for (int ch = 0; ch < 2; ++ch)
        mainFadeRemaining[ch] = cutFadeRemaining[ch] = 0;
    // After a reset there is no earlier sound to fade from, so the next adoption switches at once.
    fadeOnAdoption = false;
    // The double stages were cleared above: make sure the next process call adopts the staged
    // set again, so they get their designed values back even when no setter runs in between.
    stagedDirty.store (true, std::memory_order_release);
}

// ------------------------------------------------------------------------------------------------
// Audio thread

CookbookEQ::Flags CookbookEQ::liveFlags() const noexcept
{
    // Returned by value, so adoption can keep the old flags for the set that fades out while the
    // live ones move on.
    Flags f;
    std::memcpy (f.eqIn, eqIn, sizeof (eqIn));
    std::memcpy (f.hpfOn, hpfOn, sizeof (hpfOn));
    std::memcpy (f.lpfOn, lpfOn, sizeof (lpfOn));
    std::memcpy (f.bandActive, bandActive, sizeof (bandActive));
    return f;
}

void CookbookEQ::setLiveFlags (const Flags& f) noexcept
{
    std::memcpy (eqIn, f.eqIn, sizeof (eqIn));
    std::memcpy (hpfOn, f.hpfOn, sizeof (hpfOn));
    std::memcpy (lpfOn, f.lpfOn, sizeof (lpfOn));
    std::memcpy (bandActive, f.bandActive, sizeof (bandActive));
}

// Tells which stages a process call would run for one channel: first the kNumStages chain stages,
// then one entry per band for its double stage. It has to follow the conditions in runMain() and
// runCuts(), because adoption uses the answer to decide which stages restart from silence.
void CookbookEQ::runningStages (const Flags& f, const ChainState& chain, int ch, bool runs[kNumStages + 4]) noexcept
{
    const bool anyBand = f.bandActive[0][ch] || f.bandActive[1][ch] || f.bandActive[2][ch] || f.bandActive[3][ch];
    const bool channelRuns = f.eqIn[ch] && anyBand;
    for (int k = 0; k < kNumStages + 4; ++k)
        runs[k] = false;
    for (int b = 0; b < 4; ++b)
    {
        // With only LMF active, for example, stages 10 to 14 run in full, and the heads 2, 3, 15,
        // 19 and 20 run beside them.
        const BandLayout& L = kBands[b];
        for (int k = 0; k < L.numSlots; ++k)
            runs[L.firstStage + k] = channelRuns && (k < L.headStages || f.bandActive[b][ch]);
        // Looks at the coefficients the chain holds now, so the answer depends on whether it is
        // asked before or after new ones are written.
        runs[kNumStages + b] = channelRuns && f.bandActive[b][ch] && ! chain.bandLast[b].isPassThrough();
    }
    runs[0] = runs[1] = f.eqIn[ch] && f.hpfOn[ch];
    runs[26] = runs[27] = f.eqIn[ch] && f.lpfOn[ch];
}

// Moves the staged set into the running chains and decides per channel and section whether to
// fade. Each process call tries it first; when it cannot finish, stagedDirty stays set and a later
// call tries again.
void CookbookEQ::adoptStagedCoefficients() noexcept
{
    // The acquire pairs with the release in the setters.
    if (adoptionHeld || ! stagedDirty.load (std::memory_order_acquire))
        return;
    // The set being faded in finishes first; the staged one stays waiting until then.
    for (int ch = 0; ch < 2; ++ch)
        if (mainFadeRemaining[ch] > 0 || cutFadeRemaining[ch] > 0)
            return;
    // The audio thread normally does not wait for a setter that is busy designing: if the lock is
    // taken, it keeps the old set for this block. Only blockingAdoption makes it wait.
    std::unique_lock<std::recursive_mutex> lock (coeffLock, std::defer_lock);
    if (blockingAdoption)
        lock.lock();
    else if (! lock.try_lock())
        return;

    const Flags before = liveFlags();
    Flags after;
    std::memcpy (after.eqIn, stagedEqIn, sizeof (stagedEqIn));
    std::memcpy (after.hpfOn, stagedHpfOn, sizeof (stagedHpfOn));
    std::memcpy (after.lpfOn, stagedLpfOn, sizeof (stagedLpfOn));
    std::memcpy (after.bandActive, stagedBandActive, sizeof (stagedBandActive));

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& chain = chains[ch];
        const auto& s = staged[ch];
        auto& last = adoptedSet[ch];

        // What changes audibly in each section of this channel decides whether it fades.
        bool mainChanged = before.eqIn[ch] != after.eqIn[ch], cutChanged = mainChanged;
        // A band's active flag concerns the main section alone, whereas the EQ-in flag concerns
        // both sections and was put into both results above.
        for (int b = 0; b < 4; ++b)
            mainChanged = mainChanged || before.bandActive[b][ch] != after.bandActive[b][ch];
        cutChanged = cutChanged || before.hpfOn[ch] != after.hpfOn[ch] || before.lpfOn[ch] != after.lpfOn[ch];
        for (int k = 0; k < kNumStages; ++k)
        {
            const int pos = stagedPosOfChain[k];
            // Compares bytes, the order n included. A zero that differs only in sign counts as a
            // change too, which costs no more than a fade.
            const bool differs = std::memcmp (&s.rec[pos], &last.rec[pos], sizeof (BiqCoeffs)) != 0;
            // Stages 0, 1, 26 and 27 belong to the cut filters, so moving a cut leaves the bands
            // without a fade, and the reverse.
            if (k < 2 || k >= 26)
                cutChanged = cutChanged || differs;
            else
                mainChanged = mainChanged || differs;
        }
        mainChanged = mainChanged || std::memcmp (s.dbl, last.dbl, sizeof (s.dbl)) != 0;

        bool ran[kNumStages + 4];
        // Has to come before the coefficients are replaced, because it asks the chain whether its
        // double stages are pass-throughs.
        runningStages (before, chain, ch, ran);
        // Copies the old chain with its filter states, so the outgoing set rings on during the
        // fade exactly where it was. Taken any later, the copy would already hold new
        // coefficients.
        fadeChains[ch] = chain;

        // A stage that passes its input unchanged is not run; it waits with zero state.
        for (int k = 0; k < kNumStages; ++k)
        {
            // The state is kept when the order stays the same, so a small parameter change goes on
            // from the present signal; a change of order clears it.
            chain.stages[k].setCoefficients (s.rec[stagedPosOfChain[k]]);
            if (chain.stages[k].isIdentity())
                chain.stages[k].reset();
        }
        for (int b = 0; b < 4; ++b)
            chain.bandLast[b].coeffs = s.dbl[b];
        // Only after the comparisons above, which need the previous set.
        last = s;

        // A stage that did not run until now (its band, cut or channel was off) holds whatever
        // it had when it stopped: it starts again from silence instead.
        bool runs[kNumStages + 4];
        // Now asked with the new flags and the new coefficients; the difference from the earlier
        // answer marks the stages that are starting.
        runningStages (after, chain, ch, runs);
        for (int k = 0; k < kNumStages; ++k)
            if (runs[k] && ! ran[k])
                chain.stages[k].reset();
        for (int b = 0; b < 4; ++b)
            if (runs[kNumStages + b] && ! ran[kNumStages + b])
                chain.bandLast[b].reset();

        // Each counter runs down only in its own process call, and adoption waits until both are
        // at zero. Both processMain() and processHPFLPF() therefore have to keep being called, or
        // a later set stays waiting.
        mainFadeRemaining[ch] = mainChanged && fadeOnAdoption ? fadeLength : 0;
        cutFadeRemaining[ch] = cutChanged && fadeOnAdoption ? fadeLength : 0;
    }
    // Cleared only by reset(), so from the second adoption on audible changes fade.
    fadeOnAdoption = true;
    fadeFlags = before;
    setLiveFlags (after);
    // Cleared while the lock is still held. A setter raises the flag under the same lock, so a
    // change made after this copy cannot be wiped out here.
    stagedDirty.store (false, std::memory_order_release);
}

void CookbookEQ::processMain (juce::AudioBuffer<float>& buffer)
{
    processMain (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void CookbookEQ::processHPFLPF (juce::AudioBuffer<float>& buffer)
{
    processHPFLPF (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

// Runs a section once when nothing fades. Otherwise it runs the old set on a copy of the input and
// the new set in place, then mixes the two. The run function gets chains and flags as arguments,
// so the same code serves both sets.
template <typename Run>
void CookbookEQ::runWithFade (Run run, int* fadeRemaining, float* const* channels, int numCh, int numSamples) noexcept
{
    const int nch = std::min (numCh, 2);
    const bool all[2] { true, true };
    // The second channel's counter is looked at only when that channel is present.
    if (nch <= 0 || (fadeRemaining[0] <= 0 && (nch < 2 || fadeRemaining[1] <= 0)))
    {
        run (chains, liveFlags(), all, channels, numCh, numSamples);
        return;
    }

    const Flags live = liveFlags();
    // Works in pieces of at most kFadePiece samples, which is as much as is copied into
    // fadeScratch at a time.
    for (int done = 0; done < numSamples; done += kFadePiece)
    {
        const int len = std::min (kFadePiece, numSamples - done);
        float* now[2] { channels[0] + done, nch > 1 ? channels[1] + done : nullptr };
        float* old[2] { fadeScratch[0], fadeScratch[1] };
        bool fading[2] { false, false };
        for (int ch = 0; ch < nch; ++ch)
        {
            // The input has to be saved before the new set overwrites it in place.
            fading[ch] = fadeRemaining[ch] > 0;
            if (fading[ch])
                std::copy (now[ch], now[ch] + len, old[ch]);
        }
        // Masked to the fading channels; the other scratch buffer was not filled and must not be
        // processed.
        run (fadeChains, fadeFlags, fading, old, nch, len);
        run (chains, live, all, now, nch, len);

        for (int ch = 0; ch < nch; ++ch)
        {
            if (! fading[ch])
                continue;
            // Its last sample has the new set's full weight.
            int left = fadeRemaining[ch];
            for (int i = 0; i < len && left > 0; ++i, --left)
            {
                // The index counts up as left counts down: with a length of 480 the first sample
                // uses entry 0 and the last, at left = 1, entry 479. The two weights add up to 1,
                // so a signal both sets pass alike keeps its level.
                const float g = fadeCurve[(size_t) (fadeLength - left)];
                now[ch][i] = now[ch][i] * g + old[ch][i] * (1.0f - g);
            }
            // When the fade ends inside a piece, the samples after it already hold the new set's
            // output alone.
            fadeRemaining[ch] = left;
        }
    }
}

void CookbookEQ::processMain (float* const* channels, int numCh, int numSamples) noexcept
{
    // Before the early return, so a call without samples still takes over a waiting set.
    adoptStagedCoefficients();
    if (numSamples <= 0 || channels == nullptr)
        return;
    runWithFade (runMain, mainFadeRemaining, channels, numCh, numSamples);
}

void CookbookEQ::processHPFLPF (float* const* channels, int numCh, int numSamples) noexcept
{
    // Adoption covers the whole set, bands included, so a change staged between the two process
    // calls can be taken over here if no fade is running.
    adoptStagedCoefficients();
    if (numSamples <= 0 || channels == nullptr)
        return;
    runWithFade (runCuts, cutFadeRemaining, channels, numCh, numSamples);
}

// Runs the four bands in chain order. It reads only the chains and flags handed in, not the live
// members, because during a fade it is also called for the outgoing set.
void CookbookEQ::runMain (ChainState* chainPair, const Flags& f, const bool* mask, float* const* channels, int numCh,
                          int numSamples) noexcept
{
    if (! f.eqIn[0] && ! f.eqIn[1])
        return;
    bool any = false;
    for (auto& b : f.bandActive)
        any = any || b[0] || b[1];
    // With no band active the heads do not run either, and the signal passes untouched.
    if (! any)
        return;

    const int nch = std::min (numCh, 2);
    bool runs[2] { false, false };
    for (int ch = 0; ch < nch; ++ch)
        runs[ch] = mask[ch] && f.eqIn[ch]
            && (f.bandActive[0][ch] || f.bandActive[1][ch] || f.bandActive[2][ch] || f.bandActive[3][ch]);

    // Single-precision stages to run per band and channel. The zeros stay for a channel that is
    // masked, bypassed or without an active band, which excludes it everywhere below.
    int toRun[4][2] {};
    DoubleBiquadStage* last[4][2] {};
    for (int b = 0; b < 4; ++b)
        for (int ch = 0; ch < nch; ++ch)
            if (runs[ch])
            {
                toRun[b][ch] = f.bandActive[b][ch] ? kBands[b].numSlots : kBands[b].headStages;
                if (f.bandActive[b][ch] && ! chainPair[ch].bandLast[b].isPassThrough())
                    last[b][ch] = &chainPair[ch].bandLast[b];
            }

    if (nch == 2)
    {
        // Both channels and every band in one pass. Stages that pass their input unchanged are
        // left out: their state stays zero (adoption resets it when they become one).
        StereoSection sections[kNumStages + 4];
        int count = 0;
        for (int b = 0; b < 4; ++b)
        {
            const BandLayout& L = kBands[b];
            for (int k = 0; k < L.numSlots; ++k)
            {
                // The entry is filled first and counted only if a channel uses it; otherwise the
                // next stage overwrites it. At most 24 slots and 4 double stages can be counted,
                // so the array always has room.
                StereoSection& s = sections[count];
                s = {};
                BiquadStage* const stages[2] { &chainPair[0].stages[L.firstStage + k],
                                               &chainPair[1].stages[L.firstStage + k] };
                s.a = k < toRun[b][0] && ! stages[0]->isIdentity() ? stages[0] : nullptr;
                s.b = k < toRun[b][1] && ! stages[1]->isIdentity() ? stages[1] : nullptr;
                if (s.a != nullptr || s.b != nullptr)
                    ++count;
            }
            if (last[b][0] != nullptr || last[b][1] != nullptr)
            {
                // Follows the band's single-precision stages, so the order is the same as in the
                // one-channel path below.
                StereoSection& s = sections[count++];
                s = {};
                s.isDouble = true;
                s.da = last[b][0];
                s.db = last[b][1];
            }
        }
        processStereoChain (sections, count, channels[0], channels[1], numSamples);
        return;
    }

    // The one-channel path: the same stages in the same order, one after another over the whole
    // block.
    for (int b = 0; b < 4; ++b)
    {
        const BandLayout& L = kBands[b];
        for (int k = 0; k < toRun[b][0]; ++k)
            if (! chainPair[0].stages[L.firstStage + k].isIdentity())
                chainPair[0].stages[L.firstStage + k].process (channels[0], numSamples);
        if (last[b][0] != nullptr)
            last[b][0]->process (channels[0], numSamples);
    }
}

// Runs the high-pass and then the low-pass. The combined paths need both channels to have the same
// filters on; every other case goes through the loop at the end.
void CookbookEQ::runCuts (ChainState* chainPair, const Flags& f, const bool* mask, float* const* channels, int numCh,
                          int numSamples) noexcept
{
    if (! f.eqIn[0] && ! f.eqIn[1])
        return;
    if (! f.hpfOn[0] && ! f.hpfOn[1] && ! f.lpfOn[0] && ! f.lpfOn[1])
        return;

    const int nch = std::min (numCh, 2);
    const bool stereo = nch == 2 && mask[0] && mask[1] && f.eqIn[0] && f.eqIn[1];
    if (stereo && f.hpfOn[0] == f.hpfOn[1] && f.lpfOn[0] == f.lpfOn[1])
    {
        // Both channels, both sections of each filter in one pass.
        if (f.hpfOn[0] && f.lpfOn[0])
        {
            // High-pass then low-pass as one cascade of four stages, one pass over the block.
            BiquadStage both[2][4] {
                { chainPair[0].stages[0], chainPair[0].stages[1], chainPair[0].stages[26], chainPair[0].stages[27] },
                { chainPair[1].stages[0], chainPair[1].stages[1], chainPair[1].stages[26], chainPair[1].stages[27] }
            };
            // The cascade takes stages that lie next to each other in memory, but the two filters
            // are at opposite ends of the chain, hence the local copies.
            processStereoCascade (both[0], 4, both[1], 4, nullptr, nullptr, channels[0], channels[1], numSamples);
            for (int ch = 0; ch < 2; ++ch)
            {
                // The copies hold the filter states after this block; without writing them back
                // the next block would start from the old ones.
                chainPair[ch].stages[0] = both[ch][0];
                chainPair[ch].stages[1] = both[ch][1];
                chainPair[ch].stages[26] = both[ch][2];
                chainPair[ch].stages[27] = both[ch][3];
            }
        }
        else if (f.hpfOn[0])
            processStereoCascade (chainPair[0].stages, 2, chainPair[1].stages, 2, nullptr, nullptr, channels[0],
                                  channels[1], numSamples);
        else if (f.lpfOn[0])
            processStereoCascade (chainPair[0].stages + 26, 2, chainPair[1].stages + 26, 2, nullptr, nullptr,
                                  channels[0], channels[1], numSamples);
        return;
    }
    // Chain order keeps the high-pass ahead of the low-pass. Each stage is decided per channel, so
    // one channel can have a filter on while the other has it off.
    for (int k : { 0, 1, 26, 27 })
    {
        const bool on0 = mask[0] && f.eqIn[0] && (k < 2 ? f.hpfOn[0] : f.lpfOn[0]);
        const bool on1 = nch == 2 && mask[1] && f.eqIn[1] && (k < 2 ? f.hpfOn[1] : f.lpfOn[1]);
        if (on0 && on1)
            BiquadStage::processPair (chainPair[0].stages[k], channels[0], chainPair[1].stages[k], channels[1],
                                      numSamples);
        else
        {
            if (on0)
                chainPair[0].stages[k].process (channels[0], numSamples);
            if (on1)
                chainPair[1].stages[k].process (channels[1], numSamples);
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Plain setters

void CookbookEQ::setHPF (float hz, int channel)
{
    const Lock lock (coeffLock);
    const bool on = hz > 0.0f; // NaN counts as off
    const float fs = getSampleRate();
    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch == 0 ? ! addressesA (channel) : ! addressesB (channel))
            continue;
        // Staged with the records under one lock, so adoption never sees a new flag with an old
        // design.
        stagedHpfOn[ch] = on;
        BiqCoeffs& s1 = staged[ch].rec[stagedPosOfChain[0]];
        BiqCoeffs& s2 = staged[ch].rec[stagedPosOfChain[1]];
        if (! on)
        {
            writeCutOff (s1, s2, fs);
            continue;
        }
        // A knob between 5 and 20 Hz is accepted but gives the same corner as 20, since the
        // measured table holds its end values.
        const float k = clampF (hz, 5.0f, 350.0f);
        const float l = hpfMeasuredCorner (k, HPF_L_FC);
        const float r = hpfMeasuredCorner (k, HPF_R_FC);
        const float mid = (l + r) * 0.5f;
        // Full expansion moves a channel halfway from the common corner to its measured one. At
        // 120 Hz the middle is 109.3, so amount 1 gives 108.9 and 109.7 Hz; with digitalF both
        // channels get 109.3.
        const float m = digitalF.load() ? 0.0f : 0.5f * expansionAmount;
        const bool swap = individualitySwap.load();
        // Without the swap channel 0 takes the left table and channel 1 the right one; the swap
        // exchanges them.
        const float own = (ch == 0) == ! swap ? l : r;
        const float corner = mid + m * (own - mid);
        const int ver = eqVersion.load();
        writeHpfChannel (s1, s2, fs, corner, ver == 1 || ver == 2);
    }
    stagedDirty.store (true, std::memory_order_release);
}

void CookbookEQ::setLPF (float hz, int channel)
{
    const Lock lock (coeffLock);
    // Both ends of the range mean off, and so does a NaN, which fails both comparisons.
    const bool on = hz > 100.0f && hz < 24000.0f;
    const float fs = getSampleRate();
    // The second limit keeps the corner below Nyquist, where the tangent in the design has its
    // pole: at 44.1 kHz a setting of 22000 becomes 21609 Hz. Settings between 100 and 1000 Hz are
    // on but run at 1000.
    const float corner = std::min ((float) (0.49 * (double) fs), clampF (hz, 1000.0f, 22000.0f));
    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch == 0 ? ! addressesA (channel) : ! addressesB (channel))
            continue;
        stagedLpfOn[ch] = on;
        BiqCoeffs& s1 = staged[ch].rec[stagedPosOfChain[26]];
        BiqCoeffs& s2 = staged[ch].rec[stagedPosOfChain[27]];
        if (on)
            writeLpfChannel (s1, s2, fs, corner, eqVersion.load() != 0);
        else
            writeCutOff (s1, s2, fs);
    }
    stagedDirty.store (true, std::memory_order_release);
}

void CookbookEQ::setEQIn (bool on, int channel)
{
    const Lock lock (coeffLock);
    // A negative channel sets both flags, and 0 only the first.
    if (channel <= 0)
        stagedEqIn[0] = on;
    if (channel != 0)
        stagedEqIn[1] = on;
    stagedDirty.store (true, std::memory_order_release);
}

void CookbookEQ::setAnalogExpansion (float amount)
{
    // Stores the amount without redesigning anything or raising stagedDirty, so it is heard only
    // after setHPF() and the band setters have run again.
    const Lock lock (coeffLock);
    expansionAmount = amount > 0.0f ? std::min (amount, 1.0f) : 0.0f; // NaN gives 0
}

// Like the four switches below, this is only read by later designs; records already staged stay as
// they are.
void CookbookEQ::setEqVersion (int version) { eqVersion.store (std::clamp (version, 0, 3)); }
void CookbookEQ::setDigitalF (bool on) { digitalF.store (on); }
void CookbookEQ::setDigitalQ (bool on) { digitalQ.store (on); }
void CookbookEQ::setDigitalG (bool on) { digitalG.store (on); }
void CookbookEQ::setIndividualitySwap (bool on) { individualitySwap.store (on); }

float CookbookEQ::getExpansionAmount() const
{
    const Lock lock (coeffLock);
    return expansionAmount;
}

bool CookbookEQ::isBandActiveStaged (int band, int channel) const
{
    const Lock lock (coeffLock);
    // Reports the staged flag, which can be ahead of the one the audio thread is using.
    return stagedBandActive[std::clamp (band, 0, 3)][channel > 0 ? 1 : 0];
}

// ------------------------------------------------------------------------------------------------
// Expansion rule

float CookbookEQ::aeL (float l, float r, float amount) const
{
    // Moves a channel from the mean of the two values toward its own, by half the amount. With l =
    // 0.9, r = 1.1 and amount 1 this gives 0.95, and aeR() gives 1.05.
    const float mid = 0.5f * (l + r);
    const float own = individualitySwap.load() ? r : l;
    return mid + 0.5f * amount * (own - mid);
}

float CookbookEQ::aeR (float l, float r, float amount) const
{
    const float mid = 0.5f * (l + r);
    const float own = individualitySwap.load() ? l : r;
    return mid + 0.5f * amount * (own - mid);
}

float CookbookEQ::aeRatio (float l, float r, float amount, int channel) const
{
    const float mid = 0.5f * (l + r);
    // A mean near zero cannot serve as a divisor; a ratio of 1 leaves the channel as dialled.
    if (std::abs (mid) <= 1.0e-9f)
        return 1.0f;
    return (channel == 1 ? aeR (l, r, amount) : aeL (l, r, amount)) / mid;
}

// ------------------------------------------------------------------------------------------------
// Band setters

const rindle::eqdata::BandTbl& CookbookEQ::modelFor (int band, int version, bool bell) const noexcept
{
    using namespace rindle::eqdata;
    // The bell choice matters only for LF and HF in versions 1 to 3; the middle bands and version
    // 0 have one table each.
    switch (version)
    {
        case 1:
            switch (band)
            {
                case LF:
                    return bell ? BROWN_LF_Bell_TBL : BROWN_LF_Shelf_TBL;
                case LMF:
                    return BROWN_LMF_TBL;
                case HMF:
                    return BROWN_HMF_TBL;
                default:
                    return bell ? BROWN_HF_Bell_TBL : BROWN_HF_Shelf_TBL;
            }
        case 2:
            switch (band)
            {
                case LF:
                    return bell ? ORANGE_LF_Bell_TBL : ORANGE_LF_Shelf_TBL;
                case LMF:
                    return ORANGE_LMF_TBL;
                case HMF:
                    return ORANGE_HMF_TBL;
                default:
                    return bell ? ORANGE_HF_Bell_TBL : ORANGE_HF_Shelf_TBL;
            }
        case 3:
            switch (band)
            {
                case LF:
                    return bell ? BLACK_LF_Bell_TBL : BLACK_LF_Shelf_TBL;
                case LMF:
                    return BLACK_LMF_TBL;
                case HMF:
                    return BLACK_HMF_TBL;
                default:
                    return bell ? BLACK_HF_Bell_TBL : BLACK_HF_Shelf_TBL;
            }
        default:
            switch (band)
            {
                case LF:
                    return G_LF_TBL;
                case LMF:
                    return G_LMF_TBL;
                case HMF:
                    return G_HMF_TBL;
                default:
                    return G_HF_TBL;
            }
    }
}

void CookbookEQ::setLF (float hz, float gainDb, bool bell, int channel)
{
    // The zero q has no effect: for LF and HF, computeBandStages() passes 0 to the table whatever
    // it is given.
    setBand (LF, hz, gainDb, 0.0f, bell, channel);
}
void CookbookEQ::setHF (float hz, float gainDb, bool bell, int channel)
{
    setBand (HF, hz, gainDb, 0.0f, bell, channel);
}
void CookbookEQ::setLMF (float hz, float gainDb, float q, int channel) { setBand (LMF, hz, gainDb, q, false, channel); }
void CookbookEQ::setHMF (float hz, float gainDb, float q, int channel) { setBand (HMF, hz, gainDb, q, false, channel); }

// Designs one band for both channels together, then writes the flag and records only for the
// addressed ones. The other channel keeps its earlier design.
void CookbookEQ::setBand (int band, float hz, float gainDb, float q, bool bell, int channel)
{
    const Lock lock (coeffLock);
    EqStage own[2][etbl::kMaxStages];
    bool active = false, follow = true;
    const int n = computeBandStages (band, hz, gainDb, q, bell, own[0], own[1], active, follow);
    if (addressesA (channel))
        stagedBandActive[band][0] = active;
    if (addressesB (channel))
        stagedBandActive[band][1] = active;

    const float fs = getSampleRate();
    const BandLayout& layout = kBands[band];
    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch == 0 ? ! addressesA (channel) : ! addressesB (channel))
            continue;
        // Eight is the largest numSlots in kBands, that of LF.
        BiqCoeffs* slots[8];
        // A band's slots are neighbours in the chain but scattered in the staged set: the first
        // three of LF are at positions 2, 3 and 10.
        for (int k = 0; k < layout.numSlots; ++k)
            slots[k] = &staged[ch].rec[stagedPosOfChain[layout.firstStage + k]];
        writeEStageCascade (fs, own[ch], n, slots, layout.numSlots, staged[ch].dbl[band], follow);
    }
    stagedDirty.store (true, std::memory_order_release);
}

// Answers what setBand() would design without staging it. The caller's array has to hold the
// returned count, which the layout limits to 9 at most.
int CookbookEQ::bandStages (int band, float hz, float gainDb, float q, bool bell, int channel, EqStage* out,
                            bool* followOut) const
{
    const Lock lock (coeffLock);
    EqStage own[2][etbl::kMaxStages];
    bool active = false, follow = true;
    const int n = computeBandStages (std::clamp (band, 0, 3), hz, gainDb, q, bell, own[0], own[1], active, follow);
    if (followOut != nullptr)
        *followOut = follow;
    std::copy (own[channel == 1 ? 1 : 0], own[channel == 1 ? 1 : 0] + n, out);
    return n;
}

// Turns the dials into two lists of stages, one per channel. The table gives a common list,
// pinning adjusts it to the dials, and the channel deviations are applied last. It is const and
// stages nothing; the callers hold the lock because expansionAmount is read here.
int CookbookEQ::computeBandStages (int band, float hz, float gainDb, float q, bool bell, EqStage* outA, EqStage* outB,
                                   bool& active, bool& follow) const
{
    const int ver = std::clamp (eqVersion.load(), 0, 3);
    const bool pink = ver == 0;
    const bool dF = digitalF.load(), dQ = digitalQ.load(), dG = digitalG.load();
    const float fs = getSampleRate();
    const BandLayout& layout = kBands[band];
    const bool hasQ = band == LMF || band == HMF;

    // Values that are not numbers stage a flat band rather than poisoning the designs.
    if (! std::isfinite (gainDb))
        gainDb = 0.0f;
    if (! std::isfinite (q) || q <= 0.0f)
        q = 1.0f;

    const float gmax = kStyleMaxGainDb[ver];
    const float g = clampF (gainDb, -gmax, gmax);
    // Tested on the clamped gain. An inactive band still gets its list, as its heads can run
    // beside another band.
    active = std::abs (g) > 1.0e-4f;

    float f = hz;
    switch (band)
    {
        case LF:
            f = clampF (hz, 30.0f, 450.0f);
            break;
        case HF:
            f = clampF (hz, 1500.0f, 16000.0f);
            break;
        case LMF:
            // Version 0 takes the dialled frequency of the middle bands without a range limit.
            f = pink ? hz : clampF (hz, 200.0f, 2500.0f);
            break;
        default:
            f = pink ? hz : clampF (hz, 600.0f, 7000.0f);
            break;
    }
    // Catches what the clamps let through, such as a NaN, and uses the low end of the band's
    // range.
    if (! std::isfinite (f) || f <= 0.0f)
        f = band == LF ? 30.0f : band == LMF ? 200.0f : band == HMF ? 600.0f : 1500.0f;

    const rindle::eqdata::BandTbl& model = modelFor (band, ver, bell);
    EqStage stages[etbl::kMaxStages];
    // A longer list is cut at the end to what the band's slots and its double stage can hold.
    const int n = std::min (etbl::interpBand (model, f, hasQ ? q : 0.0f, g, stages), layout.stageLimit);

    if (hasQ && dQ)
    {
        // The dialled Q goes to the stage with the largest gain in either direction; on a tie the
        // earlier one keeps it.
        int d = 0;
        for (int i = 1; i < n; ++i)
            if (std::abs (stages[i].gainDb) > std::abs (stages[d].gainDb))
                d = i;
        stages[d].q = std::max (q, 0.05f);
    }

    // Pinning measures levels, so it is done where the band's features lie far below Nyquist (see
    // pinningRate) and the designs then realise the pinned list at the host rate. Where the list
    // pinned at the host rate with the matched designs already gives that curve, the band keeps
    // exactly that (so dials that were right stay as they were).
    const float pinRate = (float) pinningRate (fs);
    EqStage hostPinned[etbl::kMaxStages];
    std::copy (stages, stages + n, hostPinned);
    // Versions 1 to 3 always pin frequency and gain. Version 0 does so only as its digital
    // switches ask, and on the shelf bands digitalQ alone does not trigger it.
    auto pin = [&] (EqStage* st, float rate)
    {
        if (! pink)
            pinStagesToDial (st, n, rate, f, g, true, true, false);
        else
        {
            const bool shelfBand = band == LF || band == HF;
            const bool pinNow = shelfBand ? (dF || dG) : (dF || dQ || dG);
            if (pinNow)
                pinStagesToDial (st, n, rate, f, g, dF, dG, shelfBand);
        }
    };
    pin (stages, pinRate);
    if (pinRate != fs)
        pin (hostPinned, fs);
    else
        std::copy (stages, stages + n, hostPinned);
    // When follow is true, the list pinned at pinRate is kept and its rate also sets the frequency
    // limit further down. When it is false, the list pinned at the host rate replaces it.
    follow = ! matchedFollowsReference (hostPinned, n, stages, n, (double) fs, g);
    if (! follow)
        std::copy (hostPinned, hostPinned + n, stages);

    // Channel individuality: each channel's measured deviation from the mid of the two channels.
    float rf[2] { 1.0f, 1.0f }, rq[2] { 1.0f, 1.0f }, rg[2] { 1.0f, 1.0f };
    const float e = expansionAmount;
    if (e > 1.0e-4f)
    {
        // The tables keep separate measurements for cut (0) and boost (1); a gain of zero reads
        // the boost side.
        const int side = g >= 0.0f ? 1 : 0;
        if (! hasQ)
        {
            const float* anchors = band == LF ? LF_HZ : HF_HZ;
            const auto& corner = band == LF ? lf_lut::CORNER : hf_lut::CORNER;
            const auto& plateau = band == LF ? lf_lut::PLATEAU : hf_lut::PLATEAU;
            auto interp = [&] (const float (*tbl)[2][2], int lr)
            {
                // The two ends are held, so the logarithms below only see frequencies between two
                // anchors.
                if (f <= anchors[0])
                    return tbl[0][side][lr];
                if (f >= anchors[4])
                    return tbl[4][side][lr];
                int i = 0;
                // Stops at 3 at the latest, so i + 1 stays within the five anchors.
                while (i < 3 && f > anchors[i + 1])
                    ++i;
                const float v0 = tbl[i][side][lr], v1 = tbl[i + 1][side][lr];
                return v0 + (v1 - v0) * std::log (f / anchors[i]) / std::log (anchors[i + 1] / anchors[i]);
            };
            const float cL = interp (corner, 0), cR = interp (corner, 1);
            // Sizes only, so the ratio scales a gain without touching its sign.
            const float pL = std::abs (interp (plateau, 0)), pR = std::abs (interp (plateau, 1));
            for (int ch = 0; ch < 2; ++ch)
            {
                // A digital switch removes the difference between the channels for its own
                // parameter and leaves the others.
                rf[ch] = dF ? 1.0f : aeRatio (cL, cR, e, ch);
                rg[ch] = dG ? 1.0f : aeRatio (pL, pR, e, ch);
            }
        }
        else
        {
            const bool lmf = band == LMF;
            // Limits the lookup alone; the stages keep the frequency computed above.
            const float fa = lmf ? clampF (f, 50.0f, 2500.0f) : clampF (f, 600.0f, 18000.0f);
            const float qa = clampF (q, 0.4f, 2.8f);
            const PeakCell cell = lmf ? interpolatePeakCell<3> (fa, qa, lmf_lut::FREQ_ANCHORS, lmf_lut::Q_KNOB_ANCHORS,
                                                                g >= 0.0f ? lmf_lut::BOOST : lmf_lut::CUT)
                                      : interpolatePeakCell<3> (fa, qa, hmf_lut::FREQ_ANCHORS, hmf_lut::Q_KNOB_ANCHORS,
                                                                g >= 0.0f ? hmf_lut::BOOST : hmf_lut::CUT);
            for (int ch = 0; ch < 2; ++ch)
            {
                rf[ch] = dF ? 1.0f : aeRatio (cell.fL, cell.fR, e, ch);
                rq[ch] = dQ ? 1.0f : aeRatio (cell.qL, cell.qR, e, ch);
                rg[ch] = dG ? 1.0f : aeRatio (std::abs (cell.gL), std::abs (cell.gR), e, ch);
            }
        }
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        EqStage* own = ch == 0 ? outA : outB;
        std::copy (stages, stages + n, own);
        // Ratios of exactly 1 skip the scaling and its limits, so without expansion both channels
        // get identical lists.
        if (rf[ch] != 1.0f || rq[ch] != 1.0f || rg[ch] != 1.0f)
        {
            for (int i = 0; i < n; ++i)
            {
                // The upper limit belongs to the rate at which the list was pinned, for instance
                // 23520 Hz at 48 kHz. All stages move by the same ratio, which keeps their spacing
                // unless a limit is reached.
                own[i].fc = clampF (own[i].fc * rf[ch], 1.0f, (float) (0.49 * (double) (follow ? pinRate : fs)));
                own[i].gainDb *= rg[ch];
                // The Q deviation applies to peak stages only; shelves keep their table value.
                if (own[i].type == etbl::Peak)
                    own[i].q = std::max (own[i].q * rq[ch], 0.05f);
            }
        }
    }
    return n;
}

// ------------------------------------------------------------------------------------------------
// Response curves

CookbookEQ::ResponseSnapshot CookbookEQ::snapshotResponse (int channel) const
{
    ResponseSnapshot snap;
    const int ch = channel > 0 ? 1 : 0;
    {
        // The lock is held only while copying, so drawing a curve does not keep a setter or an
        // adoption waiting.
        const Lock lock (coeffLock);
        // Reorders the records from staged to chain order, which is what evalResponseDb() expects.
        for (int k = 0; k < kNumStages; ++k)
            snap.stages[k] = staged[ch].rec[stagedPosOfChain[k]];
        for (int b = 0; b < 4; ++b)
            snap.doubleStages[b] = staged[ch].dbl[b];
        snap.hpfOn = stagedHpfOn[ch];
        snap.lpfOn = stagedLpfOn[ch];
        snap.eqIn = stagedEqIn[ch];
    }
    snap.sampleRate = getSampleRate();
    return snap;
}

float CookbookEQ::evalResponseDb (const ResponseSnapshot& s, float hz)
{
    if (! s.eqIn)
        return 0.0f;
    const double w = kTwoPi * (double) hz / (double) s.sampleRate;
    const double cw = std::cos (w), sw = std::sin (w);
    // Sections in series multiply, so one logarithm at the end replaces a sum of decibels.
    double product = 1.0;
    if (s.hpfOn)
        product *= evalMag (s.stages[0], cw, sw) * evalMag (s.stages[1], cw, sw);
    for (int k = 2; k <= 25; ++k)
        product *= evalMag (s.stages[k], cw, sw);
    for (const auto& d : s.doubleStages)
        product *= evalMagD (d, cw, sw);
    if (s.lpfOn)
        product *= evalMag (s.stages[26], cw, sw) * evalMag (s.stages[27], cw, sw);
    // The floor limits the curve to -120 dB and keeps the logarithm away from zero, for instance
    // at the high-pass zero at 0 Hz.
    return (float) (20.0 * std::log10 (std::max (product, 1.0e-6)));
}

void CookbookEQ::computeFreqResponse (float* outDb, const float* freqsHz, int count, int channel) const
{
    if (outDb == nullptr || freqsHz == nullptr || count <= 0)
        return;
    // One snapshot serves all points, so a setter running meanwhile cannot mix two settings in a
    // curve.
    const ResponseSnapshot snap = snapshotResponse (channel);
    for (int i = 0; i < count; ++i)
        outDb[i] = evalResponseDb (snap, freqsHz[i]);
}

void CookbookEQ::computeCutResponse (float* outDb, const float* freqsHz, int count, int channel) const
{
    if (outDb == nullptr || freqsHz == nullptr || count <= 0)
        return;
    const int ch = channel > 0 ? 1 : 0;
    BiqCoeffs h0, h1, l0, l1;
    bool hOn, lOn, in;
    {
        // Copies only the four cut records and the flags, so the band records need not be read for
        // this curve.
        const Lock lock (coeffLock);
        h0 = staged[ch].rec[stagedPosOfChain[0]];
        h1 = staged[ch].rec[stagedPosOfChain[1]];
        l0 = staged[ch].rec[stagedPosOfChain[26]];
        l1 = staged[ch].rec[stagedPosOfChain[27]];
        hOn = stagedHpfOn[ch];
        lOn = stagedLpfOn[ch];
        in = stagedEqIn[ch];
    }
    // Nothing in the cut path changes the level here, so the curve is flat at 0 dB.
    if (! in || (! hOn && ! lOn))
    {
        std::fill (outDb, outDb + count, 0.0f);
        return;
    }
    const double fs = getSampleRate();
    for (int i = 0; i < count; ++i)
    {
        const double w = kTwoPi * (double) freqsHz[i] / fs;
        const double cw = std::cos (w), sw = std::sin (w);
        double product = 1.0;
        if (hOn)
            product *= evalMag (h0, cw, sw) * evalMag (h1, cw, sw);
        if (lOn)
            product *= evalMag (l0, cw, sw) * evalMag (l1, cw, sw);
        outDb[i] = (float) (20.0 * std::log10 (std::max (product, 1.0e-6)));
    }
}

} // namespace rindle
