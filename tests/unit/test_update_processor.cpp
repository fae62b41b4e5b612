// The processor's update-check life cycle: the call posted by the constructor, once per
// process, the throttle, the hand-over to the message thread, and a destructor that never
// waits out the network.
#include <gtest/gtest.h>

#include "../helpers/LoopbackHttpsServer.h"
#include "processor/PluginProcessor.h"
#include "processor/UpdateCheck.h"

#include <chrono>

namespace juce
{
// The framework's own message pump (Linux); the test thread is the message thread.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace rindle;

namespace
{
// Runs posted messages on the test thread until done() holds. The condition is checked before the
// deadline, so one that already holds succeeds even with a timeout of 0. The 5 ms sleep on an
// empty queue leaves time for work on other threads.
template <typename Pred>
bool pumpUntil (Pred done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
    return true;
}

// The condition can't come true, so this spends the whole time pumping, and the false result is
// expected. Tests use it before checking that something did not happen.
void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// The server is shared by the whole suite and its request list keeps growing, so the tests compare
// against a count taken at their own start. The folder and settings are new for each test.
struct UpdateProcessor : ::testing::Test
{
    static inline std::unique_ptr<test::LoopbackHttpsServer> server;
    static void SetUpTestSuite() { server = std::make_unique<test::LoopbackHttpsServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    juce::File folder = juce::File::createTempFile ("rindle-upd-proc");
    // The month of juce::Time counts from 0, so 4 is May, and the last argument selects local
    // time.
    const juce::Time fixedNow { 2031, 4, 9, 12, 0, 0, 0, true };
    update::Settings settings;

    void SetUp() override
    {
        ASSERT_TRUE (server->isReady());
        folder.createDirectory();
        settings = server->settings (folder);
        // With a frozen clock a new stamp equals fixedNow exactly, so tests can compare it with
        // EXPECT_EQ. The lambda holds its own copy of the time.
        settings.now = [t = fixedNow] { return t; };
        update::setSettingsForTesting (settings);
        update::resetProcessCheckForTesting();
        pumpFor (20); // calls posted by earlier tests' instances run (and do nothing) now
    }

    void TearDown() override
    {
        update::clearSettingsForTesting();
        update::resetProcessCheckForTesting();
        folder.deleteRecursively();
    }

    juce::File stamp() const { return update::stampFile (settings); }

    // While the stamp file is missing the parse gives an empty value and a time other than
    // fixedNow, so tests can poll this until the stamp appears.
    juce::Time stampTime() const
    {
        return juce::Time::fromISO8601 (juce::JSON::parse (stamp().loadFileAsString())["lastCheck"].toString());
    }
};
} // namespace

TEST_F (UpdateProcessor, TwoInstancesMakeOneRequestAndTheFirstGetsTheAnswer)
{
    server->setBody (R"({"latest":"1.3.2","url":"https://rindle.test/download"})");
    const auto before = server->requests().size();

    auto first = std::make_unique<TamselProcessor>();
    auto second = std::make_unique<TamselProcessor>();
    EXPECT_FALSE (first->updateAvailable) << "nothing happens before the message thread runs";

    ASSERT_TRUE (pumpUntil ([&] { return first->updateAvailable; }, 10000));
    EXPECT_EQ (first->latestVersion, "1.3.2");
    EXPECT_EQ (first->updateUrl, "https://rindle.test/download");

    // The second instance's posted call gets time to run, so a second request or a late answer
    // would show up in the checks below.
    pumpFor (200);
    EXPECT_FALSE (second->updateAvailable);
    EXPECT_EQ (server->requests().size(), before + 1);
    EXPECT_EQ (stampTime(), fixedNow);
}

TEST_F (UpdateProcessor, ARecentStampMeansNoRequestForTheWholeProcess)
{
    // One minute short of 24 hours, the longest whole-minute age that still blocks a check; the
    // next test uses exactly 24 hours.
    const auto written = fixedNow - juce::RelativeTime::minutes (23 * 60 + 59);
    update::writeStamp (stamp(), written);
    const auto before = server->requests().size();

    auto p = std::make_unique<TamselProcessor>();
    pumpFor (300);

    // Asking also claims, so this must come after the pump; asked earlier, it would itself take
    // the check away from the instance.
    EXPECT_FALSE (update::claimProcessCheck()) << "the throttled attempt used up the process's check";
    EXPECT_EQ (server->requests().size(), before);
    EXPECT_EQ (stampTime(), written);
    EXPECT_FALSE (p->updateAvailable);
}

TEST_F (UpdateProcessor, AnOldStampAllowsOneAttemptThatIsStampedEvenWhenItFails)
{
    update::writeStamp (stamp(), fixedNow - juce::RelativeTime::hours (24));
    server->setBody (R"({"latest":"1.3.2"})", 503);
    const auto before = server->requests().size();

    auto p = std::make_unique<TamselProcessor>();
    // A failed attempt sets no flag on the processor, so the stamp is the sign to wait for. The
    // further 200 ms would reveal a retry.
    ASSERT_TRUE (pumpUntil ([&] { return stampTime() == fixedNow; }, 10000));
    pumpFor (200);

    EXPECT_EQ (server->requests().size(), before + 1);
    EXPECT_FALSE (p->updateAvailable);
}

TEST_F (UpdateProcessor, AnInstanceDestroyedBeforeThePostedCallStartsNothing)
{
    const auto before = server->requests().size();
    // The instance is gone before any message is dispatched, so the call it posted runs in the
    // pump below without an owner.
    std::make_unique<TamselProcessor>().reset();
    pumpFor (300);

    EXPECT_EQ (server->requests().size(), before);
    EXPECT_FALSE (stamp().exists());
    EXPECT_TRUE (update::claimProcessCheck()) << "the process's check is still unused";
}

TEST_F (UpdateProcessor, DestructorCancelsARequestInFlightInsteadOfWaitingForIt)
{
    server->setAnswer (R"({"hang_seconds": 30})");
    const auto before = server->requests().size();

    auto p = std::make_unique<TamselProcessor>();
    // Waits until the server has the request, so that the destructor really runs with a request in
    // flight.
    ASSERT_TRUE (pumpUntil ([&] { return server->requests().size() > before; }, 10000));

    const auto t0 = std::chrono::steady_clock::now();
    p.reset();
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT (seconds, 1.0) << "the server would have held the request for 30 s";

    pumpFor (100); // nothing may be posted for the destroyed instance
    EXPECT_EQ (stampTime(), fixedNow) << "the cut-short attempt still counts";
}
