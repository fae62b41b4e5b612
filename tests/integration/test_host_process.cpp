// Audio through the loaded bundle, as a host streams it: both precisions, fixed and random block
// sizes, mono and stereo; the output must stay finite and carry the signal.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using itest::runHost;

namespace
{
nlohmann::json processRecord (const std::vector<std::string>& args)
{
    std::vector<std::string> all { "--json" };
    all.insert (all.end(), args.begin(), args.end());
    const auto run = runHost ("process", all);
    EXPECT_EQ (run.exitCode, 0) << run.describe();
    return run.first ("process");
}
} // namespace

TEST (HostProcess, StreamsCleanlyInEveryPrecisionBlockingAndLayout)
{
    struct Case
    {
        std::vector<std::string> args;
        int channels;
    };
    const Case cases[] = {
        { { "--rate", "48000", "--block", "512" }, 2 },
        { { "--rate", "48000", "--random-blocks", "1:700", "--seed", "7" }, 2 },
        { { "--rate", "44100", "--random-blocks", "1:1024", "--double" }, 2 },
        { { "--rate", "96000", "--block", "64", "--double", "--layout", "mono" }, 1 },
        { { "--rate", "44100", "--block", "1" }, 2 },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> args { "--signal", "sine", "--level", "-18", "--seconds", "1" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        std::string label;
        for (auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE (label);

        const auto r = processRecord (args);
        EXPECT_EQ (r.value ("nonFinite", -1), 0);
        const auto out = r.value ("outputSteadyRmsDb", std::vector<double>());
        const auto in = r.value ("inputSteadyRmsDb", std::vector<double>());
        ASSERT_EQ ((int) out.size(), c.channels) << r.dump();
        for (size_t ch = 0; ch < out.size(); ++ch)
            EXPECT_GT (out[ch], in[ch] - 20.0) << "the signal must come through, channel " << ch;
    }
}

TEST (HostProcess, SilenceStaysSilentAndFileRoundTrip)
{
    // Silence in gives (near) silence out, written to a WAV that the host can read back in.
    const auto wav = (std::filesystem::path (std::getenv ("HOME")) / "silence.wav").string();
    const auto first = processRecord ({ "--signal", "silence", "--seconds", "0.5", "--out", wav });
    EXPECT_LT (first.value ("outputPeakDb", std::vector<double> { 0.0 })[0], -90.0);
    ASSERT_TRUE (std::filesystem::exists (wav));

    const auto second = processRecord ({ "--in", wav, "--random-blocks", "3:300" });
    EXPECT_EQ (second.value ("samples", 0), first.value ("samples", -1));
    EXPECT_EQ (second.value ("nonFinite", -1), 0);
}

// Output trim at -6 dB against 0 dB: the level falls by 6 dB.
TEST (HostProcess, OutputTrimLowersTheLevel)
{
    const std::vector<std::string> base { "--signal", "sine", "--freq", "1000", "--level", "-18", "--seconds", "1" };
    auto withTrim = base;
    withTrim.insert (withTrim.end(), { "--set-text", "outputTrim=-6" });

    const auto flat = processRecord (base);
    const auto trimmed = processRecord (withTrim);
    const auto a = flat.value ("outputSteadyRmsDb", std::vector<double>());
    const auto b = trimmed.value ("outputSteadyRmsDb", std::vector<double>());
    ASSERT_EQ (a.size(), 2u);
    ASSERT_EQ (b.size(), 2u);
    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (b[ch] - a[ch], -6.0, 0.3) << "channel " << ch;
}

// What a DAW compensates must be what the plug-in delays: the reported latency against the
// position of an impulse's peak, in and out of the resampled 44.1 kHz family.
TEST (HostProcess, ReportedLatencyMatchesTheImpulseDelay)
{
    for (const char* rate : { "44100", "48000", "88200", "96000" })
    {
        SCOPED_TRACE (rate);
        const auto r = processRecord ({ "--signal", "impulse", "--level", "-6", "--impulse-at", "0.5", "--seconds", "1",
                                        "--rate", rate, "--random-blocks", "16:512" });
        const int reported = r.value ("latencySamples", -1);
        EXPECT_GE (reported, 0);
        EXPECT_NEAR (r.value ("measuredDelaySamples", -1000), reported, 1) << r.dump();
        EXPECT_EQ (r.value ("latencyAfterRun", -1), reported) << "latency changed while nothing changed";
    }
}

// Automation handed over at sample-accurate points inside randomly sized blocks: gains ramp,
// drive glides and structural switches fade through silence, so no step between neighbouring
// samples grows beyond what the largest gain applied to the sine explains. (An EQ gain itself
// changes the filter at once, which is a level change the parameter explains: it is set here
// from the start and its style switched while playing.)
TEST (HostProcess, AutomationCausesNoDiscontinuity)
{
    const auto r = processRecord ({ "--signal",        "sine",
                                    "--freq",          "200",
                                    "--level",         "-12",
                                    "--seconds",       "3",
                                    "--rate",          "44100",
                                    "--random-blocks", "1:512",
                                    "--seed",          "11",
                                    "--automate",      "0.5:outputTrim=0.416667", // -6 dB
                                    "--automate",      "0.9:inputTrim=0.541667",  // +3 dB
                                    "--set",           "lfGain=0.636364",         // +6 dB
                                    "--automate",      "1.5:eqVersion=0.666667",  // a structural switch
                                    "--automate",      "1.9:outputTrim=0.541667", // +3 dB
                                    "--automate",      "2.2:driveMic=0.8",
                                    "--automate",      "2.5:clipper=1.0" });
    EXPECT_EQ (r.value ("nonFinite", -1), 0);
    const auto in = r.value ("inputSteadyMaxStep", std::vector<double>());
    const auto out = r.value ("outputSteadyMaxStep", std::vector<double>());
    ASSERT_EQ (in.size(), 2u);
    ASSERT_EQ (out.size(), 2u);
    const double largestGain = std::pow (10.0, (3.0 + 6.0 + 3.0) / 20.0);
    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_LT (out[ch], in[ch] * largestGain * 1.1) << "channel " << ch << ": " << r.dump();
}
