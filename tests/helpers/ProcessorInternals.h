#pragma once

// The processor's internal parts, for tests (and benchmarks) of its wiring that must feed or
// inspect them: the metering (to fill the spectrum rings or run the measurement's accumulation
// points without a block path) and the pending-work mask (which work a change left for the
// message thread), and the message thread's deferred work run on request. Everything else goes
// through the processor's public face.
#include "processor/PluginProcessor.h"

#include <cstdint>

namespace rindle::test
{

struct ProcessorInternals
{
    static Metering& metering (TamselProcessor& p) noexcept { return p.metering; }
    static PendingWork& pendingWork (TamselProcessor& p) noexcept { return p.pendingWork; }
};

/** The work that parameter changes off the message thread left for the message thread, done as
    the message thread does it (the test thread stands in for it). */
inline void runDeferredWork (TamselProcessor& p) { p.handleAsyncUpdate(); }

/** Which work is waiting for the message thread (PendingWork bits). */
inline uint32_t pendingWorkBits (TamselProcessor& p) { return ProcessorInternals::pendingWork (p).bits(); }

/** Drops the work waiting for the message thread, as if it had been done. */
inline void dropPendingWork (TamselProcessor& p) { ProcessorInternals::pendingWork (p).take (PendingWork::allBits); }

/** The pre-EQ spectrum ring (and the post-EQ one too, unless told otherwise) fed with the same
    samples, as the block path feeds them (at most a ring's length counts). */
inline void fillSpectrumRings (TamselProcessor& p, const float* samples, int n, bool postEqToo = true)
{
    float* channels[] = { const_cast<float*> (samples) };
    const juce::AudioBuffer<float> view (channels, 1, n);
    auto& m = ProcessorInternals::metering (p);
    m.pushFftPre (view, n, 0);
    if (postEqToo)
        m.pushFftPost (view, n, 0);
}

} // namespace rindle::test
