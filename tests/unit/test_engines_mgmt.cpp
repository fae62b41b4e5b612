// Engine management through the processor: which engines each setting loads and runs, the
// switch at silence, failed loads, the GPU rules and hooks, and the handover of engines
// between the message thread and the audio thread.
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "dsp/NnModelData.h"
#include "dsp/WaveNetCPU.h"
#include "processor/PluginProcessor.h"

#include "ProcessorFixture.h"
#include "RandomModels.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using rindle::TamselProcessor;
using namespace rindle::test;
namespace ids = rindle::ids;
using rindle::WaveNetEngine;

// Small random-weight models, one distinct model per resource name.
std::string smallWaveNetJson (unsigned seed, bool skip)
{
    rindle::test::SeededUniform uni (seed);
    auto fill = [&] (size_t n, float lo, float hi) { return uni.vec (n, lo, hi); };
    rindle::WaveNetModelData m;
    m.film = true;
    m.channels = 4;
    m.dilations = { 1, 2, 4 };
    m.useSkip = skip;
    m.normFactor = 0.7943f;
    const size_t C = 4, L = 3;
    m.inputProjWeight = fill (C, -1.0f, 1.0f);
    m.inputProjBias = fill (C, -0.2f, 0.2f);
    m.layers.resize (L);
    for (auto& layer : m.layers)
    {
        layer.convWeight = fill (C * C * 2, -0.4f, 0.4f);
        layer.convBias = fill (C, -0.1f, 0.1f);
    }
    m.filmWeight = fill (2 * L * C, -1.0f, 1.0f);
    m.filmBias = fill (2 * L * C, -0.2f, 0.2f);
    for (size_t i = 0; i < L * C; ++i)
        m.filmBias[i] += 1.0f;
    m.outProjWeight = fill (C, -0.5f, 0.5f);
    m.outProjBias = uni (-0.05f, 0.05f);
    return rindle::nn::waveNetToJson (m);
}

std::string smallLstmJson (unsigned seed)
{
    rindle::test::SeededUniform uni (seed);
    rindle::LstmModelData m;
    const int H = 6;
    m.hiddenSize = H;
    m.normFactor = 0.7943f;
    for (int k = 0; k < 4 * H; ++k)
    {
        m.weightIh.push_back (uni (-1.5f, 1.5f));
        m.biasIh.push_back (uni (-0.3f, 0.3f) + ((k >= H && k < 2 * H) ? 1.5f : 0.0f));
        m.biasHh.push_back (uni (-0.3f, 0.3f));
        for (int j = 0; j < H; ++j)
            m.weightHh.push_back (uni (-0.5f, 0.5f));
    }
    for (int j = 0; j < H; ++j)
        m.linWeight.push_back (uni (-0.5f, 0.5f));
    return rindle::nn::lstmToJson (m);
}

// Stands in for the embedded models: counts every request, can leave a model out or break it.
struct ModelBank
{
    std::mutex lock;
    std::map<std::string, int> requests;
    std::set<std::string> missing, broken;

    bool fetch (const char* name, std::string& text)
    {
        const std::string n (name);
        std::lock_guard<std::mutex> g (lock);
        ++requests[n];
        if (missing.count (n) != 0)
            return false;
        if (broken.count (n) != 0)
        {
            text = "{\"__metadata__\": {\"model_type\": \"WaveNetFiLM\"}, \"weights\": {}}";
            return true;
        }
        const unsigned seed = (unsigned) std::hash<std::string>() (n);
        text = n.rfind ("lstm", 0) == 0 ? smallLstmJson (seed)
                                        : smallWaveNetJson (seed, n.find ("_big_") != std::string::npos);
        return true;
    }

    int count (const std::string& n)
    {
        std::lock_guard<std::mutex> g (lock);
        auto it = requests.find (n);
        return it == requests.end() ? 0 : it->second;
    }
    std::set<std::string> names()
    {
        std::lock_guard<std::mutex> g (lock);
        std::set<std::string> s;
        for (auto& [k, v] : requests)
            s.insert (k);
        return s;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g (lock);
        requests.clear();
    }
};

