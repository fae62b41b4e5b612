// The EQ curve view without pointer events: layout, node positions and hits, colours, the
// curves and their rebuilds under automation from another thread, the spectrum points and the
// channel context. (Pointer-driven behaviour is tested in tests/ui.)
#include "processor/PluginProcessor.h"
#include "ui/panels/EQFreqView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

#include "AllocationCounter.h"
#include "ProcessorInternals.h"

using rindle::test::ProcessorInternals;

namespace
{
using rindle::EQFreqView;
using rindle::TamselProcessor;

void pumpMessages()
{
    for (int i = 0; i < 2000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

struct ViewFixture : ::testing::Test
{
    void SetUp() override
    {
        proc = std::make_unique<TamselProcessor>();
        view = std::make_unique<EQFreqView> (*proc);
        view->setSize (1100, 326);
        pumpMessages();
    }
    void TearDown() override
    {
        view.reset();
        proc.reset();
        pumpMessages();
    }

    void set (const char* id, float plain)
    {
        ASSERT_TRUE (ProcessorInternals::setPlainValueNotifyingHost (*proc, id, plain)) << id;
    }

    std::unique_ptr<TamselProcessor> proc;
    std::unique_ptr<EQFreqView> view;
};

TEST_F (ViewFixture, LayoutAtEveryScale)
{
    struct Case
    {
        int w, h;
        float x, y, pw, ph;
    };
    for (auto c : { Case { 1100, 326, 50.0f, 8.0f, 1040.0f, 298.0f },
                    Case { 1100, 362, 50.0f, 8.0f, 1040.0f, 334.0f }, // expanded without knobs
                    Case { 1650, 489, 75.0f, 12.0f, 1560.0f, 447.0f }, Case { 825, 244, 37.5f, 6.0f, 780.0f, 223.0f },
                    Case { 700, 244, 36.0f, 5.76f, 656.8f, 223.84f } }) // the 0.72 floor
    {
        view->setSize (c.w, c.h);
        const auto l = view->makeLayout();
        EXPECT_FLOAT_EQ (l.plot.getX(), c.x) << c.w;
        EXPECT_FLOAT_EQ (l.plot.getY(), c.y) << c.w;
        EXPECT_NEAR (l.plot.getWidth(), c.pw, 1e-3f) << c.w;
        EXPECT_NEAR (l.plot.getHeight(), c.ph, 1e-3f) << c.w;
    }
    view->setSize (1100, 326);
    EXPECT_FLOAT_EQ (view->makeLayout().yForDb (0.0f), 157.0f);
    for (auto [scale, range] : { std::pair { 3, 4.5f }, { 6, 9.0f }, { 12, 18.0f }, { 18, 27.0f }, { 7, 27.0f } })
    {
        view->setDbScale (scale);
        const auto l = view->makeLayout();
        EXPECT_FLOAT_EQ (l.yForDb (range), 8.0f);
        EXPECT_FLOAT_EQ (l.yForDb (-range), 306.0f);
    }
}

TEST_F (ViewFixture, NodesAtTheDefaultsAndSwitchedOffFilters)
{
    const auto l = view->makeLayout();
    struct Case
    {
        EQFreqView::DragTarget t;
        float x;
    };
    for (auto c : { Case { EQFreqView::lf, 396.67f }, Case { EQFreqView::lmf, 638.98f },
                    Case { EQFreqView::hmf, 804.38f }, Case { EQFreqView::hf, 952.05f } })
    {
        EXPECT_NEAR (l.xForFreq (view->bandFreqHz (c.t)), c.x, 0.01f) << c.t;
        EXPECT_FLOAT_EQ (l.yForDb (view->bandNodeDb (c.t)), 157.0f);
        EXPECT_EQ (view->hitTest (juce::Point<float> (c.x + 3.0f, 160.0f)), c.t);
    }
    // Off positions: HPF 0 Hz and LPF 24000 Hz are neither drawn nor hit.
    EXPECT_TRUE (std::isnan (view->bandFreqHz (EQFreqView::hpf)));
    EXPECT_TRUE (std::isnan (view->bandFreqHz (EQFreqView::lpf)));
    EXPECT_EQ (view->hitTest ({ 50.0f, 157.0f }), EQFreqView::none);
    EXPECT_EQ (view->hitTest ({ 1090.0f, 157.0f }), EQFreqView::none);

    // An LPF at 22000 Hz lies right of the plot (not drawn) and is hit at the right margin.
    set ("lpfStep", 22000.0f);
    const float x = l.xForFreq (view->bandFreqHz (EQFreqView::lpf));
    EXPECT_GT (x, l.plot.getRight());
    EXPECT_EQ (view->hitTest ({ 1095.0f, 157.0f }), EQFreqView::lpf);

    // The HPF at its lowest step is a real filter again.
    set ("hpfStep", 5.0f);
    EXPECT_NEAR (view->bandFreqHz (EQFreqView::hpf), 5.0f, 1e-3f);
}

TEST_F (ViewFixture, HitRadiusByWindowScaleAndFirstNodeInOrderWins)
{
    // LMF at 1000 Hz (x 638.98) and HMF at 1100 Hz (x 653.3): a press at 650 is nearer the HMF,
    // but the LMF comes first in the order.
    set ("hmfFreq", 1100.0f);
    EXPECT_EQ (view->hitTest ({ 650.0f, 157.0f }), EQFreqView::lmf);
    EXPECT_EQ (view->hitTest ({ 660.0f, 157.0f }), EQFreqView::hmf);

    // The radius follows the window the view lives in; node positions follow the view.
    juce::Component window;
    window.addAndMakeVisible (*view);
    struct Case
    {
        int windowWidth;
        float radius;
    };
    for (auto c : { Case { 825, 10.8f }, Case { 1100, 14.4f }, Case { 1650, 21.6f }, Case { 2200, 28.8f } })
    {
        window.setSize (c.windowWidth, 800);
        const float lfX = view->makeLayout().xForFreq (200.0f);
        EXPECT_EQ (view->hitTest ({ lfX, 157.0f - c.radius + 0.05f }), EQFreqView::lf) << c.windowWidth;
        EXPECT_EQ (view->hitTest ({ lfX, 157.0f - c.radius - 0.05f }), EQFreqView::none) << c.windowWidth;
    }
    window.removeChildComponent (view.get());
}

TEST_F (ViewFixture, NodeColoursPerVersion)
{
    const juce::uint32 expected[4][4] {
        { 0xff2f2f2f, 0xff2d89ec, 0xff4fcfba, 0xfffc0c8b },
        { 0xff582a07, 0xff156b97, 0xff10684f, 0xffe02923 },
        { 0xfff47a10, 0xff156b97, 0xff10684f, 0xffe02923 },
        { 0xff2f2f2f, 0xff156b97, 0xff10684f, 0xffe02923 },
    };
    for (int v = 0; v < 4; ++v)
    {
        set ("eqVersion", (float) v);
        for (int t = EQFreqView::lf; t <= EQFreqView::hf; ++t)
            EXPECT_EQ (view->bandColour ((EQFreqView::DragTarget) t).getARGB(), expected[v][t - EQFreqView::lf])
                << v << t;
        EXPECT_EQ (view->bandColour (EQFreqView::hpf).getARGB(), 0xffd1d2d2u);
        EXPECT_EQ (view->bandColour (EQFreqView::lpf).getARGB(), 0xffd1d2d2u);
    }
}

TEST_F (ViewFixture, CurvesAreTheEnginesForTheEditedChannel)
{
    auto expectCurves = [this] (int channel, bool linked)
    {
        std::vector<float> freq (512), cut (512), other (512);
        proc->eqEngine.computeFreqResponse (freq.data(), view->getFrequencies(), 512, channel);
        proc->eqEngine.computeCutResponse (cut.data(), view->getFrequencies(), 512, channel);
        proc->eqEngine.computeFreqResponse (other.data(), view->getFrequencies(), 512, 1 - channel);
        for (int k = 0; k < 512; k += 7)
        {
            EXPECT_FLOAT_EQ (view->getCurveDb()[k], freq[(size_t) k]) << k;
            EXPECT_FLOAT_EQ (view->getCutCurveDb()[k], cut[(size_t) k]) << k;
            if (! linked)
            {
                EXPECT_FLOAT_EQ (view->getOtherCurveDb()[k], other[(size_t) k]) << k;
            }
        }
    };
    EXPECT_FLOAT_EQ (view->getFrequencies()[0], 20.0f);
    EXPECT_NEAR (view->getFrequencies()[511], 20000.0f, 0.01f);

    set ("stereoLink", 0.0f);
    set ("lmfGain", 9.0f);
    set ("hpfStep", 200.0f);
    set ("hfGainB", -7.0f);
    set ("lpfStepB", 8200.0f);
    pumpMessages();
    view->setEqDisplay (1, false);
    expectCurves (1, false);
    EXPECT_LT (view->getCutCurveDb()[511], -3.0f); // the B low-pass at 8.2 kHz
    view->setEqDisplay (0, false);
    expectCurves (0, false);
    EXPECT_LT (view->getCutCurveDb()[0], -20.0f); // the A high-pass at 200 Hz
}

TEST_F (ViewFixture, AutomationFromAnotherThreadIsPickedUpOnTheMessageThreadOnce)
{
    const int before = view->getCurveRebuildCount();
    const char* ids[] { "lfGain", "lmfFreq", "hmfGain", "hfStep", "hpfStep", "lpfStepB", "lmfGainB", "eqVersion" };

    std::thread automation (
        [this, &ids]
        {
            for (int i = 0; i < 1000; ++i)
            {
                auto* p = proc->apvts.getParameter (ids[i % 8]);
                p->setValueNotifyingHost ((float) ((i * 37) % 100) / 100.0f);
            }
        });
    automation.join();

    // Nothing was rebuilt on the automation thread, and the view's own listener posted nothing.
    EXPECT_EQ (view->getCurveRebuildCount(), before);
    EXPECT_FALSE (view->isUpdatePending());
    pumpMessages(); // the processor's own deferred EQ work
    EXPECT_EQ (view->getCurveRebuildCount(), before);

    // The editor's next tick rebuilds once, from the final parameter state.
    view->setFftChannelContext (false, true, true, 0);
    EXPECT_EQ (view->getCurveRebuildCount(), before + 1);
    std::vector<float> expected (512);
    proc->eqEngine.computeFreqResponse (expected.data(), view->getFrequencies(), 512, 0);
    for (int k = 0; k < 512; k += 11)
        EXPECT_FLOAT_EQ (view->getCurveDb()[k], expected[(size_t) k]);

    view->setFftChannelContext (false, true, true, 0);
    EXPECT_FALSE (view->refreshCurvesIfChanged());
    EXPECT_EQ (view->getCurveRebuildCount(), before + 1);

    // A burst of changes on the message thread coalesces into one rebuild per turn.
    for (int i = 0; i < 50; ++i)
        set ("lfGain", (float) (i % 10));
    pumpMessages();
    EXPECT_EQ (view->getCurveRebuildCount(), before + 2);
}

struct SpectrumFixture : ViewFixture
{
    // Samples into the pre-EQ ring only, or into both rings.
    void feedPre (const std::vector<float>& x)
    {
        rindle::test::fillSpectrumRings (*proc, x.data(), (int) x.size(), false);
    }
    void feedBoth (const std::vector<float>& x) { rindle::test::fillSpectrumRings (*proc, x.data(), (int) x.size()); }
};

TEST_F (SpectrumFixture, FirstAndLastDrawnBinsPerRateAndSize)
{
    struct Case
    {
        double rate;
        int order, first, last;
    };
    for (auto c : { Case { 44100.0, 11, 1, 928 }, Case { 48000.0, 13, 4, 3413 }, Case { 48000.0, 12, 2, 1706 },
                    Case { 96000.0, 11, 1, 426 } })
    {
        proc->hostSampleRate = c.rate;
        view->setFftOrder (c.order);
        view->updateFFT();
        juce::Array<juce::Point<float>> points;
        int first = -1, last = -1;
        view->collectSpectrumPoints (false, points, first, last);
        EXPECT_EQ (first, c.first) << c.rate << " " << c.order;
        EXPECT_EQ (last, c.last) << c.rate << " " << c.order;
        for (auto p : points)
            EXPECT_FLOAT_EQ (p.y, view->makeLayout().plot.getBottom()); // silence: -120 dB
    }
}

TEST_F (SpectrumFixture, SlopeCutCurveAndPointsInsideThePlot)
{
    // 40960 Hz and 4096 points: 10 Hz bins, so 100 Hz, 500 Hz, 1 kHz and 2 kHz fall on bins.
    proc->hostSampleRate = 40960.0;
    view->setFftOrder (12);
    std::vector<float> noise (16384);
    juce::Random random (7);
    for (auto& v : noise)
        v = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
    feedBoth (noise);
    set ("hpfStep", 200.0f);
    view->refreshCurvesIfChanged();
    for (int i = 0; i < 60; ++i)
        view->updateFFT();

    const auto plot = view->makeLayout().plot;
    auto pointsFor = [this] (bool post, float slope)
    {
        view->setOctCorrSlope (slope);
        juce::Array<juce::Point<float>> points;
        int first = 0, last = 0;
        view->collectSpectrumPoints (post, points, first, last);
        EXPECT_EQ (first, 2);
        return points;
    };
    const auto flat = pointsFor (false, 0.0f);
    const auto sloped = pointsFor (false, 3.0f);
    const float pxPerDb = plot.getHeight() / 90.0f;
    auto at = [] (const juce::Array<juce::Point<float>>& pts, int bin) { return pts[bin - 2].y; };
    EXPECT_NEAR (at (flat, 200) - at (sloped, 200), 3.0f * pxPerDb, 1e-3f); // 2 kHz raised 3 dB
    EXPECT_NEAR (at (flat, 50) - at (sloped, 50), -3.0f * pxPerDb, 1e-3f);  // 500 Hz lowered
    EXPECT_NEAR (at (flat, 100), at (sloped, 100), 1e-4f);                  // 1 kHz unchanged

    // The post-EQ ring holds the same signal: the difference is the high-pass curve.
    const auto post = pointsFor (true, 0.0f);
    const float cut100 = rindle::eqview::curveAt (view->getCutCurveDb(), 100.0f);
    EXPECT_LT (cut100, -6.0f);
    EXPECT_NEAR (at (flat, 10) - at (post, 10), cut100 * pxPerDb, 0.05f);

    // Loud input, steep slope: every point stays inside the plot.
    std::vector<float> loud (16384);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    feedPre (loud);
    for (int i = 0; i < 30; ++i)
        view->updateFFT();
    for (bool postEq : { false, true })
        for (float slope : { 0.0f, 4.5f })
            for (auto p : pointsFor (postEq, slope))
            {
                EXPECT_GE (p.y, plot.getY());
                EXPECT_LE (p.y, plot.getBottom());
                EXPECT_GE (p.x, plot.getX());
                EXPECT_LE (p.x, plot.getRight());
            }
}

TEST_F (SpectrumFixture, SpectraResetWhenSwitchedOffResizedOrRetargeted)
{
    std::vector<float> sine (16384);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin (0.3f * (float) i);
    feedPre (sine);

    auto peak = [this]
    {
        float m = -200.0f;
        for (int i = 0; i <= 4096; ++i)
            m = std::max (m, view->getPreSpectrumDb()[i]);
        return m;
    };
    view->updateFFT();
    EXPECT_GT (peak(), -120.0f);
    view->setFftOrder (13);
    EXPECT_FLOAT_EQ (peak(), -120.0f);

    view->updateFFT();
    view->setFFTEnabled (false);
    EXPECT_FLOAT_EQ (peak(), -120.0f);
    view->updateFFT(); // off: nothing analysed
    EXPECT_FLOAT_EQ (peak(), -120.0f);
    view->setFFTEnabled (true);
    view->updateFFT();
    EXPECT_GT (peak(), -120.0f);
    view->setFftViewCycle (1); // another source: the smoothing restarts
    EXPECT_EQ (view->getFftChannelName(), "L");
    EXPECT_FLOAT_EQ (peak(), -120.0f);
}

TEST_F (SpectrumFixture, UpdateAllocatesNothing)
{
    {
        rindle::test::AllocationCounter counter; // the counter sees allocations
        auto* volatile s = new juce::String ("x");
        delete s;
        EXPECT_GT (counter.count(), 0);
    }
    for (int order : { 11, 12, 13 })
    {
        view->setFftOrder (order);
        view->updateFFT();
        rindle::test::AllocationCounter counter;
        view->updateFFT();
        EXPECT_EQ (counter.count(), 0) << order;
    }
}

TEST_F (ViewFixture, ChannelContextResetsTheCycleOnlyOnLinkOrModeChanges)
{
    std::vector<std::pair<int, bool>> reports;
    view->onFftViewCycleChanged = [&] (int c, bool fromUser) { reports.push_back ({ c, fromUser }); };

    // The first report keeps a restored cycle.
    view->setFftViewCycle (2);
    view->setFftChannelContext (false, false, true, 0);
    EXPECT_EQ (view->getFftViewCycle(), 2);
    EXPECT_EQ (view->getFftChannelName(), "R");
    EXPECT_EQ (proc->fftSourceSelect.load(), 1);
    EXPECT_TRUE (reports.empty());

    // Mono alone does not reset it; mono shows "Mono" on both badges and reads the first channel.
    view->setFftChannelContext (true, false, true, 0);
    EXPECT_EQ (view->getFftViewCycle(), 2);
    EXPECT_EQ (view->getFftChannelName(), "Mono");
    EXPECT_EQ (view->getEditLabel(), "Mono");
    EXPECT_EQ (proc->fftSourceSelect.load(), 0);
    EXPECT_TRUE (reports.empty());

    // M/S on: back to 0, reported as not from the user.
    view->setFftChannelContext (false, true, true, 0);
    EXPECT_EQ (view->getFftViewCycle(), 0);
    EXPECT_EQ (view->getFftChannelName(), "M+S");
    EXPECT_EQ (view->getEditLabel(), "M&S");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0], std::make_pair (0, false));

    // Unlinked while the cycle is 0: nothing reported; the second channel is edited.
    view->setFftChannelContext (false, true, false, 1);
    EXPECT_EQ (view->getEditLabel(), "S");
    EXPECT_EQ (view->getFftChannelName(), "S");
    EXPECT_EQ (proc->fftSourceSelect.load(), 1);
    EXPECT_EQ (reports.size(), 1u);

    view->setFftViewCycle (1);
    EXPECT_EQ (view->getFftChannelName(), "M+S");
    view->setFftChannelContext (false, true, true, 0); // linked again
    EXPECT_EQ (view->getFftViewCycle(), 0);
    EXPECT_EQ (reports.size(), 2u);

    view->setFftViewCycle (7);
    EXPECT_EQ (view->getFftViewCycle(), 0);
}

} // namespace
