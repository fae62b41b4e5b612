// What a DAW learns about the plug-in before it runs any audio: the VST3 factory and its
// classes, the instance's identity, its buses and the layouts it accepts, and its latency.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <algorithm>

using itest::runHost;

namespace
{
// Two uppercase hex digits per byte, high nibble first, so a four-character code gives eight
// digits: "Qorl" becomes 516F726C.
std::string hexOf (const std::string& fourChars)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    // The bytes are taken as unsigned because a negative char would shift to a negative index into
    // digits.
    for (unsigned char c : fourChars)
    {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}
} // namespace

// Scans the bundle once and checks the factory record, then both class records in whatever order
// the host lists them. The categories and class IDs are collected in the loop, since the last
// checks compare the two classes with each other.
TEST (HostIdentity, FactoryAndClassesAsAScannerSeesThem)
{
    const auto run = runHost ("info", { "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.describe();

    const auto factory = run.first ("factory");
    EXPECT_EQ (factory.value ("vendor", ""), "Quorrel");
    // The web address and e-mail must stay on reserved example names.
    EXPECT_NE (factory.value ("url", "").find ("example."), std::string::npos) << factory.dump();
    EXPECT_NE (factory.value ("email", "").find ("@example."), std::string::npos) << factory.dump();

    const auto classes = run.records ("class");
    // Fatal on a mismatch, because the end of the test indexes cids[0] and cids[1].
    ASSERT_EQ (classes.size(), 2u) << run.describe();

    // The manufacturer code comes first, then the plug-in code: 16 digits that fill the second
    // half of a 32-digit class ID.
    const auto codeSuffix = hexOf ("Qorl") + hexOf ("Rdtm");
    std::vector<std::string> categories, cids;
    for (auto& c : classes)
    {
        SCOPED_TRACE (c.dump());
        EXPECT_EQ (c.value ("name", ""), "Rindle Tamsel");
        EXPECT_EQ (c.value ("subCategories", ""), "Fx|EQ");
        EXPECT_EQ (c.value ("vendor", ""), "Quorrel");
        EXPECT_EQ (c.value ("version", ""), "1.3.1");
        const auto cid = c.value ("cid", "");
        // Must stop the test here: substr (16) throws on a string shorter than 16 characters.
        ASSERT_EQ (cid.size(), 32u);
        EXPECT_EQ (cid.substr (16), codeSuffix) << "class IDs carry the manufacturer and plug-in codes";
        categories.push_back (c.value ("category", ""));
        cids.push_back (cid);
    }
    // Sorted so that the comparison doesn't depend on the order in which the factory lists its
    // classes.
    std::sort (categories.begin(), categories.end());
    EXPECT_EQ (categories, (std::vector<std::string> { "Audio Module Class", "Component Controller Class" }));
    // Both IDs end in the same 16 digits, so the difference has to lie in the first half.
    EXPECT_NE (cids[0], cids[1]);
}

// Each fallback passed to value() is one that fails its check, so a field absent from the record
// can't pass as a correct answer: true where false is expected, -1 where 0 is.
TEST (HostIdentity, InstanceIdentityBusesAndCapabilities)
{
    const auto run = runHost ("info", { "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.describe();

    const auto d = run.first ("description");
    EXPECT_EQ (d.value ("name", ""), "Rindle Tamsel");
    EXPECT_EQ (d.value ("manufacturer", ""), "Quorrel");
    EXPECT_EQ (d.value ("version", ""), "1.3.1");
    EXPECT_EQ (d.value ("category", ""), "Fx|EQ");
    EXPECT_FALSE (d.value ("isInstrument", true));

    const auto i = run.first ("instance");
    EXPECT_EQ (i.value ("name", ""), "Rindle Tamsel");
    EXPECT_EQ (i.value ("inputBuses", 0), 1);
    EXPECT_EQ (i.value ("outputBuses", 0), 1);
    EXPECT_EQ (i.value ("inputBusName", ""), "Input");
    EXPECT_EQ (i.value ("outputBusName", ""), "Output");
    EXPECT_EQ (i.value ("inputLayout", ""), "stereo");
    EXPECT_EQ (i.value ("outputLayout", ""), "stereo");
    EXPECT_TRUE (i.value ("inputEnabled", false));
    EXPECT_TRUE (i.value ("outputEnabled", false));
    EXPECT_TRUE (i.value ("doublePrecision", false));
    EXPECT_FALSE (i.value ("acceptsMidi", true));
    EXPECT_FALSE (i.value ("producesMidi", true));
    EXPECT_FALSE (i.value ("isMidiEffect", true));
    EXPECT_EQ (i.value ("tailSeconds", -1.0), 0.0);
    // A single program: JUCE's VST3 client publishes a program list only for more than one, so
    // a host sees none or one.
    EXPECT_LE (i.value ("numPrograms", 99), 1);
    EXPECT_TRUE (i.value ("hasEditor", false));
    // The HostParams tests list the same 60 parameters row by row, so adding or removing one means
    // changing both places.
    EXPECT_EQ (i.value ("numParameters", 0), 60);
    EXPECT_EQ (i.value ("bypassParameter", ""), "Bypass");
    // Bypass is also the first row of the expected parameter order in the HostParams tests.
    EXPECT_EQ (i.value ("bypassIndex", -1), 0);
}

// One host run reports all its layouts, and each expected case is then looked up by its input and
// output names. Layouts the host reports beyond this table are not checked.
TEST (HostBuses, AcceptedAndRefusedLayouts)
{
    const auto run = runHost ("buses", { "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.describe();

    const auto buses = run.first ("buses");
    EXPECT_EQ (buses.value ("inputName", ""), "Input");
    EXPECT_EQ (buses.value ("outputName", ""), "Output");

    struct Case
    {
        const char* in;
        const char* out;
        bool accepted;
        // Compared only for accepted layouts; the refused rows carry 0 as a filler.
        int channels;
    };
    const Case cases[] = {
        { "stereo", "stereo", true, 2 }, { "mono", "mono", true, 1 },
        { "mono", "stereo", false, 0 },                              // input must equal output
        { "stereo", "mono", false, 0 },  { "lcr", "lcr", false, 0 }, // only mono and stereo
        { "quad", "quad", false, 0 },    { "5.1", "5.1", false, 0 },
        { "7.1", "7.1", false, 0 },      { "stereo", "5.1", false, 0 },
    };

    const auto layouts = run.records ("layout");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.in) + " -> " + c.out);
        auto it =
            std::find_if (layouts.begin(), layouts.end(),
                          [&] (auto& l) { return l.value ("input", "") == c.in && l.value ("output", "") == c.out; });
        // Fatal, since the iterator is dereferenced right below.
        ASSERT_NE (it, layouts.end()) << run.describe();
        // The fallback is the opposite of the expected answer, so a record without the field fails
        // for accepted and refused cases alike.
        EXPECT_EQ (it->value ("accepted", ! c.accepted), c.accepted);
        // An accepted layout must also have run audio, with the right channel count and no NaN or
        // infinite sample.
        if (c.accepted)
        {
            EXPECT_TRUE (it->value ("processed", false));
            EXPECT_EQ (it->value ("outputChannels", 0), c.channels);
            EXPECT_EQ (it->value ("nonFinite", -1), 0);
        }
    }
}

// Latency reaches the host through restartComponent after prepareToPlay; rindle_host runs the
// message loop before it reads it. Rates outside the 44.1 kHz family run without resampling.
TEST (HostLatency, NoLatencyOutsideThe44k1Family)
{
    for (const char* rate : { "48000", "96000", "192000", "32000" })
    {
        SCOPED_TRACE (rate);
        const auto run = runHost ("info", { "--json", "--rate", rate });
        ASSERT_EQ (run.exitCode, 0) << run.describe();
        // The fallback is -1 because 0 is the expected latency, and a missing field would
        // otherwise pass.
        EXPECT_EQ (run.first ("instance").value ("latencySamples", -1), 0);
    }
}

// The count stays at 32 samples across the family, so the delay in time halves with each doubling
// of the rate: about 0.73 ms at 44.1 kHz, 0.36 ms at 88.2 kHz and 0.18 ms at 176.4 kHz.
TEST (HostLatency, ThirtyTwoSamplesInThe44k1Family)
{
    for (const char* rate : { "44100", "88200", "176400" })
    {
        SCOPED_TRACE (rate);
        const auto run = runHost ("info", { "--json", "--rate", rate });
        ASSERT_EQ (run.exitCode, 0) << run.describe();
        EXPECT_EQ (run.first ("instance").value ("latencySamples", -1), 32);
    }
}