using Params = ParamList;

struct Rig : ProcessorRig
{
    ModelBank bank;
    TamselProcessor& p = proc;
    double sr;
    int block;
    int position = 0; // of the running sine, in samples

    explicit Rig (const Params& params, bool morph = false, double sampleRate = 48000.0, int blockSize = 512,
                  bool embeddedModels = false)
        : sr (sampleRate), block (blockSize)
    {
        if (! embeddedModels)
            ProcessorInternals::engineBank (p).setModelSource ([this] (const char* name, std::string& text)
                                                               { return bank.fetch (name, text); });
        set (neutralChain());
        set ({ { ids::driveMic, 100.0f }, { ids::driveLine, 100.0f } });
        p.impMorphVariable.store (morph);
        // The mode last, so that no setting on the way loads models of its own.
        for (auto [id, v] : params)
            if (id != ids::mode)
                setParam (p, id, v);
        for (auto [id, v] : params)
            if (id == ids::mode)
                setParam (p, id, v);
        p.prepareToPlay (sr, block);
    }

    // What the message-thread poller does between host blocks.
    void pump()
    {
        if (pendingWorkBits (p) != 0)
            rindle::test::runDeferredWork (p);
    }

    // Runs blocks of a stereo sine; returns the output of the first channel.
    std::vector<float> run (int blocks, float level = 0.4f, double hz = 220.0, int n = -1)
    {
        if (n < 0)
            n = block;
        std::vector<float> out;
        const auto sine = sineGenerator (hz, level, sr);
        for (int b = 0; b < blocks; ++b)
        {
            const auto y = ProcessorRig::run (
                n, n, [&] (int i, int ch) { return (ch == 0 ? 1.0f : 0.8f) * sine (position + i, 0); });
            position += n;
            out.insert (out.end(), y[0].begin(), y[0].end());
            pump();
        }
        return out;
    }

    void setMorph (bool on)
    {
        // What the editor's settings menu does after toggling the variable impedance.
        p.impMorphVariable.store (on);
        p.ensureEnginesForCurrentState (-1, -1);
        p.switchPending.store (true);
    }
};

// The engines the table names for a setting: [0] stereo engine of the single path (or of path 0
// while morphing), [1] its expansion engine, [2], [3] those of path 1 while morphing.
std::array<const WaveNetEngine*, 4> expectedEngines (TamselProcessor& p, int hybrid, bool v10, int path, bool morphing)
{
    std::array<const WaveNetEngine*, 4> e {};
    auto pick = [&] (int pp, int ch) -> const WaveNetEngine*
    {
        return v10 ? ProcessorInternals::engineBank (p).getV10Engine (pp, ch)
                   : ProcessorInternals::engineBank (p).getEngine (hybrid, pp, ch);
    };
    if (morphing)
    {
        e = { pick (0, 0), pick (0, 1), pick (1, 0), pick (1, 1) };
    }
    else
    {
        e[0] = pick (path, 0);
        e[1] = pick (path, 1);
    }
    return e;
}

} // namespace

//==================================================================================================

