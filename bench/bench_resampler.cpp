// The 44.1 kHz-family conversion as the block path runs it: a stereo host chunk up by
// 160/147, then back by 147/160 through the output FIFO. Items are host samples per channel.
#include <benchmark/benchmark.h>

#include "dsp/RationalResampler.h"

#include <cmath>
#include <vector>

// Both converters and all buffers are set up once, before the timed loop, and carry on from one
// iteration to the next over the same input.
static void BM_RationalResampler_PairStereo (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    rindle::RationalResampler up, down;
    up.prepare (160, 147, 32, 90.0, 2, block, 0, 0);
    // Integer division drops the fraction, so 2 is added as headroom: 64 gives 69 + 2 = 71, 512
    // gives 557 + 2 = 559.
    const int mid = block * 160 / 147 + 2;
    down.prepare (147, 160, 32, 90.0, 2, mid, 112, 2);

    std::vector<float> inL (static_cast<size_t> (block)), inR (static_cast<size_t> (block));
    for (int i = 0; i < block; ++i)
    {
        inL[static_cast<size_t> (i)] = std::sin (0.05f * static_cast<float> (i));
        inR[static_cast<size_t> (i)] = std::cos (0.031f * static_cast<float> (i));
    }
    std::vector<float> m0 (static_cast<size_t> (mid) + 2), m1 (static_cast<size_t> (mid) + 2);
    std::vector<float> o0 (static_cast<size_t> (block)), o1 (static_cast<size_t> (block));
    const float* ip[2] = { inL.data(), inR.data() };
    float* mp[2] = { m0.data(), m1.data() };
    // Read-only view of the buffers behind mp, so the second conversion takes the first one's
    // output without a copy.
    const float* mip[2] = { m0.data(), m1.data() };
    float* op[2] = { o0.data(), o1.data() };

    for (auto _ : state)
    {
        // The upsampled length is taken from the return value, since block * 160 / 147 is not
        // whole for 64 or 512.
        const int u = up.process (ip, block, mp);
        benchmark::DoNotOptimize (down.processPop (mip, u, op, block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (BM_RationalResampler_PairStereo)->Arg (64)->Arg (512);
