// Both neural engines answer silence with silence: after loading, after a reset, after a rate
// change and after a new prepare (their priming offset is measured again each time).
#include <gtest/gtest.h>

#include "SkipUnderTsan.h"

#include "dsp/LstmCPU.h"
#include "dsp/NnModelData.h"
#include "dsp/WaveNetCPU.h"

#include "RandomModels.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using rindle::WaveNetEngine;
using Engines = std::vector<std::unique_ptr<WaveNetEngine>>;

// WaveNet geometries: a deep FiLM model with skip sums, a gated model, a shallow FiLM model.
struct WaveNetModels
{
    // Each call builds fresh engines from fixed seeds, so a failure repeats with the same weights.
    static Engines make()
    {
        using rindle::test::randomModel;
        Engines engines;
        for (const auto& m :
             { randomModel (true, 16, { 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096 }, true, 21),
               randomModel (true, 8, { 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024 }, false, 22),
               randomModel (false, 6, { 1, 2, 4 }, true, 23) })
        {
            auto e = std::make_unique<rindle::WaveNetCPU> (WaveNetEngine::Small);
            e->prepare (48000.0, 512, 1);
            // EXPECT rather than ASSERT, because ASSERT returns void and this function returns a
            // value; after a failed load the engine still joins the list.
            EXPECT_TRUE (e->loadFromJsonString (rindle::nn::waveNetToJson (m)));
            e->setDilationScale (1);
            e->setFilmSmoothingRate (48000.0);
            engines.push_back (std::move (e));
        }
        return engines;
    }
};

struct LstmModels
{
    static Engines make()
    {
        Engines engines;
        auto e = std::make_unique<rindle::LstmCPU>();
        // Loaded before prepare, the reverse of the WaveNet order above, so between them both
        // orders must end in silence.
        EXPECT_TRUE (e->loadFromJsonString (rindle::nn::lstmToJson (rindle::test::randomLstm (48, 5))));
        e->prepare (48000.0, 512, 1);
        e->setDilationScale (1);
        engines.push_back (std::move (e));
        return engines;
    }
};

// The fixture holds nothing; a new engine kind needs a static make() and an entry in EngineKinds.
template <typename Models>
struct EngineSilence : ::testing::Test
{
};

using EngineKinds = ::testing::Types<WaveNetModels, LstmModels>;
TYPED_TEST_SUITE (EngineSilence, EngineKinds);
} // namespace

TYPED_TEST (EngineSilence, SilenceGivesSilenceAfterLoadResetRateChangeAndPrepare)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    // Well above the 512 and 100 given to prepare, so one call has to cover many such blocks.
    constexpr int n = 5000;
    for (auto& e : TypeParam::make())
    {
        auto expectSilent = [&] (const char* when)
        {
            const std::vector<float> zeros (n, 0.0f);
            // Filled with ones so that an engine which leaves its output unwritten fails.
            std::vector<float> left (n, 1.0f), right (n, 1.0f);
            e->processStereo (zeros.data(), zeros.data(), left.data(), right.data(), n);
            for (int t = 0; t < n; ++t)
            {
                // A failed ASSERT leaves only this lambda; the later stages still run.
                ASSERT_LE (std::fabs (left[(size_t) t]), 1.0e-6f) << when << " at " << t;
                ASSERT_LE (std::fabs (right[(size_t) t]), 1.0e-6f) << when << " at " << t;
            }
        };
        expectSilent ("after load");

        // Loud input gives reset() a history to clear. The deep model's dilations sum to 8190,
        // more than n, so leftovers would not simply run out during the silent check.
        std::vector<float> x (3000), y (3000);
        for (size_t t = 0; t < x.size(); ++t)
            x[t] = 0.5f * std::sin (0.05f * (float) t) * (0.5f + 0.5f * std::sin (0.002f * (float) t));
        e->processChannel (x.data(), y.data(), (int) x.size());
        e->reset();
        expectSilent ("after reset");

        // No reset in between: the new scale alone must keep silence silent.
        e->setDilationScale (2);
        expectSilent ("after scale 2");
        e->setDilationScale (4);
        expectSilent ("after scale 4");
        e->prepare (96000.0, 100, 1);
        expectSilent ("after prepare");
    }
}
