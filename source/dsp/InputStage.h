#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/AsymTanhClipper.h"
#include "dsp/LinearRamp.h"
#include "dsp/LowEndCut.h"
#include "dsp/SoftSatLUT.h"

#include <cmath>
#include <vector>

namespace rindle
{

/** The non-linear input stage at the non-linear rate: the low-end cut of its input, the
    residual tables, the clipper drive and the output clipper, with the ramps that let drive,
    expansion, morph, mute and clipper-drive changes glide instead of step.

    It knows nothing of parameters: the caller reads them and hands over plain values in a
    `Settings` record per chunk. The neural stage, which runs between `process` and
    `processClipper` in the engines' mode, shares the cut, the ramps and the scratch buffers
    through the accessors in the last section.

    `prepare`, `reset` and `adoptSwitch` run while no block does (prepare, or the silent point
    of a switch on the audio thread); `prepare` alone allocates. Everything else runs on the
    audio thread and neither allocates, locks nor waits. */
class InputStage
{
public:
    /** One chunk's settings. */
    struct Settings
    {
        int numChannels = 2;         // 1 or 2 channels take part
        bool midSide = false;        // channels 0 and 1 carry mid and side
        int inputPath = 0;           // 0 mic low impedance, 1 mic high impedance, 2 line
        bool morphing = false;       // both microphone paths blend by the morph position
        double driveDepth = 0.0;     // 0..1
        double expansionDepth = 0.0; // 0..0.5
        bool driveMuted = false;
        bool expansionMuted = false;
        double lowEndCut = 0.0; // the cut's control value, 0..10; at most 1e-4 is off
        bool lowEndCutMuted = false;
        bool residualTables = true; // false while the neural engines shape the signal instead
        float clipDriveGain = 1.0f; // linear gain in front of the clipper (applies with the clipper off too)
    };

    /** Gain reduction the clipper applied to each channel in one call (0 where none). */
    struct ClipReduction
    {
        float channel[2] { 0.0f, 0.0f };
    };

    /** The fade-in of the expansion path of the neural stage: armed while the expansion is
        silent, so that the next time it sounds it fades in instead of stepping in. */
    struct ExpansionFade
    {
        bool armed = false;
        int remaining = 0, length = 0;

        void start (int samples) noexcept
        {
            length = remaining = samples;
            armed = false;
        }
        /** The next sample's weight, 0 rising to 1 (1 once the fade is over). */
        double next() noexcept
        {
            if (remaining <= 0)
                return 1.0;
            const double f = 1.0 - (double) remaining / (double) juce::jmax (1, length);
            --remaining;
            return f;
        }
    };

    /** Copies the embedded residual tables and clipper fit (parsed once per process). */
    InputStage();

    /** Sizes the scratch for blocks of up to `maxBlockSize` samples at the stage's rate (times
        four for oversampling, which the caller may adopt later), sets the rate and starts every
        ramp settled at `initial`'s mutes and clipper drive. Allocates. */
    void prepare (double sampleRate, int maxBlockSize, const Settings& initial);

    /** Forgets the signal's history: clears the filters, settles every ramp at its target and
        disarms the expansion fade. The rate and the clipper mode stay. */
    void reset() noexcept;

    /** At the silent point of a structural switch: the rate the stage now runs at, the clipper
        mode (0 off, 1 practical, 2 accurate) and where the morph stands. Clears the cut. */
    void adoptSwitch (double sampleRate, int clipperMode, double morphPosition) noexcept;

    /** The morph position (0 low, 1 high impedance) follows `position` over the 5 ms ramp.
        Returns whether the chunk blends both microphone paths. */
    bool followMorph (double position) noexcept;
    /** The morph stands at `position` with nothing under way. */
    void snapMorph (double position) noexcept;
    double morphPosition() const noexcept { return morph.current; }

    /** Takes up the chunk's settings (ramp targets, the cut's corner) and, when the settings
        ask for them, adds the residual tables' output to `block` in place. Runs every chunk,
        whichever stage shapes the signal. */
    void process (juce::dsp::AudioBlock<float>& block, int numSamples, const Settings& s) noexcept;

    /** The clipper drive, then the clipper unless it is off. Nothing non-finite leaves a
        clipper that is on. */
    ClipReduction processClipper (juce::dsp::AudioBlock<float>& block, int numSamples, const Settings& s) noexcept;

    /** The clipper drive stands at unity with nothing under way. */
    bool clipDriveAtUnity() const noexcept;

    const SoftSatLUT& residualTables() const noexcept { return tables; }
    const AsymTanhClipper& clipper() const noexcept { return clip; }
    /** Embedded tables and clipper fit that failed to load at construction (0 when all loaded). */
    int embeddedLoadFailures() const noexcept { return loadFailures; }

