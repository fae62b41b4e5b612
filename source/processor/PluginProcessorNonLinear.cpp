// The non-linear section of the block path: the input-stage models (residual tables and
// output clipper), the low-end cut of their input, and the per-sample drive, expansion and
// morph weights. Everything here except loadEmbeddedModels and prepareNonLinear runs on the
// audio thread and neither allocates nor locks.
#include "processor/PluginProcessor.h"

#include "dsp/EmbeddedTables.h"

#include <cmath>
#include <string>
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

} // namespace

//==================================================================================================
// Construction and preparation

namespace
{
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

        // The processor's initial clipper values, then the embedded fit on top.
        e.clipper.setMode (AsymTanhClipper::Practical);
        if (! e.clipper.loadFromJsonString (embeddedClipperFitText()))
            ++e.failures;
        return e;
    }();
    return parsed;
}
} // namespace

void TamselProcessor::loadEmbeddedModels()
{
    // A failed load leaves that table empty (residual 0) or the clipper at its built-in fit;
    // the count lets tests and diagnostics see a broken embedding instead of a quietly
    // different sound.
    const auto& e = embeddedNonLinear();
    softSat = e.tables;
    const auto mode = clipper.getMode();
    const bool bypass = clipper.isBypassed();
    clipper = e.clipper;
    clipper.setMode (mode);
    clipper.setBypassed (bypass);
    embeddedLoadFailures = e.failures;

    jassert (embeddedLoadFailures == 0);
}

//==================================================================================================
void TamselProcessor::prepareNonLinear (int nlBlock)
{
    // Room for the largest block at four times oversampling, plus a little slack.
    const size_t len = (size_t) (4 * juce::jmax (1, nlBlock) + 16);
    for (int ch = 0; ch < 2; ++ch)
    {
        lecfScratch[ch].assign (len, 0.0f);
        nlOutA[ch].assign (len, 0.0f);
        nlOutB[ch].assign (len, 0.0f);
    }
    nlOutR.assign (len, 0.0f);
    driveRamp.assign (len, 0.0);
    expansionRamp.assign (len, 0.0);
    morphRamp.assign (len, 0.0);

    for (auto& s : lecfMain)
        s.clear();
    for (auto& s : lecfPipelined)
        s.clear();

    depthSmoothersPrimed = false;
}

void TamselProcessor::resetLecfState() noexcept
{
    for (auto& s : lecfMain)
        s.clear();
}

void TamselProcessor::applyClipperMode (int clipperIndex) noexcept
{
    // "OFF", "Practical", "Accurate".
    if (clipperIndex <= 0)
    {
        clipper.setBypassed (true);
        return;
    }
    clipper.setBypassed (false);
    clipper.setMode (clipperIndex >= 2 ? AsymTanhClipper::Accurate : AsymTanhClipper::Practical);
}

//==================================================================================================
// Low-end cut


// Called once per chunk, before the context reaches any stage. Besides the low-end cut it aims
// the depth ramps: a drive or expansion change then glides over 5 ms instead of stepping at
// the chunk boundary.
void TamselProcessor::updateLecf (ChunkCtx& ctx) noexcept
{
    const int steps = (int) std::floor (nlSampleRate * 0.005);
    if (! depthSmoothersPrimed)
    {
        driveDepthSmoother.reset (steps, ctx.driveDepth);
        expansionDepthSmoother.reset (steps, ctx.expansionDepth);
        depthSmoothersPrimed = true;
    }
    else
    {
        if (driveDepthSmoother.length != steps)
            driveDepthSmoother.retime (steps);
        if (expansionDepthSmoother.length != steps)
            expansionDepthSmoother.retime (steps);
        driveDepthSmoother.setTarget (ctx.driveDepth);
        expansionDepthSmoother.setTarget (ctx.expansionDepth);
    }

    const double v = paramValue (ids::lecfFreq);
    ctx.lecfOn = v > 1.0e-4 && ! lecfMute.load();
    if (! ctx.lecfOn)
        return;

    const double fs = nlSampleRate > 0.0 ? nlSampleRate : 48000.0;
    const double g = lowEndCutWarpedCorner (v, fs);
    for (auto* sections : { lecfMain, lecfPipelined })
        for (int ch = 0; ch < 2; ++ch)
            if (sections[ch].g != g)
                sections[ch].setCorner (g);
}

