// Diagnostic log: the switch rule, line and header formats, and the shared writer (files,
// rolling, retention, event queue, sampler life cycle) with a private folder and clock.
#include <gtest/gtest.h>

#include "processor/GpuDiagLog.h"
#include "processor/PluginProcessor.h"

#include <atomic>
#include <cstdlib>
#include <regex>
#include "ProcessorInternals.h"

using rindle::test::ProcessorInternals;

namespace
{
// createTempFile only picks an unused path in the temp folder and creates nothing, so
// createDirectory has to follow. The caller owns the folder and must delete it; juce::File does
// not clean up.
juce::File makeTempFolder (const char* name)
{
    auto f = juce::File::createTempFile (name);
    f.createDirectory();
    return f;
}

juce::StringArray linesOf (const juce::File& f)
{
    juce::StringArray lines;
    // The log ends each line with "\n", so "H1\nH2\n" splits into "H1", "H2" and an empty token.
    // Just that one last token is dropped below; a blank line elsewhere stays and would fail a
    // format check. A missing file loads as empty text and gives no lines.
    lines.addTokens (f.loadFileAsString(), "\n", {});
    if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);
    return lines;
}

// Polls until the condition holds. It is checked before the first sleep, so a condition that is
// already true never waits. The time is counted in 5 ms sleeps, not measured, so a slow condition
// such as loading a file stretches the real limit.
template <typename Pred>
bool waitFor (Pred done, int timeoutMs)
{
    for (int waited = 0; ! done(); waited += 5)
    {
        if (waited > timeoutMs)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

// Stamp with exactly three decimals, a space, then at least one character. The dot matches neither
// "\n" nor "\r", so a line with a stray carriage return fails as well.
const std::regex stampedLine (R"(^\[t=\d+\.\d{3}\] .+$)");
} // namespace

//==================================================================================================
TEST (DiagLogRule, EnvironmentVariableDecidesWhenSetElseTheGpuSwitch)
{
    struct Case
    {
        const char* env;
        bool gpuOn;
        bool wanted;
    };
    // A null env stands for an unset variable, and then the GPU switch decides. Once the variable
    // is set the switch has no say, and just the exact text "0" means off: the empty string, "00",
    // " 0" and "false" are all on.
    const Case cases[] = {
        { nullptr, false, false }, { nullptr, true, true },  { "0", false, false }, { "0", true, false },
        { "1", false, true },      { "yes", false, true },   { "", false, true },   { "00", false, true },
        { " 0", false, true },     { "false", false, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GpuDiagLog::wantedAtConstruction (c.env, c.gpuOn), c.wanted)
            << (c.env ? c.env : "(unset)") << " gpu=" << c.gpuOn;

    // This check can only veto. An unset variable passes here, while wantedAtConstruction says no
    // to an unset variable with the GPU switch off.
    EXPECT_TRUE (GpuDiagLog::envAllowsStart (nullptr));
    EXPECT_TRUE (GpuDiagLog::envAllowsStart (""));
    EXPECT_TRUE (GpuDiagLog::envAllowsStart ("1"));
    EXPECT_FALSE (GpuDiagLog::envAllowsStart ("0"));
}

TEST (DiagLogFormat, IdleInstanceLine)
{
    // Pins the defaults of a fresh sample. Fields that have no value yet print -1 or "-", so they
    // can be told from a real 0, and the oversampling factor starts at 1. Order and spelling of
    // the fields are part of the expectation.
    EXPECT_EQ (GpuDiagLog::formatSampleLine ({}),
               "id=0 SR=0 BS=0 tier=0 osF=1 frameNl=0 nCh=0 offline=0 byp=0 in=0 aexp=0 clip=0 imp=0 morph=0 "
               "eng=- tierEff=-1 pathEff=-1 v10=0 wnGate=0 mode=-1 hyb=-1 drive=-1.000 blocks=0 cpu%=0.00 "
               "encAvg%=0.00 encMax%=0.00 >5%=0 >10%=0 >20%=0 >30%=0 dUnder=0 fallback=0 hits=0 timeouts=0 "
               "devLost=0 bkReq=0 bkAct=0 swapPend=0 warm=0 lat=0 enter=0 blockAgoMs=-1");
}

TEST (DiagLogFormat, BusyInstanceLine)
{
    GpuDiagSample s;
    s.id = 3;
    s.sampleRate = 44100.0;
    s.blockSize = 512;
    s.tier = 2;
    s.osFactor = 4;
    s.channels = 2;
    s.offline = true;
    s.bypass = 1.0f;
    s.input = 1.0f;
    // Knob values print as whole numbers, cut and not rounded: 37.9 gives aexp=37 and 99.99 below
    // gives morph=99.
    s.analogExpansion = 37.9f;
    s.clipper = 2.0f;
    s.micImpedance = 0.0f;
    s.impMorph = 99.99f;
    s.engineLabel = "LSTM-CPU";
    s.tierEff = 2;
    s.pathEff = 1;
    s.v10 = true;
    s.neuralGate = true;
    s.neuralMode = 1;
    s.drive = 0.4567f;
    s.blocks = 86;
    // The percentages are rounded to two decimals, unlike the knob values: 3.14159 prints 3.14,
    // 50.0799 prints 50.08 and 123456 ppm, which is 12.3456 %, prints 12.35.
    s.cpuPercent = 3.14159f;
    s.encodeSeconds = 0.5;   // 0.5 * 100 * 44100 / (512 * 86) = 50.0799...
    s.encodeMaxPpm = 123456; // 12.3456 %
    s.over5 = 4;
    s.over10 = 3;
    s.over20 = 2;
    s.over30 = 1;
    s.underrunDelta = 7;
    s.fallback = true;
    s.latency = 32;
    s.enterCount = 86;
    s.blockAgoMs = 12;

    EXPECT_EQ (GpuDiagLog::formatSampleLine (s),
               "id=3 SR=44100 BS=512 tier=2 osF=4 frameNl=0 nCh=2 offline=1 byp=1 in=1 aexp=37 clip=2 imp=0 morph=99 "
               "eng=LSTM-CPU tierEff=2 pathEff=1 v10=1 wnGate=1 mode=1 hyb=-1 drive=0.457 blocks=86 cpu%=3.14 "
               "encAvg%=50.08 encMax%=12.35 >5%=4 >10%=3 >20%=2 >30%=1 dUnder=7 fallback=1 hits=0 timeouts=0 "
               "devLost=0 bkReq=0 bkAct=0 swapPend=0 warm=0 lat=32 enter=86 blockAgoMs=12");
}

TEST (DiagLogFormat, NumberFormsAndGuards)
{
    EXPECT_EQ (GpuDiagLog::shortRate (48000.0), "48000");
    EXPECT_EQ (GpuDiagLog::shortRate (176400.0), "176400");
    // A rate shows decimals just when it has a fraction, so the usual whole rates stay short.
    EXPECT_EQ (GpuDiagLog::shortRate (88200.5), "88200.5");
    // A half in the last place rounds up, and a value that is not a number prints as zero with the
    // requested count of decimals.
    EXPECT_EQ (GpuDiagLog::fixed (2.0005, 3), "2.001");
    EXPECT_EQ (GpuDiagLog::fixed (std::nan (""), 2), "0.00");

    GpuDiagSample s;
    // Blocks, rate and encode time are all non-zero, so the average's divisor, blockSize * blocks,
    // is 0 through the block size alone and the guard for it is what gets tested.
    s.blocks = 10;
    s.sampleRate = 48000.0;
    s.blockSize = 0; // not prepared yet: no division by zero
    s.encodeSeconds = 1.0;
    // Converting NaN to an integer is undefined in C++, and this field prints as a whole number,
    // so it has to be caught before the cast.
    s.analogExpansion = std::numeric_limits<float>::quiet_NaN();
    const auto line = GpuDiagLog::formatSampleLine (s);
    EXPECT_TRUE (line.contains (" encAvg%=0.00 ")) << line;
    EXPECT_TRUE (line.contains (" aexp=0 ")) << line;
}

TEST (DiagLogFormat, HeaderBlockHasSixSingleLines)
{
    GpuDiagHeaderInfo i;
    i.hostDescription = "Ardour";
    i.osName = "Linux";
    // A quote inside the name would end the quoted field early and a line break would start a
    // seventh line looking like a field of its own. The expected text has the quotes turned into
    // apostrophes and the break into a space.
    i.cpuModel = "Example \"Turbo\" CPU\nfake=1";
    i.cores = 8;
    i.ramMb = 16000;
    i.hostFileName = "ardour8";
    i.hostVersion = "";

    const auto h = GpuDiagLog::formatHeader (i);
    EXPECT_EQ (
        h,
        "=== Rindle GPU diag ===\n"
        "plugin=Rindle ver=1.3.1 build=532 host=Ardour\n"
        "os=Linux cpu=\"Example 'Turbo' CPU fake=1\" cores=8 ram_mb=16000\n"
        "hostPath=\"ardour8\" hostVer=\"\"\n"
        "osBuild=?\n"
        "gpu=\"n/a\" family=n/a vram_mb=0 uma=0 lowpower=0 removable=0 devices=0 metal=ng d3d12=n/a gpuAvail=0\n");

    // The one gathered from this machine has the same shape.
    const auto lines =
        juce::StringArray::fromLines (GpuDiagLog::formatHeader (GpuDiagLog::collectHeaderInfo()).trimEnd());
    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[0], "=== Rindle GPU diag ===");
    // Version and build are written out here and in the fixed header above, so a change of either
    // number has to be made in both places.
    EXPECT_TRUE (lines[1].startsWith ("plugin=Rindle ver=1.3.1 build=532 host="));
    EXPECT_TRUE (lines[2].startsWith ("os=") && lines[2].contains (" cpu=\"") && lines[2].contains (" ram_mb="));
    EXPECT_TRUE (lines[3].startsWith ("hostPath=\"") && ! lines[3].contains ("/")) << "file name only, no folders";
    EXPECT_EQ (lines[4], "osBuild=?");
    EXPECT_TRUE (lines[5].endsWith (" metal=ng d3d12=n/a gpuAvail=0"));
}

TEST (DiagLogFormat, OsBuildFromPropertyList)
{
    const auto dir = makeTempFolder ("rindle-plist");
    const auto plist = dir.getChildFile ("SystemVersion.plist");
    // Wraps the body in a plist root and rewrites the same file for each case, so no case sees the
    // text of the one before.
    auto check = [&] (const char* body, const char* expected)
    {
        plist.replaceWithText (juce::String ("<?xml version=\"1.0\"?><plist version=\"1.0\">") + body + "</plist>");
        EXPECT_EQ (GpuDiagLog::readOsBuildVersion (plist), expected) << body;
    };

    check ("<dict><key>ProductName</key><string>macOS</string>"
           "<key>ProductBuildVersion</key><string>21G72</string></dict>",
           "21G72");
    // The value has to be the element right after its key. Here an integer stands between them, so
    // the later string must not be taken.
    check ("<dict><key>ProductBuildVersion</key><integer>5</integer><string>21G72</string></dict>", "?");
    check ("<dict><key>ProductVersion</key><string>12.5</string></dict>", "?");
    // The same key and value count only inside a dict; directly under an array they are ignored.
    check ("<array><key>ProductBuildVersion</key><string>21G72</string></array>", "?");
    // Text that does not parse and a file that does not exist end in the same "?" as a missing
    // key, so the header keeps its osBuild line in each case.
    plist.replaceWithText ("not xml at all <");
    EXPECT_EQ (GpuDiagLog::readOsBuildVersion (plist), "?");
    EXPECT_EQ (GpuDiagLog::readOsBuildVersion (dir.getChildFile ("missing.plist")), "?");
    dir.deleteRecursively();
}

//==================================================================================================
struct DiagLogWriter : ::testing::Test
{
    // GoogleTest builds a new fixture for each test, so each test gets its own empty folder and no
    // log file carries over to the next.
    juce::File root = makeTempFolder ("rindle-diag");
    // JUCE counts months from 0, so 4 is May, and the last argument makes this local time. The
    // clock stands still unless a test moves it, which makes file names predictable.
    juce::Time clock { 2031, 4, 9, 12, 34, 56, 0, true };

    GpuDiagLog::Options options (int periodMs = 40)
    {
        GpuDiagLog::Options o;
        o.appDataFolder = root;
        // The lambda reads the fixture's clock at each call, so a test can move time while the log
        // runs. It holds a pointer to the fixture, so a log made from these options must not
        // outlive it; the tests keep theirs as locals.
        o.localNow = [this] { return clock; };
        o.periodMs = periodMs;
        return o;
    }

    juce::File logs() const { return root.getChildFile ("Quorrel/Rindle/Logs"); }
    // Rebuilds the expected file name from the clock: the start value gives gpu_20310509_123456.
    // Call it before moving the clock if the name of an earlier run is wanted.
    juce::String stem() const { return "gpu_" + clock.formatted ("%Y%m%d_%H%M%S"); }

    // Locals of the test body are destroyed before the fixture, so the log is already gone when
    // its folder is deleted.
    ~DiagLogWriter() override { root.deleteRecursively(); }
};

TEST_F (DiagLogWriter, InstancesShareOneFileWithOneHeaderAndStampedLines)
{
    std::atomic<int> headerCalls { 0 };
    GpuDiagLog log (options());

    const int a = log.addSampler (
        "Rindle", [] { return juce::String ("alpha"); },
        [&]
        {
            ++headerCalls;
            return juce::String ("H1\nH2\n");
        });
    const int b = log.addSampler (
        "Rindle", [] { return juce::String ("beta"); },
        [&]
        {
            ++headerCalls;
            return juce::String ("other header\n");
        });
    EXPECT_EQ (a, 0);
    EXPECT_EQ (b, 1);
    EXPECT_EQ (headerCalls.load(), 1) << "later instances only add a sampler";
    ASSERT_TRUE (log.isRunning());

    const auto file = log.getCurrentFile();
    EXPECT_EQ (file, logs().getChildFile (stem() + ".log"));
    EXPECT_EQ (file.loadFileAsString(), "H1\nH2\n") << "the header is written at once";

    // Queued while both samplers are registered, so the pass that writes it also has two samples
    // to write after it.
    log.event ("EVENT hello");
    // Seven lines: two of header, three from the first pass (the event, alpha, beta) and two
    // samples from a second pass. Waiting for the second pass shows that the event is not repeated
    // in place of samples.
    ASSERT_TRUE (waitFor ([&] { return linesOf (file).size() >= 2 + 3 + 2; }, 5000));
    // With b still registered the log keeps running after this call; removing b is what stops it.
    // The file is read again afterwards, when nothing more is being added.
    log.removeSampler (a);
    log.removeSampler (b);
    EXPECT_FALSE (log.isRunning());

    const auto text = file.loadFileAsString();
    // Line ends must be a bare "\n", because linesOf splits on that alone and would leave "\r"
    // inside the lines.
    EXPECT_FALSE (text.containsChar ('\r'));
    const auto lines = linesOf (file);
    EXPECT_EQ (lines[0], "H1");
    EXPECT_EQ (lines[1], "H2");
    EXPECT_FALSE (text.contains ("other header"));

    for (int i = 2; i < lines.size(); ++i)
        EXPECT_TRUE (std::regex_match (lines[i].toStdString(), stampedLine)) << lines[i];

    // The event comes in the first pass, ahead of that pass's samples, in index order.
    EXPECT_TRUE (lines[2].endsWith ("] EVENT hello"));
    EXPECT_TRUE (lines[3].endsWith ("] alpha"));
    EXPECT_TRUE (lines[4].endsWith ("] beta"));
}

TEST_F (DiagLogWriter, ARemovedSamplerIsNeverCalledAgainAndTheLastRemovalStops)
{
    // Raised inside the sampler while the test thread polls it, so it has to be atomic.
    std::atomic<int> calls { 0 };
    GpuDiagLog log (options (10));
    const int a = log.addSampler ("Rindle",
                                  [&]
                                  {
                                      ++calls;
                                      // Stretches each call to a good part of the 10 ms period,
                                      // which makes it likelier that the removal arrives while a
                                      // call is under way.
                                      juce::Thread::sleep (3);
                                      return juce::String ("a");
                                  },
                                  {});
    // Holds the second slot, so that removing the first sampler leaves the log running.
    const int b = log.addSampler ("Rindle", [] { return juce::String(); }, {});
    ASSERT_TRUE (waitFor ([&] { return calls.load() >= 3; }, 5000));

    log.removeSampler (a);
    // Read after removeSampler has returned, so a call that starts later shows up as a difference.
    // The 80 ms wait below spans about eight periods.
    const int after = calls.load();
    juce::Thread::sleep (80);
    EXPECT_EQ (calls.load(), after);
    EXPECT_TRUE (log.isRunning()) << "one slot is still taken";

    log.removeSampler (99); // out of range: no effect
    EXPECT_TRUE (log.isRunning());
    log.removeSampler (b);
    EXPECT_FALSE (log.isRunning());
}

TEST_F (DiagLogWriter, EventsAreDroppedWhenIdleAndBeyond512PerPass)
{
    GpuDiagLog log (options (60 * 1000)); // no pass until the stop
    log.event ("EVENT before start");

    // An empty sample writes no line. The exact line count below depends on that.
    const int id = log.addSampler (
        "Rindle", [] { return juce::String(); }, [] { return juce::String ("H\n"); });
    ASSERT_EQ (id, 0);
    // The queue keeps the earliest events: n=1 to n=512 stay, while n=513 to n=600 and the
    // shutdown line after them find it full.
    for (int i = 1; i <= 600; ++i)
        log.event ("EVENT n=" + juce::String (i));
    log.event ("EVENT shutdown id=0");

    // The path is fetched while the run is still going, because the file is read after the stop.
    const auto file = log.getCurrentFile();
    log.removeSampler (id); // the stop still writes what was queued

    const auto lines = linesOf (file);
    // One header line plus 512 events, so n=1 is at index 1 and n=512 at index 512, the last one.
    ASSERT_EQ (lines.size(), 1 + GpuDiagLog::maxQueuedEvents);
    EXPECT_TRUE (lines[1].endsWith ("] EVENT n=1"));
    EXPECT_TRUE (lines[512].endsWith ("] EVENT n=512"));
    EXPECT_FALSE (file.loadFileAsString().contains ("before start"));
    EXPECT_FALSE (file.loadFileAsString().contains ("shutdown")) << "the 513th line is dropped";

    log.event ("EVENT after stop");
    EXPECT_FALSE (file.loadFileAsString().contains ("after stop"));
}

TEST_F (DiagLogWriter, RunsInTheSameSecondGetNumberedFilesEachWithAHeader)
{
    GpuDiagLog log (options());
    // The clock does not move, so all three runs ask for the same name and the later ones have to
    // step aside to _1 and _2.
    for (int run = 0; run < 3; ++run)
    {
        const int id = log.addSampler (
            "Rindle", [] { return juce::String(); }, [] { return juce::String ("H\n"); });
        ASSERT_EQ (id, 0) << "indices start again with every run";
        // Gives each file one stamped line, so the check below can see a stamp directly behind a
        // single header line. A run that had appended to the earlier file would leave its own name
        // missing.
        log.event ("EVENT shutdown id=0");
        log.removeSampler (id);
    }

    for (auto name : { stem() + ".log", stem() + "_1.log", stem() + "_2.log" })
    {
        const auto f = logs().getChildFile (name);
        ASSERT_TRUE (f.existsAsFile()) << name;
        EXPECT_TRUE (f.loadFileAsString().startsWith ("H\n[t=")) << name;
    }
}

TEST_F (DiagLogWriter, KeepsTheFourNewestOwnFilesAndTouchesNothingElse)
{
    logs().createDirectory();
    // Real time, not the fixture's clock, because the new log gets its modification time from the
    // system. Ten days back keeps the prepared files older than it.
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::days (10);
    for (int i = 0; i < 6; ++i)
    {
        // Number i is stamped 6 - i hours after the base, so 0 is the newest and 5 the oldest, the
        // reverse of their names. Sorting by name would delete 0 and 1 instead of 5 and 4.
        const auto f = logs().getChildFile ("gpu_2030010" + juce::String (i) + "_000000.log");
        f.replaceWithText ("old");
        // Names and ages disagree on purpose: age decides.
        f.setLastModificationTime (base + juce::RelativeTime::hours (6 - i));
    }
    // Four near misses: a name without the date pattern, another extension, and two names that fit
    // but lie in a subfolder and in the parent folder.
    const juce::File foreign[] = { logs().getChildFile ("gpu_notes.log"), logs().getChildFile ("other.txt"),
                                   logs().getChildFile ("sub/gpu_20300101_000000.log"),
                                   root.getChildFile ("Quorrel/Rindle/gpu_20300101_000000.log") };
    for (const auto& f : foreign)
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("keep");
        // Far older than the log's own files, so these would be the first to go if they were
        // counted at all.
        f.setLastModificationTime (base - juce::RelativeTime::days (100));
    }

    GpuDiagLog log (options());
    const int id = log.addSampler (
        "Rindle", [] { return juce::String(); }, [] { return juce::String ("H\n"); });
    ASSERT_EQ (id, 0);
    log.removeSampler (id);

    // The two oldest by time (the last two by name) are gone; four old plus the new one remain.
    EXPECT_FALSE (logs().getChildFile ("gpu_20300105_000000.log").exists());
    EXPECT_FALSE (logs().getChildFile ("gpu_20300104_000000.log").exists());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (logs().getChildFile ("gpu_2030010" + juce::String (i) + "_000000.log").exists()) << i;
    EXPECT_TRUE (logs().getChildFile (stem() + ".log").exists());
    for (const auto& f : foreign)
        EXPECT_TRUE (f.exists()) << f.getFullPathName();
}

