// State round trip through the host: one instance saves, a second restores, every parameter
// must come back; and the editor opens and closes cleanly in a real (virtual) X server.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

using itest::runHost;

TEST (HostState, RoundTripIntoASecondInstance)
{
    // rindle_host moves every parameter but the A/B selector away from its default (through the
    // plug-in's own text conversion), then applies the explicit values below on top.
    const auto saved = std::filesystem::path (std::getenv ("HOME")) / "state.bin";
    const auto run = runHost ("state",
                              { "--json", "--save", saved.string(), "--set-text", "outputTrim=-6", "--set-text",
                                "lfStep=70.7", "--set-text", "eqVersion=Black", "--set-text", "hpfStepB=off" });
    ASSERT_EQ (run.exitCode, 0) << run.describe();

    const auto summary = run.first ("state");
    EXPECT_EQ (summary.value ("params", 0), 60);
    EXPECT_EQ (summary.value ("mismatches", -1), 0);
    EXPECT_GE (summary.value ("changedFromDefault", 0), 55) << "the restore must have carried real changes";
    EXPECT_GT (std::filesystem::file_size (saved), 0u);

    const auto params = run.records ("stateParam");
    ASSERT_EQ (params.size(), 60u);
    for (auto& p : params)
        EXPECT_TRUE (p.value ("match", false)) << p.dump();

    auto restoredText = [&] (const std::string& name)
    {
        for (auto& p : params)
            if (p.value ("name", "") == name)
                return p.value ("textB", std::string ("?"));
        return std::string ("(missing)");
    };
    EXPECT_EQ (restoredText ("Output Trim"), "-6.00 dB");
    EXPECT_EQ (restoredText ("LF Freq"), "70.7 Hz");
    EXPECT_EQ (restoredText ("EQ Version"), "Black");
    EXPECT_EQ (restoredText ("HPF Freq (R)"), "0.00 Hz");
}

TEST (HostState, DefaultStateRoundTrips)
{
    const auto run = runHost ("state", { "--json", "--no-perturb" });
    ASSERT_EQ (run.exitCode, 0) << run.describe();
    EXPECT_EQ (run.first ("state").value ("mismatches", -1), 0);
}

TEST (HostEditor, OpensAndClosesCleanlyUnderXvfb)
{
    itest::Xvfb x;
    ASSERT_TRUE (x.running()) << x.error();

    // Two open/close cycles on one instance: a callback left behind by the first editor would
    // show up in the second or at teardown.
    const auto run =
        runHost ("editor", { "--json", "--cycles", "2", "--seconds", "0.7" }, { { "DISPLAY", x.displayName() } });
    ASSERT_EQ (run.exitCode, 0) << run.describe();

    const auto cycles = run.records ("editor");
    ASSERT_EQ (cycles.size(), 2u) << run.describe();
    for (auto& c : cycles)
    {
        SCOPED_TRACE (c.dump());
        EXPECT_GT (c.value ("width", 0), 100);
        EXPECT_GT (c.value ("height", 0), 100);
        EXPECT_TRUE (c.value ("showing", false));
        EXPECT_TRUE (c.value ("closed", false));
    }
    EXPECT_EQ (cycles[0].value ("width", 0), cycles[1].value ("width", -1));
    EXPECT_EQ (cycles[0].value ("height", 0), cycles[1].value ("height", -1));
}