//==================================================================================================
// Residual-table stage

bool TamselProcessor::driveAudible() const noexcept
{
    const bool notMuted = driveMuteSmoother.target > 0.5f || driveMuteSmoother.current > 1.0e-4f;
    const bool depth = driveDepthSmoother.target > 1.0e-4 || driveDepthSmoother.current > 1.0e-4;
    return notMuted && depth;
}

void TamselProcessor::applyLutStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx,
                                     Mode mode) noexcept
{
    if (mode != Mode::Standard)
        return;
    if (! driveAudible() || n <= 0)
        return;

    const int numCh = juce::jmin (ctx.numCh, (int) block.getNumChannels(), 2);
    n = juce::jmin (n, (int) block.getNumSamples());
    if (numCh <= 0 || n <= 0)
        return;

    const bool morphTables =
        ctx.morphing && softSat.pathHasTables (SoftSatLUT::MicLo) && softSat.pathHasTables (SoftSatLUT::MicHi);
    const auto path = (SoftSatLUT::Path) juce::jlimit (0, 2, ctx.inputPath);
    if (! morphTables && ! softSat.pathHasTables (path))
        return;

    const bool fastTables = morphTables
        ? softSat.hasFastPath (SoftSatLUT::MicLo) && softSat.hasFastPath (SoftSatLUT::MicHi)
        : softSat.hasFastPath (path);

    // Steady weights (the usual case: no drive, expansion or morph change under way) are
    // constants for the whole chunk; the per-sample ramps below are needed only while one moves.
    const bool steady = fastTables && ! driveDepthSmoother.isRamping() && ! driveMuteSmoother.isRamping()
        && ! expansionDepthSmoother.isRamping() && ! expansionMuteSmoother.isRamping()
        && ! (ctx.morphing && morphSmoother.isRamping());
    if (steady)
    {
        const double drive = driveDepthSmoother.current * (double) driveMuteSmoother.current;
        const double expansion = expansionDepthSmoother.current * (double) expansionMuteSmoother.current;
        const double morph = morphSmoother.current;
        for (int c = 0; c < numCh; ++c)
        {
            float* d = block.getChannelPointer ((size_t) c);
            auto& lecf = lecfMain[c == 0 ? 0 : 1];
            const double w = tableChannelFor (c, ctx.midSide) == SoftSatLUT::Right ? -expansion : expansion;
            auto run = [&] (auto withLecf, auto withMorph)
            {
                for (int i = 0; i < n; ++i)
                {
                    const double x = d[i];
                    double xs = x;
                    if constexpr (decltype (withLecf)::value)
                        xs = lecf.process (x);
                    double r;
                    if constexpr (decltype (withMorph)::value)
                    {
                        const double r0 = softSat.fastResidual (xs, SoftSatLUT::MicLo, w);
                        r = r0 + (softSat.fastResidual (xs, SoftSatLUT::MicHi, w) - r0) * morph;
                    }
                    else
                    {
                        r = softSat.fastResidual (xs, path, w);
                    }
                    d[i] = (float) (x + drive * r);
                }
            };
            using Yes = std::true_type;
            using No = std::false_type;
            if (ctx.lecfOn)
                morphTables ? run (Yes {}, Yes {}) : run (Yes {}, No {});
            else if (morphTables)
                run (No {}, Yes {});
            else
                softSat.addFastResiduals (d, n, path, w, drive); // the common case, vectorised
            if (! lecf.isFinite())
                lecf.clear();
        }
        return;
    }

    // The weights are shared by both channels, so they are worked out once per segment.
    const int cap = (int) juce::jmin (driveRamp.size(), expansionRamp.size(), morphRamp.size());
    if (cap <= 0)
        return;

    for (int start = 0; start < n; start += cap)
    {
        const int len = juce::jmin (cap, n - start);

        for (int i = 0; i < len; ++i)
        {
            driveRamp[(size_t) i] = driveDepthSmoother.next() * (double) driveMuteSmoother.next();
            expansionRamp[(size_t) i] = expansionDepthSmoother.next() * (double) expansionMuteSmoother.next();
        }
        // A morph without tables for both paths still moves, so the position keeps following
        // the control while the single path sounds.
        if (ctx.morphing)
            for (int i = 0; i < len; ++i)
                morphRamp[(size_t) i] = morphSmoother.next();

        for (int c = 0; c < numCh; ++c)
        {
            float* d = block.getChannelPointer ((size_t) c) + start;
            auto& lecf = lecfMain[c == 0 ? 0 : 1];
            const auto tch = tableChannelFor (c, ctx.midSide);

            if (fastTables)
            {
                const double ownSign = tch == SoftSatLUT::Right ? -1.0 : 1.0;
                for (int i = 0; i < len; ++i)
                {
                    const double x = d[i];
                    const double xs = ctx.lecfOn ? lecf.process (x) : x;
                    const double w = ownSign * expansionRamp[(size_t) i];
                    double r;
                    if (morphTables)
                    {
                        const double r0 = softSat.fastResidual (xs, SoftSatLUT::MicLo, w);
                        const double r1 = softSat.fastResidual (xs, SoftSatLUT::MicHi, w);
                        r = r0 + (r1 - r0) * morphRamp[(size_t) i];
                    }
                    else
                    {
                        r = softSat.fastResidual (xs, path, w);
                    }
                    d[i] = (float) (x + driveRamp[(size_t) i] * r);
                }
                if (! lecf.isFinite())
                    lecf.clear();
                continue;
            }

            for (int i = 0; i < len; ++i)
            {
                const double x = d[i];
                // The shaper sees the low-end-cut copy; its residual is added to the full signal,
                // so the low end passes the stage clean.
                const double xs = ctx.lecfOn ? lecf.process (x) : x;
                const double e = expansionRamp[(size_t) i];
                double r;
                if (morphTables)
                {
                    const double r0 = softSat.lookupResidual (xs, SoftSatLUT::MicLo, tch, e);
                    const double r1 = softSat.lookupResidual (xs, SoftSatLUT::MicHi, tch, e);
                    r = r0 + (r1 - r0) * morphRamp[(size_t) i];
                }
                else
                {
                    r = softSat.lookupResidual (xs, path, tch, e);
                }
                d[i] = (float) (x + driveRamp[(size_t) i] * r);
            }

            // Samples are cleaned at the chunk's entry, but the filter must never be the one
            // thing that carries an overflow on forever.
            if (! lecf.isFinite())
                lecf.clear();
        }
    }
}

