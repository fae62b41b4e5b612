// A second, independent host: Ardour 7 (Debian's build, headless through ardour7-lua and the
// dummy backend) scans and loads the built bundle, runs a sine through it on an audio bus and
// measures the level change that the plug-in's output trim makes. The same setting measured by
// rindle_host must give the same change. Ardour also exports an automated session twice: the
// first export must equal the second.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// "RINDLE key v1 v2 ..." lines of the Lua script's output.
std::map<std::string, std::vector<std::string>> scriptResults (const std::string& out)
{
    std::map<std::string, std::vector<std::string>> found;
    std::istringstream lines (out);
    std::string line;
    while (std::getline (lines, line))
    {
        std::istringstream words (line);
        std::string tag, key, w;
        if (! (words >> tag >> key) || tag != "RINDLE")
            continue;
        auto& values = found[key];
        while (words >> w)
            values.push_back (w);
    }
    return found;
}

double number (const std::map<std::string, std::vector<std::string>>& r, const std::string& key, size_t i)
{
    auto it = r.find (key);
    if (it == r.end() || it->second.size() <= i)
        return std::nan ("");
    return std::strtod (it->second[i].c_str(), nullptr);
}

const itest::EnvList& ardourEnv()
{
    static const itest::EnvList env { { "LD_LIBRARY_PATH",
                                        fs::path (RINDLE_ARDOUR_SCANNER).parent_path().string() } };
    return env;
}

// Ardour finds VST3 plug-ins only through its scanner's cache.
void scanBundle()
{
    ASSERT_TRUE (fs::exists (RINDLE_ARDOUR_SCANNER))
        << "Ardour 7's ardour-vst3-scanner is missing (scripts/setup.sh installs the ardour package)";
    ASSERT_TRUE (fs::exists (RINDLE_ARDOUR_LUA)) << "ardour7-lua is missing (package ardour)";
    const auto scan = itest::runProgram (RINDLE_ARDOUR_SCANNER, { "-f", itest::builtBundle() }, ardourEnv(), 120);
    ASSERT_EQ (scan.exitCode, 0) << scan.describe();
    bool cached = false;
    for (auto& e : fs::recursive_directory_iterator (fs::path (std::getenv ("HOME")) / ".cache"))
        cached = cached || e.path().extension() == ".v3i";
    ASSERT_TRUE (cached) << "the scanner wrote no cache entry\n" << scan.describe();
}

// The bytes of a WAV file's data chunk (a broadcast WAV's header holds the time of the export).
std::vector<char> wavData (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    const std::vector<char> bytes { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, bytes.data() + pos + 4, 4);
        const size_t end = std::min (bytes.size(), pos + 8 + (size_t) size);
        if (std::memcmp (bytes.data() + pos, "data", 4) == 0)
            return { bytes.begin() + (long) pos + 8, bytes.begin() + (long) end };
        pos = end + (size & 1);
    }
    return {};
}
} // namespace

TEST (ArdourHost, ScansLoadsRunsAndTrimsTheLevel)
{
    const fs::path bundle = itest::builtBundle();
    const fs::path home = std::getenv ("HOME");

    // 1. Ardour finds VST3 plug-ins only through its scanner's cache.
    scanBundle();
    if (HasFatalFailure())
        return;

    // 2. Headless session: load on a bus, run the dummy sine through it, set the output trim.
    const double trimNorm = 30.0 / 72.0; // -6 dB on -36..36 dB
    const auto session = (home / "ardour-session").string();
    const auto lua = itest::runProgram (
        RINDLE_ARDOUR_LUA, { RINDLE_ARDOUR_SCRIPT, bundle.parent_path().string(), session, std::to_string (trimNorm) },
        {}, 240);
    ASSERT_EQ (lua.exitCode, 0) << lua.describe();
    const auto r = scriptResults (lua.out);
    ASSERT_TRUE (r.count ("ok")) << lua.describe();

    EXPECT_EQ (r.at ("found").at (0), "ABCDEF019182FAEB516F726C5264746D") << lua.describe();
    const auto& loaded = r.at ("loaded"); // count, maker, name words
    ASSERT_EQ (loaded.size(), 4u) << lua.describe();
    EXPECT_EQ (loaded[0], "60") << "parameter count seen by Ardour";
    EXPECT_EQ (loaded[1], "Quorrel");
    EXPECT_EQ (loaded[2] + " " + loaded[3], "Rindle Tamsel");
    EXPECT_NEAR (number (r, "trim_set", 2), trimNorm, 1.0e-6) << "Ardour's read-back of the trim";

    const double before[] = { number (r, "level_before", 0), number (r, "level_before", 1) };
    const double after[] = { number (r, "level_after", 0), number (r, "level_after", 1) };
    for (int ch = 0; ch < 2; ++ch)
    {
        ASSERT_TRUE (std::isfinite (before[ch]) && std::isfinite (after[ch])) << lua.describe();
        EXPECT_GT (before[ch], -40.0) << "the dummy sine (-18 dBFS) must come through the plug-in";
    }

    // 3. The same setting through rindle_host.
    const std::vector<std::string> base { "--json",  "--signal", "sine",      "--freq", "440",
                                          "--level", "-18",      "--seconds", "1" };
    auto trimmed = base;
    trimmed.insert (trimmed.end(), { "--set", "outputTrim=" + std::to_string (trimNorm) });
    const auto h0 = itest::runHost ("process", base);
    const auto h1 = itest::runHost ("process", trimmed);
    ASSERT_EQ (h0.exitCode, 0) << h0.describe();
    ASSERT_EQ (h1.exitCode, 0) << h1.describe();
    const auto p1 = h1.first ("process").value ("outputSteadyRmsDb", std::vector<double>());
    const auto q0 = h0.first ("process").value ("outputSteadyRmsDb", std::vector<double>());
    ASSERT_EQ (p1.size(), 2u);
    ASSERT_EQ (q0.size(), 2u);

    for (int ch = 0; ch < 2; ++ch)
    {
        const double ardourChange = after[ch] - before[ch];
        const double hostChange = p1[(size_t) ch] - q0[(size_t) ch];
        std::cout << "channel " << ch << ": Ardour " << before[ch] << " -> " << after[ch] << " dBFS peak ("
                  << ardourChange << " dB); rindle_host " << hostChange << " dB" << std::endl;
        SCOPED_TRACE ("channel " + std::to_string (ch) + ": Ardour " + std::to_string (ardourChange)
                      + " dB, rindle_host " + std::to_string (hostChange) + " dB");
        // Both hosts must agree on what the trim does ...
        EXPECT_NEAR (ardourChange, hostChange, 0.5);
        // ... and what it does is -6 dB.
        EXPECT_NEAR (ardourChange, -6.0, 0.5);
    }
}

