// Automation through the loaded bundle as a DAW plays and bounces it: an offline render (the
// host says it processes non-realtime) must come out byte for byte the same every time, in every
// processing mode, with the changes heard; played at real-time speed the changes land too.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using itest::runHost;

namespace
{
std::string scratchFile (const std::string& name)
{
    return (std::filesystem::path (std::getenv ("HOME")) / name).string();
}

std::vector<char> fileBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The first channel of a 32-bit float WAV that rindle_host wrote (the "data" chunk).
std::vector<float> firstChannel (const std::string& path, int channels)
{
    const auto bytes = fileBytes (path);
    std::vector<float> out;
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, bytes.data() + pos + 4, 4);
        if (std::memcmp (bytes.data() + pos, "data", 4) == 0)
        {
            const size_t frames = std::min<size_t> (size, bytes.size() - pos - 8) / (4 * (size_t) channels);
            for (size_t i = 0; i < frames; ++i)
            {
                float v = 0.0f;
                std::memcpy (&v, bytes.data() + pos + 8 + 4 * i * (size_t) channels, 4);
                out.push_back (v);
            }
            break;
        }
        pos += 8 + size + (size & 1);
    }
    return out;
}

void render (const std::vector<std::string>& extra, const std::string& out)
{
    std::vector<std::string> args { "--json",    "--signal", "sine",    "--freq", "150",   "--level", "-18",
                                    "--seconds", "1.2",      "--block", "256",    "--out", out };
    args.insert (args.end(), extra.begin(), extra.end());
    const auto run = runHost ("render", args);
    ASSERT_EQ (run.exitCode, 0) << run.describe();
    EXPECT_EQ (run.first ("process").value ("nonFinite", -1), 0);
}

// EQ, input-stage and style changes while the sine plays (normalised values).
const std::vector<std::string> automation { "--automate", "0.3:lfGain=0.8", "--automate", "0.5:hmfGainB=0.2",
                                            "--automate", "0.7:input=1",    "--automate", "0.9:eqVersion=0.667" };
} // namespace

TEST (HostAutomation, OfflineBouncesAreByteIdenticalInEveryMode)
{
    struct Mode
    {
        const char* name;
        std::vector<std::string> settings;
    };
    const std::vector<Mode> modes = {
        { "Standard", {} },
        { "Hybrid", { "--set", "mode=1", "--set", "v10Mode=1" } },
        { "Hybrid-", { "--set", "mode=1" } },
        { "Hybrid+", { "--set", "mode=1", "--set", "hybridMode=0.5" } },
        { "Professional", { "--set", "mode=1", "--set", "hybridMode=1" } },
    };
    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.name);
        auto args = m.settings;
        args.insert (args.end(), { "--offline", "--set", "driveMic=0.6" });
        const auto still = scratchFile (std::string ("still-") + m.name + ".wav");
        render (args, still);
        args.insert (args.end(), automation.begin(), automation.end());

        std::vector<std::vector<char>> bounces;
        for (int k = 0; k < 3; ++k)
        {
            const auto file = scratchFile (std::string ("bounce-") + m.name + std::to_string (k) + ".wav");
            render (args, file);
            bounces.push_back (fileBytes (file));
        }
        ASSERT_GT (bounces[0].size(), 1000u);
        EXPECT_TRUE (bounces[1] == bounces[0]) << "second bounce differs";
        EXPECT_TRUE (bounces[2] == bounces[0]) << "third bounce differs";
        EXPECT_FALSE (fileBytes (still) == bounces[0]) << "the automation was not heard";
    }
}

// At real-time speed the EQ work waits for the message thread's poller, so the change may come
// a few blocks later than in a bounce, but it comes: until the change both renders are the same, and
// from 0.45 s on (the change, the poller's 25 ms, a block and the 10 ms crossfade, with room to
// settle) they agree again.
TEST (HostAutomation, RealtimePlaybackHearsTheChangeSoonAfterItsTime)
{
    const std::vector<std::string> change { "--automate", "0.3:lfGain=0.8" };
    const auto offline = scratchFile ("lf-offline.wav"), realtime = scratchFile ("lf-realtime.wav");
    auto args = change;
    args.push_back ("--offline");
    render (args, offline);
    args = change;
    args.push_back ("--realtime");
    render (args, realtime);

    const auto a = firstChannel (offline, 2), b = firstChannel (realtime, 2);
    ASSERT_EQ (a.size(), b.size());
    ASSERT_EQ (a.size(), (size_t) (1.2 * 48000));
    double peak = 0.0, before = 0.0, after = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        peak = std::max (peak, (double) std::abs (a[i]));
        const double d = std::abs ((double) a[i] - (double) b[i]);
        if (i < (size_t) (0.29 * 48000)) // the host hands the change over before its block
            before = std::max (before, d);
        if (i >= (size_t) (0.45 * 48000))
            after = std::max (after, d);
    }
    EXPECT_EQ (before, 0.0);
    EXPECT_LT (after, 1.0e-3 * peak);
}
