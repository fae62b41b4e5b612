// The engine bank on its own, with a model source and a parameter state of the test's own: what
// a state loads, how a failed load waits for a state change, and the staged swap's life from
// the message thread's request to the audio thread's silent point.
#include <gtest/gtest.h>

#include "dsp/NnModelData.h"
#include "processor/EngineBank.h"

#include "RandomModels.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace
{
using rindle::EngineBank;
using rindle::WaveNetEngine;

// Random models by resource name, counting requests; a name in `failing` is not there.
struct Models
{
    std::mutex lock;
    std::map<std::string, int> requests;
    std::set<std::string> failing;

    bool fetch (const char* name, std::string& text)
    {
        const std::string n (name);
        std::lock_guard<std::mutex> g (lock);
        ++requests[n];
        if (failing.count (n) != 0)
            return false;
        const unsigned seed = (unsigned) std::hash<std::string>() (n);
        text = n.rfind ("lstm", 0) == 0 ? rindle::nn::lstmToJson (rindle::test::randomLstm (6, seed))
                                        : rindle::nn::waveNetToJson (rindle::test::randomModel (
                                            true, 4, { 1, 2, 4 }, n.find ("_big_") != std::string::npos, seed));
        return true;
    }
    int count (const std::string& n)
    {
        std::lock_guard<std::mutex> g (lock);
        return requests.count (n) != 0 ? requests[n] : 0;
    }
    int total()
    {
        std::lock_guard<std::mutex> g (lock);
        int t = 0;
        for (auto& [k, v] : requests)
            t += v;
        return t;
    }
};

// The bank with the test as its owner: `want` is what the parameters ask for.
struct BankRig
{
    Models models;
    EngineBank::Wanted want;
    std::atomic<int> swapsArmed { 0 };
    std::atomic<bool> warmedUp { false };
    EngineBank bank { hooks() };

    BankRig()
    {
        bank.setModelSource ([this] (const char* name, std::string& text) { return models.fetch (name, text); });
    }

    EngineBank::Hooks hooks()
    {
        EngineBank::Hooks h;
        h.wanted = [this] (int hybrid, int path)
        {
            auto w = want;
            if (hybrid >= 0)
                w.row = hybrid;
            if (path >= 0)
                w.path = path;
            return w;
        };
        h.swapArmed = [this] { swapsArmed.fetch_add (1); };
        h.warmupFinished = [this] { warmedUp.store (true); };
        return h;
    }

    std::set<std::string> loaded() const
    {
        std::set<std::string> s;
        for (int r = 0; r < 3; ++r)
            for (int p = 0; p < 3; ++p)
                for (int c = 0; c < 2; ++c)
                {
                    if (bank.getEngine (r, p, c) != nullptr)
                        s.insert (EngineBank::modelResourceName (r, p, c));
                    if (r == 0 && bank.getV10Engine (p, c) != nullptr)
                        s.insert (EngineBank::v10ModelResourceName (p, c));
                }
        return s;
    }
};

EngineBank::Wanted hybrid (int row, int path, bool morph = false, bool v10 = false)
{
    return { true, row, path, morph, v10, v10 };
}

} // namespace