// Every combination of mode, model, first generation, input path, impedance and morph, reached by
// switching one processor from setting to setting while audio runs.
TEST (EngineManagement, EveryCombinationRunsTheEnginesOfItsRow)
{
    Rig rig ({ { ids::analogExpansion, 60.0f }, { ids::impMorph, 50.0f } });
    int checked = 0;
    for (int mode : { 0, 1 })
        for (int hybrid : { 0, 1, 2 })
            for (int v10 : { 0, 1 })
                for (int input : { 0, 1 })
                    for (int hi : { 0, 1 })
                        for (int morph : { 0, 1 })
                        {
                            SCOPED_TRACE (testing::Message()
                                          << "mode " << mode << " hybrid " << hybrid << " v10 " << v10 << " input "
                                          << input << " hi " << hi << " morph " << morph);
                            setParam (rig.p, ids::mode, (float) mode);
                            setParam (rig.p, ids::hybridMode, (float) hybrid);
                            setParam (rig.p, ids::v10Mode, (float) v10);
                            setParam (rig.p, ids::input, (float) input);
                            setParam (rig.p, ids::micImpedance, (float) hi);
                            rig.setMorph (morph != 0);
                            rig.run (8); // fade out, switch at silence, fade in

                            EXPECT_EQ (ProcessorInternals::switchFadeState (rig.p), 0);
                            EXPECT_EQ (ProcessorInternals::adoptedMode (rig.p),
                                       mode ? ProcessorInternals::Mode::Hybrid : ProcessorInternals::Mode::Standard);
                            EXPECT_EQ (ProcessorInternals::adoptedHybridSize (rig.p), v10 ? 0 : hybrid);

                            const int path = input ? 2 : hi;
                            const bool morphing = morph && input == 0;
                            std::array<const WaveNetEngine*, 4> want {};
                            if (mode == 1)
                                want = expectedEngines (rig.p, hybrid, v10 != 0, path, morphing);
                            for (int k = 0; k < 4; ++k)
                            {
                                EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[k].load(),
                                           want[(size_t) k])
                                    << "engine " << k;
                                if (mode == 1 && (morphing || k < 2))
                                {
                                    EXPECT_NE (want[(size_t) k], nullptr) << "engine " << k;
                                }
                            }
                            ++checked;
                        }
    EXPECT_EQ (checked, 96);
}