TEST_F (DiagLogWriter, RollsAtTheSizeLimitAndStartsEveryFileWithTheHeader)
{
    auto o = options (10);
    // A sample line takes about 131 bytes: the 120 characters, a stamp of 10 and the newline. With
    // the 2-byte header, two lines make 264 bytes and a third passes 300, so a file fills up
    // within a few passes.
    o.rollBytes = 300;
    GpuDiagLog log (o);

    std::atomic<int> n { 0 };
    const int id = log.addSampler (
        "Rindle",
        [&]
        {
            ++n;
            clock = clock + juce::RelativeTime::seconds (1.0); // each new file gets a new name
            return juce::String::repeatedString ("x", 120);
        },
        [] { return juce::String ("H\n"); });
    ASSERT_EQ (id, 0);
    // Three files mean that the log has rolled at least twice, so the header check covers files
    // opened by a roll and not just the one opened at the start.
    ASSERT_TRUE (
        waitFor ([&] { return logs().findChildFiles (juce::File::findFiles, false, "gpu_*.log").size() >= 3; }, 5000));
    log.removeSampler (id);

    for (const auto& f : logs().findChildFiles (juce::File::findFiles, false, "gpu_*.log"))
    {
        EXPECT_TRUE (f.loadFileAsString().startsWith ("H\n")) << f.getFileName();
        EXPECT_LT (f.getSize(), 300 + 200) << "over the limit by one pass at most";
    }
}