// An automated session exported twice: the first export must equal the second. Ardour prepares
// the plug-in when it is inserted and releases and prepares it again after every export, so
// before the first export the plug-in still plays the value the automation held where the
// playhead waited, and the export's first cycle brings the value at the range start: a switch
// of EQ style or oversampling that this render's own settings ask for at its start. It must not
// be heard as one (no fade out and in at the start of the first export only).
TEST (ArdourHost, FirstExportOfAnAutomatedSessionEqualsTheSecond)
{
    scanBundle();
    if (HasFatalFailure())
        return;

    const fs::path home = std::getenv ("HOME");
    const fs::path config = home / ".config" / "ardour7";
    fs::create_directories (config / "scripts");
    fs::create_directories (config / "export");
    fs::copy_file (RINDLE_ARDOUR_TONE, config / "scripts" / "rindle_test_tone.lua",
                   fs::copy_options::overwrite_existing);
    fs::copy_file (RINDLE_ARDOUR_PRESET, config / "export" / "rindle_float_wav.preset",
                   fs::copy_options::overwrite_existing);

    struct Case
    {
        const char* label;
        const char* points; // seconds=normalised: the value changes within the export
    };
    const Case cases[] = { { "EQ Version", "0=0.667,0.5=0.333" }, { "Oversample", "0=1.0,0.5=0.5" } };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Ardour 7.3 headless now and then crashes in its own teardown or start-up: one retry.
        itest::RunResult lua;
        fs::path exports;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            ++run;
            const auto session = home / ("export-session" + std::to_string (run));
            exports = home / ("exports" + std::to_string (run));
            lua = itest::runProgram (RINDLE_ARDOUR_LUA,
                                     { RINDLE_ARDOUR_EXPORT_SCRIPT, fs::path (itest::builtBundle()).parent_path().string(),
                                       session.string(), exports.string(), c.label, c.points, "2", "1.0", "0.9" },
                                     {}, 240);
            if (scriptResults (lua.out).count ("export") && fs::exists (exports / "export2.wav"))
                break;
        }
        ASSERT_TRUE (fs::exists (exports / "export1.wav") && fs::exists (exports / "export2.wav")) << lua.describe();

        const auto first = wavData (exports / "export1.wav"), second = wavData (exports / "export2.wav");
        ASSERT_EQ (first.size(), 48000u * 2 * 4) << "1 s of 32-bit float stereo";
        ASSERT_EQ (second.size(), first.size());
        size_t firstDiff = first.size(), differing = 0;
        for (size_t i = 0; i < first.size(); i += 8)
            if (std::memcmp (first.data() + i, second.data() + i, 8) != 0)
            {
                firstDiff = std::min (firstDiff, i / 8);
                ++differing;
            }
        EXPECT_EQ (differing, 0u) << differing << " frames of the first export differ from the second, from frame "
                                  << firstDiff << " (" << (double) firstDiff / 48.0 << " ms)";
    }
}