// What each state loads, and nothing more.
TEST (EngineManagement, EachStateLoadsExactlyTheModelsItNeeds)
{
    struct Case
    {
        const char* name;
        Params params;
        bool morph;
        std::set<std::string> loads;
    };
    const std::vector<Case> cases = {
        { "standard loads nothing", { { ids::mode, 0.0f }, { ids::hybridMode, 1.0f } }, true, {} },
        { "Hybrid+ line",
          { { ids::mode, 1.0f }, { ids::hybridMode, 1.0f }, { ids::input, 1.0f } },
          false,
          { "wavenet_line_big_l_json", "wavenet_line_big_r_json" } },
        { "Hybrid- mic high",
          { { ids::mode, 1.0f }, { ids::hybridMode, 0.0f }, { ids::micImpedance, 1.0f } },
          false,
          { "wavenet_mic_hi_small_l_json", "wavenet_mic_hi_small_r_json" } },
        { "Professional with morph on a mic",
          { { ids::mode, 1.0f }, { ids::hybridMode, 2.0f } },
          true,
          { "lstm_mic_lo_h48_l_json", "lstm_mic_lo_h48_r_json", "lstm_mic_hi_h48_l_json", "lstm_mic_hi_h48_r_json" } },
        { "morph on a line input loads the line only",
          { { ids::mode, 1.0f }, { ids::hybridMode, 0.0f }, { ids::input, 1.0f } },
          true,
          { "wavenet_line_small_l_json", "wavenet_line_small_r_json" } },
        { "first generation adds its own pair",
          { { ids::mode, 1.0f }, { ids::hybridMode, 1.0f }, { ids::v10Mode, 1.0f } },
          false,
          { "wavenet_mic_lo_big_l_json", "wavenet_mic_lo_big_r_json", "wavenet_mic_lo_small_v10_l_json",
            "wavenet_mic_lo_small_v10_r_json" } },
        { "first generation with morph",
          { { ids::mode, 1.0f }, { ids::hybridMode, 0.0f }, { ids::v10Mode, 1.0f } },
          true,
          { "wavenet_mic_lo_small_l_json", "wavenet_mic_lo_small_r_json", "wavenet_mic_hi_small_l_json",
            "wavenet_mic_hi_small_r_json", "wavenet_mic_lo_small_v10_l_json", "wavenet_mic_lo_small_v10_r_json",
            "wavenet_mic_hi_small_v10_l_json", "wavenet_mic_hi_small_v10_r_json" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c.params, c.morph);
        EXPECT_EQ (rig.bank.names(), c.loads);
        for (const auto& n : c.loads)
            EXPECT_EQ (rig.bank.count (n), 1) << n;

        // Asking again for the same state loads nothing.
        rig.bank.clear();
        rig.p.ensureEnginesForCurrentState (-1, -1);
        rig.p.ensureEnginesForCurrentState (-1, -1);
        rig.run (4);
        EXPECT_TRUE (rig.bank.names().empty());
        if (c.loads.empty())
        {
            EXPECT_EQ (ProcessorInternals::engineBank (rig.p).gpuPipelineLatencyNl(), 0);
            EXPECT_FALSE (rig.p.gpuActive.load());
            EXPECT_EQ (ProcessorInternals::totalLatency (rig.p), 0);
        }
    }
}

// Without a test source the models come from the embedded resources, by name: a slot is filled
// exactly when its model is embedded (a build without models leaves every slot empty).
TEST (EngineManagement, DefaultSourceLoadsTheEmbeddedModelsByName)
{
    for (int row = 0; row < 3; ++row)
        for (int path = 0; path < 3; ++path)
        {
            SCOPED_TRACE (testing::Message() << "row " << row << " path " << path);
            ProcessorRig pRig;
            auto& p = pRig.proc;
            setParam (p, ids::input, path == 2 ? 1.0f : 0.0f);
            setParam (p, ids::micImpedance, path == 1 ? 1.0f : 0.0f);
            setParam (p, ids::hybridMode, (float) row);
            setParam (p, ids::v10Mode, row == 0 ? 1.0f : 0.0f);
            setParam (p, ids::mode, 1.0f);
            for (int ch = 0; ch < 2; ++ch)
            {
                int size = 0;
                const bool embedded =
                    BinaryData::getNamedResource (rindle::EngineBank::modelResourceName (row, path, ch), size)
                    != nullptr;
                EXPECT_EQ (ProcessorInternals::engineBank (p).getEngine (row, path, ch) != nullptr, embedded)
                    << rindle::EngineBank::modelResourceName (row, path, ch);
                if (row == 0)
                {
                    const bool v10 =
                        BinaryData::getNamedResource (rindle::EngineBank::v10ModelResourceName (path, ch), size)
                        != nullptr;
                    EXPECT_EQ (ProcessorInternals::engineBank (p).getV10Engine (path, ch) != nullptr, v10)
                        << rindle::EngineBank::v10ModelResourceName (path, ch);
                }
            }
        }
}

// The chain keeps its engine until the fade-out has reached silence; the new one comes in with
// the fade-in, and neither edge of the switch steps harder than the signal itself does.
TEST (EngineManagement, ModesSwitchAtSilenceWithoutClicks)
{
    // With the test models, and with the embedded models when this build has them.
    int size = 0;
    const bool embedded = BinaryData::getNamedResource ("lstm_mic_lo_h48_l_json", size) != nullptr;
    for (bool useEmbedded : { false, true })
    {
        if (useEmbedded && ! embedded)
            continue;
        SCOPED_TRACE (useEmbedded ? "embedded models" : "test models");
        Rig rig ({ { ids::mode, 0.0f }, { ids::analogExpansion, 40.0f } }, false, 48000.0, 128, useEmbedded);
        rig.run (40);

        struct Step
        {
            const char* name;
            Params params;
        };
        const std::vector<Step> steps = {
            { "Hybrid-", { { ids::mode, 1.0f }, { ids::hybridMode, 0.0f } } },
            { "Hybrid+", { { ids::hybridMode, 1.0f } } },
            { "Professional", { { ids::hybridMode, 2.0f } } },
            { "Hybrid", { { ids::v10Mode, 1.0f } } },
            { "line input", { { ids::input, 1.0f } } },
            { "Standard", { { ids::mode, 0.0f }, { ids::v10Mode, 0.0f }, { ids::input, 0.0f } } },
        };

        auto maxStep = [] (const std::vector<float>& y, size_t from, size_t to)
        {
            float m = 0.0f;
            for (size_t i = juce::jmax<size_t> (from, 1); i < juce::jmin (to, y.size()); ++i)
                m = juce::jmax (m, std::abs (y[i] - y[i - 1]));
            return m;
        };

        for (const auto& s : steps)
        {
            SCOPED_TRACE (s.name);
            const auto before = rig.run (20);
            const auto* oldEngine = ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load();
            for (auto [id, v] : s.params)
                setParam (rig.p, id, v);

            // Chunk by chunk: the old engine runs while the output fades out.
            std::vector<float> across;
            bool sawSilence = false;
            for (int b = 0; b < 40; ++b)
            {
                const int fadeBefore = ProcessorInternals::switchFadeState (rig.p);
                const auto y = rig.run (1);
                across.insert (across.end(), y.begin(), y.end());
                if (ProcessorInternals::switchFadeState (rig.p) == 1)
                {
                    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load(), oldEngine)
                        << "block " << b;
                }
                if (fadeBefore == 1 && ProcessorInternals::switchFadeState (rig.p) == 2)
                    sawSilence = true;
            }
            EXPECT_TRUE (sawSilence);
            EXPECT_EQ (ProcessorInternals::switchFadeState (rig.p), 0);
            const auto after = rig.run (20);

            const float steady = juce::jmax (maxStep (before, 0, before.size()), maxStep (after, 0, after.size()));
            EXPECT_GT (steady, 0.0f);
            // A cut between two settings steps by a good part of the amplitude (tens of times the
            // sine's own step); a fresh engine settling its level follower during the fade-in may
            // overshoot the steady step by a few per cent.
            EXPECT_LE (maxStep (across, 0, across.size()), steady * 1.25f);
            const bool standard = std::string (s.name) == "Standard";
            EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load() == nullptr, standard);
        }
    }
}

