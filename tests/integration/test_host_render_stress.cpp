// Offline bounces on a loaded machine: many renders of one automated session at once through
// rindle_host, beside threads that keep the cores busy, must all come out byte-identical. An
// offline render may not depend on when a thread happened to run; on a busy machine the message
// thread runs late and unevenly, which is when a wall-clock dependence shows.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<char> fileBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The low-pass swept from open to closed in 30 steps, again and again: a new step about every
// block of 8 s of a 1 kHz sine.
std::vector<std::string> sweepArguments()
{
    std::vector<std::string> args { "--signal", "sine",   "--freq",      "1000", "--level", "-18",
                                    "--seconds", "8",     "--offline",   "--settle-ms", "0" };
    constexpr int steps = 720;
    for (int k = 0; k < steps; ++k)
    {
        const double at = 0.05 + 7.9 * k / (steps - 1);
        const double value = 1.0 - (double) (k % 30 + 1) / 30.0;
        args.push_back ("--automate");
        args.push_back (std::to_string (at) + ":lpfStep=" + std::to_string (value));
    }
    return args;
}
} // namespace

TEST (HostRenderStress, ParallelOfflineBouncesUnderLoadAreByteIdentical)
{
    constexpr int renders = 24, atOnce = 8, burners = 3;
    const auto dir = std::filesystem::path (std::getenv ("HOME")) / "stress";
    std::filesystem::create_directories (dir);
    const auto args = sweepArguments();

    std::atomic<bool> rendering { true };
    std::vector<std::thread> load;
    for (int i = 0; i < burners; ++i)
        load.emplace_back (
            [&rendering]
            {
                volatile double x = 1.0;
                while (rendering.load (std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        x = x * 1.0000001 + 1.0e-9;
            });

    std::vector<itest::RunResult> results (renders);
    for (int first = 0; first < renders; first += atOnce)
    {
        std::vector<std::thread> batch;
        for (int i = first; i < std::min (renders, first + atOnce); ++i)
            batch.emplace_back (
                [&, i]
                {
                    auto a = args;
                    a.push_back ("--out");
                    a.push_back ((dir / ("bounce" + std::to_string (i) + ".wav")).string());
                    results[(size_t) i] = itest::runHost ("process", a);
                });
        for (auto& t : batch)
            t.join();
    }
    rendering.store (false);
    for (auto& t : load)
        t.join();

    std::map<std::vector<char>, std::vector<int>> outcomes;
    for (int i = 0; i < renders; ++i)
    {
        ASSERT_EQ (results[(size_t) i].exitCode, 0) << results[(size_t) i].describe();
        const auto bytes = fileBytes ((dir / ("bounce" + std::to_string (i) + ".wav")).string());
        ASSERT_GT (bytes.size(), 1000u);
        outcomes[bytes].push_back (i);
    }
    size_t common = 0;
    for (const auto& [bytes, which] : outcomes)
        common = std::max (common, which.size());
    EXPECT_EQ (outcomes.size(), 1u) << renders - (int) common << " of " << renders
                                    << " bounces differ from the most common one (" << outcomes.size()
                                    << " different outputs)";
}