    //==============================================================================================
    // Shared with the neural stage (audio thread, after `process` in the same chunk).

    /** The low-end cut is active for the chunk that `process` took up. */
    bool lowEndCutOn() const noexcept { return cutOn; }
    /** The drive is, or is still fading, audible. */
    bool driveAudible() const noexcept;
    /** The expansion is, or is still fading, audible. */
    bool expansionAudible() const noexcept;

    /** Next sample of the drive weight (depth times mute), the expansion weight and the morph. */
    double nextDrive() noexcept { return driveDepthRamp.next() * (double) driveMuteRamp.next(); }
    double nextExpansion() noexcept { return expansionDepthRamp.next() * (double) expansionMuteRamp.next(); }
    double nextMorph() noexcept { return morph.next(); }

    /** Channel c (0 or 1) of n samples through the block's low-end cut into the stage's scratch
        (the n samples from the start of the block that `process` took up); returns the scratch. */
    const float* lowCutCopy (int c, const float* x, int n) noexcept;
    /** Clears the cut of the pipeline-aligned copies (its delay line was set up or cleared). */
    void clearPipelinedCut() noexcept;

    ExpansionFade& expansionFade() noexcept { return fade; }

    /** Samples each scratch buffer holds. */
    int scratchCapacity() const noexcept { return (int) expansionOutBuf.size(); }
    /** Engine output scratch: `set` 0 for the single or first path, 1 for the second. */
    float* engineOut (int set, int c) noexcept { return (set == 0 ? engineOutA : engineOutB)[c == 0 ? 0 : 1].data(); }
    float* expansionOut() noexcept { return expansionOutBuf.data(); }
    double* driveWeights() noexcept { return driveBuf.data(); }
    double* expansionWeights() noexcept { return expansionBuf.data(); }
    double* morphWeights() noexcept { return morphBuf.data(); }

    /** Seconds over which the low-end cut's corner glides to a new setting, and over which the
        cut fades in or out when it is switched on or off. */
    static constexpr double kCutGlideSeconds = 0.02;

private:
    void takeUpSettings (const Settings& s) noexcept;
    void takeUpCut (const Settings& s, int numSamples) noexcept;
    /** Sample i of the block through one channel's cut: the high-pass output, or while the cut
        glides, the high-pass at that sample's corner blended with its input by the cut's weight. */
    double cutSample (LowEndCutSection& cut, double x, int i) noexcept
    {
        if (! cutGliding)
            return cut.process (x);
        if (cut.g != cutCornerBuf[(size_t) i])
            cut.setCorner (cutCornerBuf[(size_t) i]);
        const double hp = cut.process (x);
        return x + cutWeightBuf[(size_t) i] * (hp - x);
    }
    void applyResidualTables (juce::dsp::AudioBlock<float>& block, int n, const Settings& s) noexcept;
    void setClipperMode (int clipperMode) noexcept;
    int rampSteps() const noexcept { return (int) std::floor (rate * 0.005); }
    int cutGlideSteps() const noexcept { return (int) std::floor (rate * kCutGlideSeconds); }

    // Models, read-only once constructed.
    SoftSatLUT tables;
    AsymTanhClipper clip;
    int loadFailures = 0;

    double rate = 48000.0;

    // The cut of the block's signal and of the pipeline-aligned copies, channels 0 and 1.
    LowEndCutSection cutMain[2], cutPipelined[2];
    bool cutOn = false;
    // The cut's control value (0..10, so the glide is even in octaves) and its weight (0 out,
    // 1 in): a jump of the control would step the filtered copy the stages shape, and the
    // models turn such a step into a click. While either moves (`cutGliding`), the block's
    // per-sample corners (g) and weights are in the two buffers.
    LinearRamp<double> cutControl, cutWeight;
    bool cutGliding = false, cutPrimed = false;

    // Drive and expansion depths ramp over 5 ms at the stage's rate; the first chunk after a
    // prepare or reset starts them at its values.
    LinearRamp<double> driveDepthRamp, expansionDepthRamp;
    bool depthRampsPrimed = false;
    LinearRamp<float> driveMuteRamp, expansionMuteRamp, clipDriveRamp;
    LinearRamp<double> morph;
    ExpansionFade fade;

    // Scratch (sized by prepare).
    std::vector<float> cutScratch[2], engineOutA[2], engineOutB[2], expansionOutBuf;
    std::vector<double> driveBuf, expansionBuf, morphBuf, cutCornerBuf, cutWeightBuf;
};

} // namespace rindle