TEST_F (DiagLogWriter, AFolderThatCannotBeCreatedFailsCleanlyEveryTime)
{
    GpuDiagLog log (options());

    // A first run in a good folder.
    const int id = log.addSampler (
        "Rindle", [] { return juce::String ("a"); }, [] { return juce::String ("H\n"); });
    ASSERT_EQ (id, 0);
    log.removeSampler (id);

    // Then the product folder becomes a plain file: no Logs folder can exist under it.
    root.getChildFile ("Quorrel/Rindle").deleteRecursively();
    // A plain file at this path blocks the creation of any folder below it. The run before this
    // left a file path behind, which a failed start must not hand out again.
    root.getChildFile ("Quorrel/Rindle").replaceWithText ("in the way");

    // The second attempt shows that a failed start leaves nothing behind that would make the next
    // one look started.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_EQ (log.addSampler (
                       "Rindle", [] { return juce::String ("a"); }, [] { return juce::String ("H\n"); }),
                   -1);
        EXPECT_FALSE (log.isRunning());
        EXPECT_EQ (log.getCurrentFile(), juce::File()) << "no fallback on the previous run's file";
        log.event ("EVENT dropped");
        // -1 is the id a failed start returned, so giving it back has to be harmless.
        log.removeSampler (-1);
    }
}