TEST (EngineBank, LoadsWhatTheStateAsksForAndNothingTwice)
{
    struct Case
    {
        const char* name;
        EngineBank::Wanted want;
        std::set<std::string> loads;
    };
    const Case cases[] = {
        { "standard mode", {}, {} },
        { "small, mic low", hybrid (0, 0), { "wavenet_mic_lo_small_l_json", "wavenet_mic_lo_small_r_json" } },
        { "big, line", hybrid (1, 2), { "wavenet_line_big_l_json", "wavenet_line_big_r_json" } },
        { "LSTM with morph",
          hybrid (2, 1, true),
          { "lstm_mic_lo_h48_l_json", "lstm_mic_lo_h48_r_json", "lstm_mic_hi_h48_l_json", "lstm_mic_hi_h48_r_json" } },
        { "first generation",
          hybrid (0, 2, false, true),
          { "wavenet_line_small_l_json", "wavenet_line_small_r_json", "wavenet_line_small_v10_l_json",
            "wavenet_line_small_v10_r_json" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BankRig rig;
        rig.want = c.want;
        rig.bank.ensureForCurrentState (-1, -1);
        EXPECT_EQ (rig.loaded(), c.loads);
        EXPECT_EQ (rig.models.total(), (int) c.loads.size());

        rig.bank.ensureForCurrentState (-1, -1);
        EXPECT_EQ (rig.models.total(), (int) c.loads.size()); // loaded once
        EXPECT_EQ (rig.swapsArmed.load(), 0);                 // loading alone never asks for a switch
    }
}

// A failed model is not asked for again until the state that needs it changes, and the audio
// thread's request for missing engines is raised once per adopted state and never for a model
// that already failed.
TEST (EngineBank, FailedModelWaitsForAStateChange)
{
    BankRig rig;
    rig.models.failing = { "wavenet_mic_lo_small_l_json" };
    rig.want = hybrid (0, 0);
    rig.bank.ensureForCurrentState (-1, -1);
    rig.bank.ensureForCurrentState (-1, -1);
    EXPECT_EQ (rig.models.count ("wavenet_mic_lo_small_l_json"), 1);
    EXPECT_EQ (rig.bank.getEngine (0, 0, 0), nullptr);
    EXPECT_NE (rig.bank.getEngine (0, 0, 1), nullptr);
    EXPECT_FALSE (rig.bank.claimEngineRequest (0, 0, false)); // it failed: no request storm

    rig.models.failing.clear();
    rig.want = hybrid (0, 1);
    rig.bank.ensureForCurrentState (-1, -1);
    rig.want = hybrid (0, 0);
    rig.bank.ensureForCurrentState (-1, -1);
    EXPECT_EQ (rig.models.count ("wavenet_mic_lo_small_l_json"), 2);
    EXPECT_NE (rig.bank.getEngine (0, 0, 0), nullptr);

    // Row 0 stands in for a missing row, so a big model's state with row 0 loaded asks nothing.
    EXPECT_FALSE (rig.bank.claimEngineRequest (1, 0, false));
    BankRig empty;
    EXPECT_TRUE (empty.bank.claimEngineRequest (1, 2, false));
    EXPECT_FALSE (empty.bank.claimEngineRequest (1, 2, false));
    empty.bank.swapAtSilence ({ true, 1, false }); // a new adopted state may ask once more
    EXPECT_TRUE (empty.bank.claimEngineRequest (1, 2, false));
}

// A backend swap: nothing before a prepare, then a staged set that becomes active only at the
// audio thread's silent point, with the owner asked for a switch exactly when it is armed.
TEST (EngineBank, StagedSetBecomesActiveOnlyAtSilence)
{
    BankRig rig;
    rig.want = hybrid (0, 0);
    EXPECT_EQ (rig.bank.prepareSwap (WaveNetEngine::Gpu, -1, -1, true), -1); // unprepared: loads only
    EXPECT_FALSE (rig.bank.isSwapPending());
    EXPECT_EQ (rig.swapsArmed.load(), 0);

    rig.bank.prepare ({ 48000.0, 2048, false, 0, 512 });
    rig.bank.applyNlRate (0, 1, 48000.0);
    rig.bank.swapAtSilence ({ true, 0, false });
    auto* before = rig.bank.getEngine (0, 0, 0);
    ASSERT_NE (before, nullptr);
    EXPECT_EQ (rig.bank.activeStageEngine(), before);

    // The other backend: staged, warmed up on its own thread, then armed by the message thread.
    rig.bank.requestBackend (WaveNetEngine::Gpu);
    EXPECT_EQ (rig.bank.prepareSwap (WaveNetEngine::Gpu, -1, -1, true), -1);
    for (int i = 0; i < 2000 && ! rig.warmedUp.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (rig.warmedUp.load());
    EXPECT_EQ (rig.bank.finishWarmupIfDone(), 0);
    EXPECT_EQ (rig.bank.finishWarmupIfDone(), -1); // once
    EXPECT_TRUE (rig.bank.isSwapPending());
    EXPECT_EQ (rig.swapsArmed.load(), 1);
    EXPECT_EQ (rig.bank.getEngine (0, 0, 0), before);
    EXPECT_EQ (rig.bank.activeBackend(), (int) WaveNetEngine::Cpu);

    const auto swap = rig.bank.swapAtSilence ({ true, 0, false });
    EXPECT_TRUE (swap.swapped);
    EXPECT_FALSE (rig.bank.isSwapPending());
    EXPECT_EQ (rig.bank.activeBackend(), (int) WaveNetEngine::Gpu);
    auto* after = rig.bank.getEngine (0, 0, 0);
    EXPECT_NE (after, nullptr);
    EXPECT_NE (after, before);
    EXPECT_FALSE (rig.bank.swapAtSilence ({ true, 0, false }).swapped);
    rig.bank.dropRetired();

    // Back to the CPU: armed at once, no warm-up.
    rig.bank.requestBackend (WaveNetEngine::Cpu);
    EXPECT_EQ (rig.bank.prepareSwap (WaveNetEngine::Cpu, -1, -1, true), 0);
    EXPECT_EQ (rig.swapsArmed.load(), 2);
    EXPECT_TRUE (rig.bank.swapAtSilence ({ true, 0, false }).swapped);
    EXPECT_EQ (rig.bank.activeBackend(), (int) WaveNetEngine::Cpu);
    EXPECT_NE (rig.bank.getEngine (0, 0, 0), nullptr);
    rig.bank.dropRetired();
}
