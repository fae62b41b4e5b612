// The non-linear input stage. Everything here except the constructor and prepare runs while
// the audio thread owns the stage and neither allocates nor locks.
#include "dsp/InputStage.h"

#include "dsp/EmbeddedTables.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace rindle
{

namespace
{
SoftSatLUT::Ch tableChannelFor (int c, bool midSide) noexcept
{
    // In M/S the mid channel takes the second measured channel and the side the first,
    // matching the EQ's channel individuality.
    if (c == 0)
        return midSide ? SoftSatLUT::Right : SoftSatLUT::Left;
    return midSide ? SoftSatLUT::Left : SoftSatLUT::Right;
}

// The embedded tables and clipper fit, parsed once per process on first use (a function-
// local static: thread-safe however many instances are created at once) and then only
// read. Every instance copies them; the copies share the parsed tables.
struct EmbeddedNonLinear
{
    SoftSatLUT tables;
    AsymTanhClipper clipper;
    int failures = 0;
};

const EmbeddedNonLinear& embeddedNonLinear()
{
    static const EmbeddedNonLinear parsed = []
    {
        EmbeddedNonLinear e;
        for (const auto& t : embeddedResidualTables())
            if (! e.tables.loadFromJsonString (t.text(), t.path, t.ch))
                ++e.failures;

        // The stage's initial clipper values, then the embedded fit on top.
        e.clipper.setMode (AsymTanhClipper::Practical);
        if (! e.clipper.loadFromJsonString (embeddedClipperFitText()))
            ++e.failures;
        return e;
    }();
    return parsed;
}
} // namespace

//==================================================================================================
// Construction and preparation

InputStage::InputStage()
{
    // A failed load leaves that table empty (residual 0) or the clipper at its built-in fit;
    // the count lets tests and diagnostics see a broken embedding instead of a quietly
    // different sound.
    const auto& e = embeddedNonLinear();
    tables = e.tables;
    const auto mode = clip.getMode();
    const bool bypass = clip.isBypassed();
    clip = e.clipper;
    clip.setMode (mode);
    clip.setBypassed (bypass);
    loadFailures = e.failures;

    jassert (loadFailures == 0);
}

void InputStage::prepare (double sampleRate, int maxBlockSize, const Settings& initial)
{
    rate = sampleRate;

    // Room for the largest block at four times oversampling, plus a little slack.
    const size_t len = (size_t) (4 * juce::jmax (1, maxBlockSize) + 16);
    for (int ch = 0; ch < 2; ++ch)
    {
        cutScratch[ch].assign (len, 0.0f);
        engineOutA[ch].assign (len, 0.0f);
        engineOutB[ch].assign (len, 0.0f);
    }
    expansionOutBuf.assign (len, 0.0f);
    driveBuf.assign (len, 0.0);
    expansionBuf.assign (len, 0.0);
    morphBuf.assign (len, 0.0);
    cutCornerBuf.assign (len, 0.0);
    cutWeightBuf.assign (len, 0.0);

    const int steps = rampSteps();
    clipDriveRamp.reset (steps, initial.clipDriveGain);
    driveMuteRamp.reset (steps, initial.driveMuted ? 0.0f : 1.0f);
    expansionMuteRamp.reset (steps, initial.expansionMuted ? 0.0f : 1.0f);
    reset();
}

void InputStage::reset() noexcept
{
    for (auto* sections : { cutMain, cutPipelined })
        for (int ch = 0; ch < 2; ++ch)
            sections[ch].clear();
    cutOn = false;
    cutGliding = false;
    cutPrimed = false;

    depthRampsPrimed = false;
    driveMuteRamp.snap (driveMuteRamp.target);
    expansionMuteRamp.snap (expansionMuteRamp.target);
    clipDriveRamp.snap (clipDriveRamp.target);
    morph.snap (morph.target);
    fade.armed = false;
    fade.remaining = 0;

    for (auto* buffers : { cutScratch, engineOutA, engineOutB })
        for (int ch = 0; ch < 2; ++ch)
            std::fill (buffers[ch].begin(), buffers[ch].end(), 0.0f);
    std::fill (expansionOutBuf.begin(), expansionOutBuf.end(), 0.0f);
    for (auto* weights : { &driveBuf, &expansionBuf, &morphBuf, &cutCornerBuf, &cutWeightBuf })
        std::fill (weights->begin(), weights->end(), 0.0);
}

void InputStage::adoptSwitch (double sampleRate, int clipperMode, double morphPosition) noexcept
{
    setClipperMode (clipperMode);
    rate = sampleRate;

    const int steps = rampSteps();
    driveMuteRamp.retime (steps);
    expansionMuteRamp.retime (steps);
    clipDriveRamp.retime (steps);

    morph.length = steps;
    morph.snap (morphPosition);

    // At the silent point the cut starts from a clear state where the next chunk's setting asks.
    for (auto& s : cutMain)
        s.clear();
    cutPrimed = false;
}

void InputStage::setClipperMode (int clipperMode) noexcept
{
    // "OFF", "Practical", "Accurate".
    if (clipperMode <= 0)
    {
        clip.setBypassed (true);
        return;
    }
    clip.setBypassed (false);
    clip.setMode (clipperMode >= 2 ? AsymTanhClipper::Accurate : AsymTanhClipper::Practical);
}

bool InputStage::followMorph (double position) noexcept
{
    morph.setTarget (position);
    return ! LinearRamp<double>::approximatelyEqual (morph.current, morph.target)
        || (morph.target != 0.0 && morph.target != 1.0);
}

void InputStage::snapMorph (double position) noexcept { morph.snap (position); }

//==================================================================================================
// Settings of a chunk and the low-end cut

// Aims the ramps at the chunk's settings: a drive or expansion change then glides over 5 ms
// instead of stepping at the chunk boundary.
void InputStage::takeUpSettings (const Settings& s) noexcept
{
    driveMuteRamp.setTarget (s.driveMuted ? 0.0f : 1.0f);
    expansionMuteRamp.setTarget (s.expansionMuted ? 0.0f : 1.0f);

    const int steps = rampSteps();
    if (! depthRampsPrimed)
    {
        driveDepthRamp.reset (steps, s.driveDepth);
        expansionDepthRamp.reset (steps, s.expansionDepth);
        depthRampsPrimed = true;
    }
    else
    {
        if (driveDepthRamp.length != steps)
            driveDepthRamp.retime (steps);
        if (expansionDepthRamp.length != steps)
            expansionDepthRamp.retime (steps);
        driveDepthRamp.setTarget (s.driveDepth);
        expansionDepthRamp.setTarget (s.expansionDepth);
    }
}

// The low-end cut follows its setting without a step: a new corner is reached in a glide of
// kCutGlideSeconds (even in octaves), and switching the cut on or off fades between the filtered
// and the plain signal over the same time. A cut that was out starts at the asked corner from a
// clear state, faded in from nothing; after a reset or at a switch it starts as asked at once.
void InputStage::takeUpCut (const Settings& s, int numSamples) noexcept
{
    const bool wanted = s.lowEndCut > 1.0e-4 && ! s.lowEndCutMuted;
    const double value = juce::jlimit (0.0, 10.0, s.lowEndCut);
    const int steps = cutGlideSteps();
    if (cutControl.length != steps)
        cutControl.retime (steps);
    if (cutWeight.length != steps)
        cutWeight.retime (steps);

    if (! cutPrimed)
    {
        // The first chunk after a reset or a switch (silent points) starts where it is asked.
        cutPrimed = true;
        cutControl.reset (steps, value);
        cutWeight.reset (steps, wanted ? 1.0 : 0.0);
        cutOn = false;
    }
    if (wanted)
    {
        if (! cutOn && cutWeight.current <= 0.0)
        {
            cutControl.snap (value);
            cutWeight.snap (0.0);
            for (auto* sections : { cutMain, cutPipelined })
                for (int ch = 0; ch < 2; ++ch)
                    sections[ch].clear();
        }
        cutControl.setTarget (value);
        cutWeight.setTarget (1.0);
    }
    else
    {
        cutWeight.setTarget (0.0); // the corner stays where it was while the cut fades out
    }

    cutOn = wanted || cutWeight.current > 0.0 || cutWeight.isRamping();
    cutGliding = false;
    if (! cutOn)
        return;

    const double fs = rate > 0.0 ? rate : 48000.0;
    const int n = juce::jmin (numSamples, (int) cutCornerBuf.size(), (int) cutWeightBuf.size());
    if ((cutControl.isRamping() || cutWeight.isRamping()) && n > 0)
    {
        cutGliding = true;
        for (int i = 0; i < n; ++i)
        {
            cutCornerBuf[(size_t) i] = lowEndCutWarpedCorner (cutControl.next(), fs);
            cutWeightBuf[(size_t) i] = cutWeight.next();
        }
        // The pipelined copies' cut takes the corner the block ends on.
        for (auto& section : cutPipelined)
            section.setCorner (cutCornerBuf[(size_t) n - 1]);
        return;
    }

    const double g = lowEndCutWarpedCorner (cutControl.current, fs);
    for (auto* sections : { cutMain, cutPipelined })
        for (int ch = 0; ch < 2; ++ch)
            if (sections[ch].g != g)
                sections[ch].setCorner (g);
}

const float* InputStage::lowCutCopy (int c, const float* x, int n) noexcept
{
    c = c == 0 ? 0 : 1;
    auto& cut = cutMain[c];
    float* s = cutScratch[c].data();
    n = juce::jmin (n, (int) cutScratch[c].size());
    for (int i = 0; i < n; ++i)
        s[i] = (float) cutSample (cut, (double) x[i], i);
    if (! cut.isFinite())
        cut.clear();
    return s;
}

void InputStage::clearPipelinedCut() noexcept
{
    for (auto& s : cutPipelined)
        s.clear();
}

//==================================================================================================
// Residual tables

bool InputStage::driveAudible() const noexcept
{
    const bool notMuted = driveMuteRamp.target > 0.5f || driveMuteRamp.current > 1.0e-4f;
    const bool depth = driveDepthRamp.target > 1.0e-4 || driveDepthRamp.current > 1.0e-4;
    return notMuted && depth;
}

bool InputStage::expansionAudible() const noexcept
{
    const bool notMuted = expansionMuteRamp.target > 0.5f || expansionMuteRamp.current > 1.0e-4f;
    const bool depth = expansionDepthRamp.target > 1.0e-4 || expansionDepthRamp.current > 1.0e-4;
    return notMuted && depth;
}

void InputStage::process (juce::dsp::AudioBlock<float>& block, int numSamples, const Settings& s) noexcept
{
    takeUpSettings (s);
    takeUpCut (s, numSamples);
    if (s.residualTables)
        applyResidualTables (block, numSamples, s);
}

void InputStage::applyResidualTables (juce::dsp::AudioBlock<float>& block, int n, const Settings& s) noexcept
{
    if (! driveAudible() || n <= 0)
        return;

    const int numCh = juce::jmin (s.numChannels, (int) block.getNumChannels(), 2);
    n = juce::jmin (n, (int) block.getNumSamples());
    if (numCh <= 0 || n <= 0)
        return;

    const bool morphTables =
        s.morphing && tables.pathHasTables (SoftSatLUT::MicLo) && tables.pathHasTables (SoftSatLUT::MicHi);
    const auto path = (SoftSatLUT::Path) juce::jlimit (0, 2, s.inputPath);
    if (! morphTables && ! tables.pathHasTables (path))
        return;

    const bool fastTables = morphTables
        ? tables.hasFastPath (SoftSatLUT::MicLo) && tables.hasFastPath (SoftSatLUT::MicHi)
        : tables.hasFastPath (path);

    // Steady weights (the usual case: no drive, expansion or morph change under way) are
    // constants for the whole chunk; the per-sample ramps below are needed only while one moves.
    const bool steady = fastTables && ! cutGliding && ! driveDepthRamp.isRamping() && ! driveMuteRamp.isRamping()
        && ! expansionDepthRamp.isRamping() && ! expansionMuteRamp.isRamping() && ! (s.morphing && morph.isRamping());
    if (steady)
    {
        const double drive = driveDepthRamp.current * (double) driveMuteRamp.current;
        const double expansion = expansionDepthRamp.current * (double) expansionMuteRamp.current;
        const double m = morph.current;
        for (int c = 0; c < numCh; ++c)
        {
            float* d = block.getChannelPointer ((size_t) c);
            auto& cut = cutMain[c == 0 ? 0 : 1];
            const double w = tableChannelFor (c, s.midSide) == SoftSatLUT::Right ? -expansion : expansion;
            auto run = [&] (auto withCut, auto withMorph)
            {
                for (int i = 0; i < n; ++i)
                {
                    const double x = d[i];
                    double xs = x;
                    if constexpr (decltype (withCut)::value)
                        xs = cut.process (x);
                    double r;
                    if constexpr (decltype (withMorph)::value)
                    {
                        const double r0 = tables.fastResidual (xs, SoftSatLUT::MicLo, w);
                        r = r0 + (tables.fastResidual (xs, SoftSatLUT::MicHi, w) - r0) * m;
                    }
                    else
                    {
                        r = tables.fastResidual (xs, path, w);
                    }
                    d[i] = (float) (x + drive * r);
                }
            };
            using Yes = std::true_type;
            using No = std::false_type;
            if (cutOn)
                morphTables ? run (Yes {}, Yes {}) : run (Yes {}, No {});
            else if (morphTables)
                run (No {}, Yes {});
            else
                tables.addFastResiduals (d, n, path, w, drive); // the common case, vectorised
            if (! cut.isFinite())
                cut.clear();
        }
        return;
    }

    // The weights are shared by both channels, so they are worked out once per segment.
    const int cap = (int) juce::jmin (driveBuf.size(), expansionBuf.size(), morphBuf.size());
    if (cap <= 0)
        return;

    for (int start = 0; start < n; start += cap)
    {
        const int len = juce::jmin (cap, n - start);

        for (int i = 0; i < len; ++i)
        {
            driveBuf[(size_t) i] = nextDrive();
            expansionBuf[(size_t) i] = nextExpansion();
        }
        // A morph without tables for both paths still moves, so the position keeps following
        // the control while the single path sounds.
        if (s.morphing)
            for (int i = 0; i < len; ++i)
                morphBuf[(size_t) i] = morph.next();

        for (int c = 0; c < numCh; ++c)
        {
            float* d = block.getChannelPointer ((size_t) c) + start;
            auto& cut = cutMain[c == 0 ? 0 : 1];
            const auto tch = tableChannelFor (c, s.midSide);

            if (fastTables)
            {
                const double ownSign = tch == SoftSatLUT::Right ? -1.0 : 1.0;
                for (int i = 0; i < len; ++i)
                {
                    const double x = d[i];
                    const double xs = cutOn ? cutSample (cut, x, start + i) : x;
                    const double w = ownSign * expansionBuf[(size_t) i];
                    double r;
                    if (morphTables)
                    {
                        const double r0 = tables.fastResidual (xs, SoftSatLUT::MicLo, w);
                        const double r1 = tables.fastResidual (xs, SoftSatLUT::MicHi, w);
                        r = r0 + (r1 - r0) * morphBuf[(size_t) i];
                    }
                    else
                    {
                        r = tables.fastResidual (xs, path, w);
                    }
                    d[i] = (float) (x + driveBuf[(size_t) i] * r);
                }
                if (! cut.isFinite())
                    cut.clear();
                continue;
            }

            for (int i = 0; i < len; ++i)
            {
                const double x = d[i];
                // The shaper sees the low-end-cut copy; its residual is added to the full signal,
                // so the low end passes the stage clean.
                const double xs = cutOn ? cutSample (cut, x, start + i) : x;
                const double e = expansionBuf[(size_t) i];
                double r;
                if (morphTables)
                {
                    const double r0 = tables.lookupResidual (xs, SoftSatLUT::MicLo, tch, e);
                    const double r1 = tables.lookupResidual (xs, SoftSatLUT::MicHi, tch, e);
                    r = r0 + (r1 - r0) * morphBuf[(size_t) i];
                }
                else
                {
                    r = tables.lookupResidual (xs, path, tch, e);
                }
                d[i] = (float) (x + driveBuf[(size_t) i] * r);
            }

            // Samples are cleaned at the chunk's entry, but the filter must never be the one
            // thing that carries an overflow on forever.
            if (! cut.isFinite())
                cut.clear();
        }
    }
}

//==================================================================================================
// Clipper drive and clipper

bool InputStage::clipDriveAtUnity() const noexcept
{
    return ! clipDriveRamp.isRamping() && std::abs (clipDriveRamp.current - 1.0f) <= 1.0e-6f;
}

InputStage::ClipReduction InputStage::processClipper (juce::dsp::AudioBlock<float>& block, int n,
                                                      const Settings& s) noexcept
{
    ClipReduction reduction;
    const int numCh = juce::jmin (s.numChannels, (int) block.getNumChannels(), 2);
    n = juce::jmin (n, (int) block.getNumSamples());
    if (numCh <= 0 || n <= 0)
        return reduction;

    float* ch0 = block.getChannelPointer (0);
    float* ch1 = numCh >= 2 ? block.getChannelPointer (1) : nullptr;

    // The clipper drive applies even with the clipper off.
    clipDriveRamp.setTarget (s.clipDriveGain);
    if (! (clipDriveRamp.current == 1.0f && clipDriveRamp.target == 1.0f))
    {
        if (! clipDriveRamp.isRamping())
        {
            const float g = clipDriveRamp.current;
            juce::FloatVectorOperations::multiply (ch0, g, n);
            if (ch1 != nullptr)
                juce::FloatVectorOperations::multiply (ch1, g, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float g = clipDriveRamp.next();
                ch0[i] *= g;
                if (ch1 != nullptr)
                    ch1[i] *= g;
            }
        }
    }

    if (clip.isBypassed())
        return reduction;

    // The transfer maps a non-finite sample to 0, so nothing past this point sees NaN or
    // infinity, whatever reached the stage.
    reduction.channel[0] = clip.processBlock (ch0, n);
    if (ch1 != nullptr)
        reduction.channel[1] = clip.processBlock (ch1, n);
    return reduction;
}

} // namespace rindle