// A model that does not load leaves its slot empty, the stage passes the signal, and nothing
// asks for it again until the setting changes: no load storm and no endless fading.
TEST (EngineManagement, FailedLoadIsNotRetriedUntilTheStateChanges)
{
    for (bool missing : { true, false })
    {
        SCOPED_TRACE (missing ? "missing resource" : "broken model");
        ModelBank* bank = nullptr;
        Rig rig ({ { ids::mode, 0.0f } });
        bank = &rig.bank;
        (missing ? bank->missing : bank->broken).insert ("wavenet_mic_lo_big_l_json");

        const auto dryRef = rig.run (30); // standard mode at 0 drive would differ; only used for the level
        (void) dryRef;
        setParam (rig.p, ids::hybridMode, 1.0f);
        setParam (rig.p, ids::mode, 1.0f);

        int fadeBlocks = 0;
        for (int b = 0; b < 200; ++b)
        {
            rig.run (1);
            if (b >= 20 && ProcessorInternals::switchFadeState (rig.p) != 0)
                ++fadeBlocks;
        }
        EXPECT_EQ (fadeBlocks, 0);
        EXPECT_LE (bank->count ("wavenet_mic_lo_big_l_json"), 2);
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).getEngine (1, 0, 0), nullptr);
        EXPECT_NE (ProcessorInternals::engineBank (rig.p).getEngine (1, 0, 1),
                   nullptr); // the right channel's model loaded
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load(), nullptr);

        // With no engine the neural stage leaves the signal alone.
        dropPendingWork (rig.p);
        const auto passed = rig.run (4);
        double energy = 0.0;
        for (float v : passed)
            energy += (double) v * v;
        EXPECT_GT (energy, 1.0);

        // A change of the state that needs it tries again; now the model is there.
        (missing ? bank->missing : bank->broken).clear();
        const int before = bank->count ("wavenet_mic_lo_big_l_json");
        setParam (rig.p, ids::micImpedance, 1.0f);
        setParam (rig.p, ids::micImpedance, 0.0f);
        rig.run (10);
        EXPECT_EQ (bank->count ("wavenet_mic_lo_big_l_json"), before + 1);
        EXPECT_NE (ProcessorInternals::engineBank (rig.p).getEngine (1, 0, 0), nullptr);
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load(),
                   ProcessorInternals::engineBank (rig.p).getEngine (1, 0, 0));
    }
}

