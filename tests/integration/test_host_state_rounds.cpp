// Host state restore as strict plug-in validators try it: random raw values for every parameter
// (switches in between included), save, perturb, move the A/B selector to the other slot just
// before the restore, restore, and read every parameter back from the host side. And a saved
// state restored from a file, also while audio runs, and a damaged one that must not take the
// host down.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <string>

using itest::runHost;

namespace
{
struct RoundsCase
{
    const char* name;
    bool editor, audio, busy;
};

// The editor moves the plug-in's message thread onto the host's; without it the plug-in's
// deferred work runs on a thread of its own, at the same time as the host's restore. (Audio
// running without an editor is left out here: JUCE's host then queues the edits the plug-in
// reports from its own thread and may pass one on after a restore that followed, which is the
// host's ordering, not the plug-in's; the restore itself while audio runs is tested below.)
const RoundsCase roundsCases[] = {
    { "NoEditorIdleLoop", false, false, false },        { "NoEditorBusyLoop", false, false, true },
    { "EditorIdleLoop", true, false, false },           { "EditorBusyLoop", true, false, true },
    { "EditorAudioRunningBusyLoop", true, true, true },
};

void PrintTo (const RoundsCase& c, std::ostream* os) { *os << c.name; }

struct StateRounds : ::testing::TestWithParam<RoundsCase>
{
};

std::string readFile (const std::filesystem::path& p)
{
    std::ifstream f (p, std::ios::binary);
    return { std::istreambuf_iterator<char> (f), std::istreambuf_iterator<char>() };
}

void writeFile (const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream f (p, std::ios::binary | std::ios::trunc);
    f.write (bytes.data(), (std::streamsize) bytes.size());
}

/** The XML text of a host state file (framework wrapper: magic, length, text, NUL). */
std::string stateText (const std::string& blob)
{
    std::uint32_t length = 0;
    std::memcpy (&length, blob.data() + 4, 4);
    return blob.substr (8, length);
}

std::string wrapState (const std::string& text)
{
    std::string blob (8, '\0');
    const std::uint32_t magic = 0x21324356, length = (std::uint32_t) text.size();
    std::memcpy (blob.data(), &magic, 4);
    std::memcpy (blob.data() + 4, &length, 4);
    return blob + text + '\0';
}

/** The state with the byte count before the component part's base64 text replaced. */
std::string withComponentSize (const std::string& blob, const std::string& size)
{
    auto text = stateText (blob);
    const auto open = text.find ("<IComponent>");
    const auto dot = text.find ('.', open);
    if (open == std::string::npos || dot == std::string::npos)
        return {};
    const auto start = open + std::strlen ("<IComponent>");
    text.replace (start, dot - start, size);
    return wrapState (text);
}
} // namespace

TEST_P (StateRounds, EveryParameterComesBackAsSaved)
{
    const auto& c = GetParam();
    std::vector<std::string> args { "--json",
                                    "--rounds",
                                    "20",
                                    "--seed",
                                    std::to_string (1 + (&c - roundsCases)),
                                    "--loop",
                                    c.busy ? "busy" : "idle" };
    if (c.audio)
        args.push_back ("--audio");

    std::unique_ptr<itest::Xvfb> x;
    itest::EnvList env;
    if (c.editor)
    {
        x = std::make_unique<itest::Xvfb>();
        ASSERT_TRUE (x->running()) << x->error();
        args.push_back ("--editor");
        env.push_back ({ "DISPLAY", x->displayName() });
    }

    const auto run = runHost ("state", args, env, 240);
    const auto summary = run.first ("rounds");
    ASSERT_EQ (summary.value ("rounds", 0), 20) << run.describe();
    for (auto& m : run.records ("roundMismatch"))
        ADD_FAILURE() << m.dump();
    EXPECT_EQ (summary.value ("failedRounds", -1), 0);
    EXPECT_EQ (run.exitCode, 0) << run.describe();
}

INSTANTIATE_TEST_SUITE_P (HostState, StateRounds, ::testing::ValuesIn (roundsCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (HostState, RestoresASavedFileAlsoWhileAudioRuns)
{
    const auto saved = std::filesystem::path (std::getenv ("HOME")) / "saved.state";
    const auto save = runHost ("state",
                               { "--json", "--save", saved.string(), "--set-text", "outputTrim=-7.5", "--set-text",
                                 "eqVersion=Orange", "--set", "presetAB=1" });
    ASSERT_EQ (save.exitCode, 0) << save.describe();
    std::map<std::string, std::string> savedTexts;
    for (auto& p : save.records ("stateParam"))
        savedTexts[p.value ("name", "")] = p.value ("textA", "");
    ASSERT_EQ (savedTexts.size(), 60u);

    for (bool audio : { false, true })
    {
        SCOPED_TRACE (audio ? "while audio runs" : "idle");
        std::vector<std::string> args { "--json", "--restore", saved.string() };
        if (audio)
            args.push_back ("--audio");
        const auto run = runHost ("state", args);
        ASSERT_EQ (run.exitCode, 0) << run.describe();
        EXPECT_TRUE (run.first ("restore").value ("restored", false));

        const auto params = run.records ("stateParam");
        ASSERT_EQ (params.size(), 60u);
        for (auto& p : params)
            EXPECT_EQ (p.value ("text", "?"), savedTexts[p.value ("name", "")]) << p.dump();
    }
}

TEST (HostState, ADamagedStateFileIsRefusedAndTheHostCarriesOn)
{
    const auto home = std::filesystem::path (std::getenv ("HOME"));
    const auto good = home / "good.state";
    ASSERT_EQ (runHost ("state", { "--save", good.string(), "--no-perturb" }).exitCode, 0);
    const auto blob = readFile (good);
    ASSERT_GT (blob.size(), 8u);

    struct Damage
    {
        const char* what;
        std::string bytes;
    };
    const Damage damages[] = {
        { "negative component size", withComponentSize (blob, "-5") },
        { "component size larger than its data", withComponentSize (blob, "999999999") },
        { "component size that overflows", withComponentSize (blob, "99999999999999999999") },
        { "component size that is not a number", withComponentSize (blob, "12a") },
        { "truncated", blob.substr (0, blob.size() / 2) },
        { "not a state at all", std::string (300, 'x') },
        { "empty", std::string() },
    };

    for (const auto& d : damages)
    {
        SCOPED_TRACE (d.what);
        const auto file = home / "damaged.state";
        writeFile (file, d.bytes);
        const auto run = runHost ("state", { "--json", "--restore", file.string() });
        EXPECT_EQ (run.exitCode, 1) << run.describe(); // refused: not a crash, not a usage error
        EXPECT_FALSE (run.first ("restore").value ("restored", true)) << run.describe();
        EXPECT_NE (run.err.find ("damaged"), std::string::npos) << run.err;
    }
}