//==================================================================================================
// The processor with the process-wide log (the test process has its own HOME).

struct DiagLogProcessor : ::testing::Test
{
    // The environment belongs to the whole process. Clearing it here also works after a fatal
    // assertion has left the test early, so no value leaks into the next test.
    void TearDown() override { ::unsetenv ("RINDLE_GPU_LOG"); }
};

TEST_F (DiagLogProcessor, OffUnlessSwitchedOn)
{
    const auto before = GpuDiagLog::shared().getLogDir();
    // A null entry means the variable is unset. The cast gives both entries one type, without
    // which the list would not compile.
    for (const char* value : { (const char*) nullptr, "0" })
    {
        if (value == nullptr)
            ::unsetenv ("RINDLE_GPU_LOG");
        else
            ::setenv ("RINDLE_GPU_LOG", value, 1);

        // Built inside the loop, after the environment is set, because the decision is taken while
        // the processor is constructed.
        rindle::TamselProcessor p;
        EXPECT_FALSE (ProcessorInternals::gpuLogStarted (p)) << (value ? value : "(unset)");
        EXPECT_FALSE (GpuDiagLog::shared().isRunning());
        EXPECT_TRUE (ProcessorInternals::buildGpuLogLine (p).isEmpty());
    }
    EXPECT_EQ (GpuDiagLog::shared().getLogDir(), before) << "no folder was set up";
}