// A state adopted without its engines (here the mode reaches the chain without its reaction,
// as after a state load that skipped it) makes the stage ask once; the message thread loads them
// and the next chunks run them.
TEST (EngineManagement, StageAsksForMissingEnginesOnce)
{
    Rig rig ({ { ids::mode, 0.0f } });
    rig.p.apvts.getRawParameterValue ("mode")->store (1.0f);
    rig.p.switchPending.store (true);
    rig.run (12);
    EXPECT_EQ (rig.bank.count ("wavenet_mic_lo_small_l_json"), 1);
    ASSERT_NE (ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0), nullptr);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load(),
               ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0));
    EXPECT_EQ (ProcessorInternals::switchFadeState (rig.p), 0);

    // Models that are not there are asked for by the reaction, and not again by the stage.
    Rig late ({ { ids::mode, 0.0f } });
    late.bank.missing = { "wavenet_mic_lo_small_l_json", "wavenet_mic_lo_small_r_json" };
    setParam (late.p, ids::mode, 1.0f);
    late.run (60);
    EXPECT_EQ (ProcessorInternals::engineBank (late.p).getEngine (0, 0, 0), nullptr);
    EXPECT_EQ (late.bank.count ("wavenet_mic_lo_small_l_json"), 1);
    EXPECT_EQ (ProcessorInternals::switchFadeState (late.p), 0);
}

// Rates reach the engines: prepare at a new rate re-prepares them, oversampling sets the
// dilation scale at the next switch, and release keeps them.
TEST (EngineManagement, EnginesFollowRateAndOversampling)
{
    Rig rig ({ { ids::mode, 1.0f }, { ids::hybridMode, 0.0f }, { ids::oversample, 1.0f } });
    auto* e = dynamic_cast<rindle::WaveNetCPU*> (ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0));
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->dilationScale, 2);

    struct Case
    {
        double sr;
        int os;
        int scale;
    };
    for (auto c : { Case { 96000.0, 1, 4 }, Case { 192000.0, 2, 8 }, Case { 44100.0, 2, 4 }, Case { 48000.0, 0, 1 } })
    {
        SCOPED_TRACE (c.sr);
        rig.p.releaseResources();
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0), e); // kept over a release
        setParam (rig.p, ids::oversample, (float) c.os);
        rig.sr = c.sr;
        rig.p.prepareToPlay (c.sr, 512);
        EXPECT_EQ (e->dilationScale, c.scale);
        rig.run (4);
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load(), e);
    }

    // Oversampling changed while playing: the switch re-times the engines.
    setParam (rig.p, ids::oversample, 2.0f);
    rig.run (8);
    EXPECT_EQ (e->dilationScale, 4);
}

// The GPU backend is never available: a GPU request stays on the CPU, nothing is staged, the
// latency is only reported again. The frame and latency rules still give their numbers.
TEST (EngineManagement, GpuRequestFallsBackToTheCpu)
{
    Rig rig ({ { ids::mode, 1.0f } });
    setParam (rig.p, ids::gpuProcessing, 1.0f);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).requestedBackend(), (int) WaveNetEngine::Cpu);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).activeBackend(), (int) WaveNetEngine::Cpu);
    EXPECT_FALSE (ProcessorInternals::engineBank (rig.p).isSwapPending());
    rig.run (8);
    EXPECT_FALSE (rig.p.gpuActive.load());
    EXPECT_EQ (ProcessorInternals::totalLatency (rig.p), 0);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).gpuUnderrunCount(), 0);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).activeGpuStats().frames, 0);

    struct Case
    {
        double sr;
        int frame, latency;
    };
    for (auto c : { Case { 44100.0, 1280, 1176 }, Case { 48000.0, 1024, 1024 } })
    {
        rig.p.prepareToPlay (c.sr, 512);
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).gpuFrameNlFor (2), c.frame) << c.sr;
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).gpuLatencyHostFor (2), c.latency) << c.sr;
        EXPECT_EQ (ProcessorInternals::engineBank (rig.p).enginePrepBlockFor (WaveNetEngine::Cpu),
                   ProcessorInternals::enginePrepBlock (rig.p));
    }
}

