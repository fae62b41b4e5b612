// Dense sweep of the channel EQ's band curves: every style, band, shelf/bell, dial frequency step,
// gain on a 1 dB grid from -22 to +22 dB, a Q grid for the mid bands, the digital switches and the
// analog expansion, at 44.1, 48, 88.2 and 96 kHz, each against the same dial at 192 kHz. Prints the
// worst departures per style and rate and the failing dials.
#include "EqRateSweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace rindle::ratesweep;
using rindle::CookbookEQ;

namespace
{

// Expands every style into a list of dial settings, measures each at four sample rates and reduces
// the departures to one table row per style and rate. Worker threads take style-rate pairs from a
// shared queue, gather results in locals, and merge them under a mutex that also guards the queue
// position. Printing starts only after all workers have joined, so it reads the merged results
// without locking.
struct Worst
{
    Departure d;
    Dial dial;
    long dials = 0, fails = 0;
};

// Builds the full cross product for one style. Bands with a Q control get one shape, with the bell
// flag off, and the Q grid; the other two get shelf and bell at a fixed Q of 1.
std::vector<Dial> dialsOf (int style, bool coarse)
{
    std::vector<Dial> out;
    for (int band = 0; band < 4; ++band)
    {
        const bool hasQ = band == CookbookEQ::LMF || band == CookbookEQ::HMF;
        const int shapes = hasQ ? 1 : 2;
        for (int shape = 0; shape < shapes; ++shape)
            for (float hz : dialFrequencies (band, style))
                for (float q : hasQ ? dialQs() : std::vector<float> { 1.0f })
                    for (int g = -22; g <= 22; ++g)
                        for (int sw = 0; sw < 8; ++sw)
                            for (int ex = 0; ex < 2; ++ex)
                            {
                                // For each frequency, Q and shape, 44 gains remain once 0 dB is
                                // skipped. The full grid then has 44 x 8 x 2 = 704 dials; coarse
                                // keeps switch patterns 0, 3 and 6 without expansion, 44 x 3 =
                                // 132.
                                if (g == 0 || (coarse && (sw % 3 != 0 || ex == 1)))
                                    continue;
                                Dial d;
                                d.style = style;
                                d.band = band;
                                d.bell = shape == 1;
                                d.hz = hz;
                                d.q = q;
                                d.gainDb = (float) g;
                                // The three low bits of sw each drive one switch, so sw = 6 sets
                                // dQ and dG but leaves dF off.
                                d.dF = (sw & 1) != 0;
                                d.dQ = (sw & 2) != 0;
                                d.dG = (sw & 4) != 0;
                                d.expansion = ex == 1 ? 1.0f : 0.0f;
                                out.push_back (d);
                            }
    }
    return out;
}

} // namespace

int main (int argc, char** argv)
{
    int threads = 4, list = 10;
    bool coarse = false;
    for (int i = 1; i < argc; ++i)
    {
        // A flag given last without its value is ignored, as is an unknown argument. Text that
        // atoi reads as 0 still gives one thread.
        if (! std::strcmp (argv[i], "--threads") && i + 1 < argc)
            threads = std::max (1, std::atoi (argv[++i]));
        else if (! std::strcmp (argv[i], "--list") && i + 1 < argc)
            list = std::atoi (argv[++i]);
        else if (! std::strcmp (argv[i], "--coarse"))
            coarse = true;
    }
    const double rates[4] { 44100.0, 48000.0, 88200.0, 96000.0 };
    Worst worst[4][4];
    std::vector<std::pair<double, std::string>> failures;
    std::mutex m;
    std::vector<std::pair<int, int>> jobs;
    for (int s = 0; s < 4; ++s)
        for (int r = 0; r < 4; ++r)
            jobs.push_back ({ s, r });
    // Index of the next unclaimed job, read and advanced only under the mutex so that no pair is
    // measured twice.
    size_t next = 0;
    auto worker = [&]
    {
        for (;;)
        {
            std::pair<int, int> job;
            {
                // Held just long enough to claim a job; the inner block releases it before the
                // long measuring loop.
                std::lock_guard<std::mutex> l (m);
                if (next >= jobs.size())
                    return;
                job = jobs[next++];
            }
            const int s = job.first, r = job.second;
            // Each job has its own Sweeper, so threads never share one.
            Sweeper sw (rates[r]);
            Worst w;
            std::vector<std::pair<double, std::string>> local;
            for (const Dial& d : dialsOf (s, coarse))
            {
                const Departure dep = sw.measure (d);
                ++w.dials;
                if (! dep.passes())
                {
                    ++w.fails;
                    char buf[300];
                    std::snprintf (buf, sizeof buf, "%5.0f Hz rate: %s: %.2f dB (0.6) %.2f dB (0.8) at %.0f Hz, wrong side %.2f dB",
                                   rates[r], describe (d).c_str(), dep.upTo06, dep.upTo08, dep.worstHz, dep.wrongSide);
                    // The sort key is the larger of the 0.8 and wrong-side departures; the 0.6
                    // figure appears in the text but does not affect the ranking.
                    local.push_back ({ std::max (dep.upTo08, dep.wrongSide), buf });
                }
                // Strictly greater, so the first dial wins a tie.
                if (dep.upTo08 > w.d.upTo08)
                {
                    w.d.upTo08 = dep.upTo08;
                    w.d.worstHz = dep.worstHz;
                    w.dial = d;
                }
                // These maxima are kept independently, so they may come from other dials than the
                // one named in the row.
                w.d.upTo06 = std::max (w.d.upTo06, dep.upTo06);
                w.d.wrongSide = std::max (w.d.wrongSide, dep.wrongSide);
                w.d.rounding = std::max (w.d.rounding, dep.rounding);
            }
            std::lock_guard<std::mutex> l (m);
            worst[s][r] = w;
            failures.insert (failures.end(), local.begin(), local.end());
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back (worker);
    for (auto& t : pool)
        t.join();

    std::printf ("style   rate    dials  fails  worst<=0.6Ny  worst<=0.8Ny  wrong-side  float-rounding  worst dial\n");
    long total = 0, fails = 0;
    for (int s = 0; s < 4; ++s)
        for (int r = 0; r < 4; ++r)
        {
            const Worst& w = worst[s][r];
            total += w.dials;
            fails += w.fails;
            std::printf ("%-7s %5.1fk %6ld %6ld  %10.2f dB %10.2f dB %8.2f dB %11.2f dB  %s at %.0f Hz\n", kStyleName[s],
                         rates[r] / 1000.0, w.dials, w.fails, w.d.upTo06, w.d.upTo08, w.d.wrongSide, w.d.rounding,
                         describe (w.dial).c_str(), w.d.worstHz);
        }
    // Largest departure first. Jobs append in the order they finish, so failures with equal keys
    // may change places between runs.
    std::sort (failures.begin(), failures.end(), [] (auto& a, auto& b) { return a.first > b.first; });
    std::printf ("\n%ld of %ld dial-rate pairs fail", fails, total);
    if (! failures.empty())
        std::printf ("; the worst %d:\n", std::min (list, (int) failures.size()));
    else
        std::printf ("\n");
    for (int i = 0; i < list && i < (int) failures.size(); ++i)
        std::printf ("  %s\n", failures[(size_t) i].second.c_str());
    // The exit status depends on all failures, however few --list prints.
    return fails == 0 ? 0 : 1;
}