//==================================================================================================
// Clipper stage

void TamselProcessor::applyClipperStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx) noexcept
{
    const int numCh = juce::jmin (ctx.numCh, (int) block.getNumChannels(), 2);
    n = juce::jmin (n, (int) block.getNumSamples());
    if (numCh <= 0 || n <= 0)
        return;

    float* ch0 = block.getChannelPointer (0);
    float* ch1 = numCh >= 2 ? block.getChannelPointer (1) : nullptr;

    // The clipper drive applies even with the clipper off.
    clipDriveSmoother.setTarget (clipDriveGainTarget.load (std::memory_order_relaxed));
    if (! (clipDriveSmoother.current == 1.0f && clipDriveSmoother.target == 1.0f))
    {
        if (! clipDriveSmoother.isRamping())
        {
            const float g = clipDriveSmoother.current;
            juce::FloatVectorOperations::multiply (ch0, g, n);
            if (ch1 != nullptr)
                juce::FloatVectorOperations::multiply (ch1, g, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float g = clipDriveSmoother.next();
                ch0[i] *= g;
                if (ch1 != nullptr)
                    ch1[i] *= g;
            }
        }
    }

    if (clipper.isBypassed())
        return;

    // The transfer maps a non-finite sample to 0, so nothing past this point sees NaN or
    // infinity, whatever reached the stage.
    metering.noteClipGainReduction (0, clipper.processBlock (ch0, n));
    if (ch1 != nullptr)
        metering.noteClipGainReduction (1, clipper.processBlock (ch1, n));
}

} // namespace rindle