// The swap machinery itself, driven through its hooks: a staged set is swapped in at silence by
// the audio thread, the old set is retired and deleted later on the message thread.
TEST (EngineManagement, StagedSetSwapsInAtSilenceAndOldSetIsDropped)
{
    ::setenv ("RINDLE_GPU_LOG", "0", 1); // no diagnostic log for this staged request
    Rig rig ({ { ids::mode, 1.0f }, { ids::hybridMode, 0.0f } });
    auto* before = ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0);
    ASSERT_NE (before, nullptr);
    rig.run (4);

    // Request the other backend as if it were available.
    ProcessorInternals::engineBank (rig.p).requestBackend (WaveNetEngine::Gpu);
    ProcessorInternals::engineBank (rig.p).prepareSwap (WaveNetEngine::Gpu, -1, -1, true);
    for (int i = 0; i < 200 && ! ProcessorInternals::engineBank (rig.p).isSwapPending(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        runDeferredWork (rig.p);
    }
    ASSERT_TRUE (ProcessorInternals::engineBank (rig.p).isSwapPending());
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0),
               before); // nothing changes before the silent point

    rig.run (12);
    EXPECT_FALSE (ProcessorInternals::engineBank (rig.p).isSwapPending());
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).activeBackend(), (int) WaveNetEngine::Gpu);
    auto* after = ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0);
    EXPECT_NE (after, nullptr);
    EXPECT_NE (after, before);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load(), after);

    // And back: a CPU request stages at once and swaps at the next silence.
    ProcessorInternals::engineBank (rig.p).requestBackend (WaveNetEngine::Cpu);
    ProcessorInternals::engineBank (rig.p).prepareSwap (WaveNetEngine::Cpu, -1, -1, true);
    EXPECT_TRUE (ProcessorInternals::engineBank (rig.p).isSwapPending());
    rig.run (12);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).activeBackend(), (int) WaveNetEngine::Cpu);
    EXPECT_EQ (ProcessorInternals::engineBank (rig.p).lastRunEngines[0].load(),
               ProcessorInternals::engineBank (rig.p).getEngine (0, 0, 0));
    ::unsetenv ("RINDLE_GPU_LOG");
}

//==================================================================================================
// Threads: the message thread loads and swaps while the audio thread runs (ThreadSanitizer run).

TEST (ThreadsEngines, LoadingAndSwappingWhileAudioRuns)
{
    ::setenv ("RINDLE_GPU_LOG", "0", 1);
    Rig rig ({ { ids::mode, 1.0f }, { ids::hybridMode, 0.0f }, { ids::analogExpansion, 50.0f } }, false, 48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> nonFinite { false };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buf (2, 256);
            juce::MidiBuffer midi;
            int k = 0;
            while (! stop.load())
            {
                for (int i = 0; i < 256; ++i)
                {
                    buf.setSample (0, i, 0.3f * std::sin (0.05f * (float) (k + i)));
                    buf.setSample (1, i, 0.2f * std::sin (0.03f * (float) (k + i)));
                }
                k += 256;
                rig.p.processBlock (buf, midi);
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buf.getSample (0, i)))
                        nonFinite.store (true);
                blocks.fetch_add (1);
            }
        });

    const float settings[][3] = { { 1, 0, 0 }, { 2, 1, 0 }, { 0, 2, 1 }, { 1, 1, 1 }, { 2, 0, 0 }, { 0, 0, 0 } };
    for (int round = 0; round < 3; ++round)
        for (const auto& s : settings)
        {
            setParam (rig.p, ids::hybridMode, s[0]);
            setParam (rig.p, ids::input, s[1] > 1 ? 1.0f : 0.0f);
            setParam (rig.p, ids::micImpedance, s[1] == 1 ? 1.0f : 0.0f);
            setParam (rig.p, ids::v10Mode, s[2]);
            ProcessorInternals::engineBank (rig.p).requestBackend ((round + (int) s[0]) % 2);
            ProcessorInternals::engineBank (rig.p).prepareSwap (
                ProcessorInternals::engineBank (rig.p).requestedBackend(), -1, -1, true);
            for (int i = 0; i < 5; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
                runDeferredWork (rig.p);
            }
        }
    while (blocks.load() < 50)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop.store (true);
    audio.join();
    EXPECT_FALSE (nonFinite.load());
    ::unsetenv ("RINDLE_GPU_LOG");
}