TEST_F (DiagLogProcessor, TwoInstancesWriteOneFileAndTheirShutdowns)
{
    ::setenv ("RINDLE_GPU_LOG", "", 1); // an empty value counts as on

    // Held by pointer so that the test decides the order of destruction; the checks on the
    // shutdown lines depend on it.
    auto first = std::make_unique<rindle::TamselProcessor>();
    ASSERT_TRUE (ProcessorInternals::gpuLogStarted (*first));
    ASSERT_TRUE (GpuDiagLog::shared().isRunning());
    const auto file = GpuDiagLog::shared().getCurrentFile();
    EXPECT_EQ (
        file.getParentDirectory(),
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quorrel/Rindle/Logs"));
    EXPECT_TRUE (GpuDiagLog::isOwnLogFileName (file.getFileName())) << file.getFileName();

    auto second = std::make_unique<rindle::TamselProcessor>();
    EXPECT_EQ (ProcessorInternals::gpuLogSamplerId (*first), 0);
    EXPECT_EQ (ProcessorInternals::gpuLogSamplerId (*second), 1);

    // Waits for a sample of the second instance, so that the search below finds at least one
    // sample line for each id.
    ASSERT_TRUE (waitFor ([&] { return file.loadFileAsString().contains ("] id=1 "); }, 5000));
    // The second goes first and the first instance last, so the closing line of the file has to be
    // the shutdown of id 0.
    second.reset();
    first.reset();
    EXPECT_FALSE (GpuDiagLog::shared().isRunning());

    const auto lines = linesOf (file);
    ASSERT_GT (lines.size(), 6);
    EXPECT_EQ (lines[0], "=== Rindle GPU diag ===");
    // The first and the last occurrence are at the same place just when the title appears once.
    EXPECT_EQ (file.loadFileAsString().indexOf ("=== Rindle GPU diag ==="),
               file.loadFileAsString().lastIndexOf ("=== Rindle GPU diag ==="))
        << "one header";

    juce::StringArray body;
    for (int i = 6; i < lines.size(); ++i)
    {
        EXPECT_TRUE (std::regex_match (lines[i].toStdString(), stampedLine)) << lines[i];
        // Drops the stamp, whose time differs from run to run, so the rest can be compared as
        // fixed text.
        body.add (lines[i].fromFirstOccurrenceOf ("] ", false, false));
    }

    // Each instance's first sample follows its backend event (from none to the CPU).
    for (const auto id : { "0", "1" })
    {
        int sampleAt = -1;
        for (int i = 0; i < body.size() && sampleAt < 0; ++i)
            if (body[i].startsWith ("id=" + juce::String (id) + " SR="))
                sampleAt = i;
        ASSERT_GE (sampleAt, 0) << id;
        // Neither instance was prepared or has played a block, so its first sample shows the unset
        // engine fields and a block age of -1.
        EXPECT_TRUE (body[sampleAt].contains (" eng=- tierEff=-1 pathEff=-1 ")) << body[sampleAt];
        EXPECT_TRUE (body[sampleAt].endsWith (" blockAgoMs=-1")) << body[sampleAt];
        bool eventBefore = false;
        for (int i = 0; i < sampleAt; ++i)
            eventBefore = eventBefore || body[i].startsWith ("EVENT backend_changed from=-1 to=0 lat=");
        EXPECT_TRUE (eventBefore) << id;
        EXPECT_TRUE (body.contains ("EVENT shutdown id=" + juce::String (id))) << id;
    }
    EXPECT_EQ (body[body.size() - 1], "EVENT shutdown id=0")
        << "the last instance's shutdown is written before the stop";
}

namespace
{
// The sample lines of one instance in a log file, without their stamps.
juce::StringArray sampleLinesOf (const juce::File& file, int id)
{
    juce::StringArray found;
    for (const auto& line : linesOf (file))
    {
        const auto body = line.fromFirstOccurrenceOf ("] ", false, false);
        // The " SR=" behind the number keeps id 1 from matching id 10. Header lines have no "] ",
        // so their body is empty and falls out here.
        if (body.startsWith ("id=" + juce::String (id) + " SR="))
            found.add (body);
    }
    return found;
}

// The value of one field ("SR", "cpu%", ...) of a sample line.
juce::String fieldOf (const juce::String& line, const juce::String& key)
{
    // The added space lets the first field match too, and the "=" keeps "tier" from matching
    // "tierEff". For "SR" in "id=0 SR=48000 BS=256" it returns "48000". A missing field gives an
    // empty text, which reads as 0 when converted to a number.
    return (" " + line).fromFirstOccurrenceOf (" " + key + "=", false, false).upToFirstOccurrenceOf (" ", false, false);
}
} // namespace

TEST_F (DiagLogProcessor, ProcessedBlocksPublishTheirFiguresAndAPrepareRestartsTheSnapshot)
{
    ::setenv ("RINDLE_GPU_LOG", "1", 1);
    auto p = std::make_unique<rindle::TamselProcessor>();
    ASSERT_TRUE (ProcessorInternals::gpuLogStarted (*p));
    const auto file = GpuDiagLog::shared().getCurrentFile();
    const int id = ProcessorInternals::gpuLogSamplerId (*p);

    // The fixed seed gives the same noise in each run.
    juce::Random rng (35);
    juce::MidiBuffer midi;
    // Refills the buffer before each call because processBlock overwrites it in place. The samples
    // lie between -0.25 and 0.25.
    auto play = [&] (int calls, int size)
    {
        juce::AudioBuffer<float> b (2, size);
        for (int k = 0; k < calls; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    b.setSample (ch, i, 0.5f * rng.nextFloat() - 0.25f);
            p->processBlock (b, midi);
        }
    };

    // 30 blocks at 44.1 kHz; then, prepared again at another rate and size, two host calls, one of
    // them four times the prepared size (cut into chunks, still one block for the log). The first
    // block after a prepare publishes the new figures at once, not when the old second is up.
    p->prepareToPlay (44100.0, 512);
    play (30, 512);
    p->setNonRealtime (true);
    p->prepareToPlay (48000.0, 256);
    play (1, 256);
    play (1, 1024);
    // Read after the last block, as no later block can change it; the log must come to the same
    // figure.
    const float cpuLoad = p->cpuLoad.load();
    const int osIndex = ProcessorInternals::nlOsIndex (*p);
    const int tier = ProcessorInternals::adoptedHybridSize (*p);

    // A pass that sampled after the last block: the second line written from now on.
    const int before = sampleLinesOf (file, id).size();
    ASSERT_TRUE (waitFor ([&] { return sampleLinesOf (file, id).size() >= before + 2; }, 10000));
    p.reset(); // stops the log; every pass has been written

    const auto lines = sampleLinesOf (file, id);
    ASSERT_FALSE (lines.isEmpty());
    const auto last = lines[lines.size() - 1];
    EXPECT_EQ (fieldOf (last, "SR"), "48000") << last;
    EXPECT_EQ (fieldOf (last, "BS"), "256") << last;
    EXPECT_EQ (fieldOf (last, "nCh"), "2") << last;
    EXPECT_EQ (fieldOf (last, "offline"), "1") << last;
    // The index is a power of two, so index 2 stands for a factor of 4.
    EXPECT_EQ (fieldOf (last, "osF").getIntValue(), 1 << osIndex) << last;
    EXPECT_EQ (fieldOf (last, "tier").getIntValue(), tier) << last;
    EXPECT_GT (cpuLoad, 0.0f);
    // The load is a fraction and the log prints a percentage with two decimals, so up to 0.005 is
    // lost to rounding; the rest of the tolerance covers float error.
    EXPECT_NEAR (fieldOf (last, "cpu%").getFloatValue(), 100.0f * cpuLoad, 0.006f) << last;
    EXPECT_GE (fieldOf (last, "blockAgoMs").getIntValue(), 0) << last;

    // The counters are handed over once each: every block and every entry is in some line.
    int blocks = 0, entries = 0;
    // Each line carries just what was counted since the line before, so the totals come from
    // adding up all lines of this instance.
    for (const auto& line : lines)
    {
        blocks += fieldOf (line, "blocks").getIntValue();
        entries += fieldOf (line, "enter").getIntValue();
    }
    // 30 blocks at the first rate plus two host calls after the second prepare. The call with 1024
    // samples counts once, although it is cut up.
    EXPECT_EQ (blocks, 32);
    EXPECT_EQ (entries, 32);
}

TEST_F (DiagLogProcessor, PrepareLogsItsEndWithTheLatencyHeldBeforeAndThenTheNewOne)
{
    ::setenv ("RINDLE_GPU_LOG", "1", 1);
    auto p = std::make_unique<rindle::TamselProcessor>();
    ASSERT_TRUE (ProcessorInternals::gpuLogStarted (*p));
    const auto file = GpuDiagLog::shared().getCurrentFile();

    p->prepareToPlay (44100.0, 512); // a fresh instance: the host holds 0, the resamplers add 32
    p->prepareToPlay (48000.0, 512); // back to 0
    // Destroying the instance stops the log and writes what is still queued, so the file is
    // complete when it is read.
    p.reset();

    juce::StringArray events;
    // Keeps the prepare and latency events in file order and cuts them at " ms=", since the
    // duration behind it differs from run to run.
    for (const auto& line : linesOf (file))
        if (const auto body = line.fromFirstOccurrenceOf ("] ", false, false);
            body.startsWith ("EVENT prepare") || body.startsWith ("EVENT latency"))
            events.add (body.upToFirstOccurrenceOf (" ms=", false, false));

    // The end line shows the latency from before the prepare and the new value follows as its own
    // event: first 0 and then 32, on the second prepare 32 and then 0.
    const juce::StringArray expected { "EVENT prepareToPlay_begin SR=44100 BS=512",
                                       "EVENT prepareToPlay_end SR=44100 BS=512 lat=0 gpuDelay=pending",
                                       "EVENT latency_reported=32",
                                       "EVENT prepareToPlay_begin SR=48000 BS=512",
                                       "EVENT prepareToPlay_end SR=48000 BS=512 lat=32 gpuDelay=pending",
                                       "EVENT latency_reported=0" };
    // Compared as one text, so a failure shows both sequences in full instead of the first
    // difference.
    EXPECT_EQ (events.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}
