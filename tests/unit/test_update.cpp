// Update check: version rule, download-address rule, answer parsing, the stamp throttle with
// an injected clock, and the HTTPS transport against a loopback server with its own
// certificate authority.
#include <gtest/gtest.h>

#include "../helpers/LoopbackHttpsServer.h"
#include "processor/UpdateCheck.h"

#include <chrono>
#include <thread>

using namespace rindle;
using Status = update::FetchResult::Status;

namespace
{
// createTempFile only picks an unused path in the system's temporary folder, so the directory has
// to be made here. The caller owns the folder: each fixture stores it in a member and deletes it
// recursively in its destructor.
juce::File makeTempFolder (const char* name)
{
    auto f = juce::File::createTempFile (name);
    f.createDirectory();
    return f;
}

// Uses the steady clock, so a wall-clock adjustment during a test cannot distort the measured
// time.
double secondsSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}
} // namespace

//==================================================================================================
TEST (UpdateVersion, OnlyPlainDottedNumbersThatAreGreaterCount)
{
    struct Case
    {
        const char* latest;
        bool newer;
    };
    const Case cases[] = {
        { "1.3.2", true },
        { "1.10.0", true },
        { "1.3.10", true },
        { "1.10", true },
        { "2", true },
        { "1.3.1.1", true },
        { "01.03.02", true },
        { "1.3.1", false },
        { "1.3.0", false },
        { "1.2.9", false },
        { "1.3", false },
        { "1.3.1.0", false },
        { "", false },
        { "v1.4", false },
        { "1.3.1-beta", false },
        { "1.4-beta", false },
        { " 1.4", false },
        { "1.4 ", false },
        { "1..4", false },
        { "1.4.", false },
        { ".1.4", false },
        { "+1.4", false },
        { "-1.4", false },
        { "9999999999", false },
        { "1.2.3.4.5.6.7.8.9", false },
        { "1,4", false },
        { "\xef\xbc\x92", false }, // a full-width digit two
    };

    // The text goes through fromUTF8 because one row holds bytes outside ASCII; the full-width
    // digit must reach the check as that character and still not count as a digit.
    for (const auto& c : cases)
        EXPECT_EQ (update::isNewerVersion (juce::String::fromUTF8 (c.latest)), c.newer) << '"' << c.latest << '"';
}

// The two trailing arguments are the update host and its configured port. With 8443 configured, an
// address may name 8443, 443 or no port, while 444 is refused.
TEST (UpdateUrl, OnlyPlainHttpsAddressesOnTheUpdateHostAreOpened)
{
    struct Case
    {
        const char* url;
        bool safe;
    };
    // The host compares without regard to case, but the scheme must be lower-case https. The name
    // has to match as a whole: neither a longer name that begins with it, nor the name in the
    // path, nor one next to an @ is enough. A percent sign needs two hex digits after it, so %2F
    // passes while %zz and %4 fail. Spaces, quotes, backticks, line breaks and raw non-ASCII bytes
    // are refused, not escaped.
    const Case cases[] = {
        { "https://rindle.test/download", true },
        { "https://rindle.test", true },
        { "https://RINDLE.test/dl?x=1&y=2#notes", true },
        { "https://rindle.test:8443/dl", true },
        { "https://rindle.test:443/dl", true },
        { "https://rindle.test/a%2Fb", true },
        { "https://rindle.test:444/dl", false },
        { "http://rindle.test/dl", false },
        { "HTTPS://rindle.test/dl", false },
        { "https://rindle.test.evil.example/dl", false },
        { "https://evil.example/rindle.test", false },
        { "https://rindle.test@evil.example/", false },
        { "https://evil.example@rindle.test/", false },
        { "https://rindle.test\\@evil.example/", false },
        { "https://rindle.test/dl'; rm -rf ~", false },
        { "https://rindle.test/$(reboot)", false },
        { "https://rindle.test/a\"b", false },
        { "https://rindle.test/a b", false },
        { "https://rindle.test/a`id`", false },
        { "https://rindle.test/%zz", false },
        { "https://rindle.test/%4", false },
        { "https://rindle.test/\n", false },
        { "https://rindle.test/\xc3\xa4", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "--help", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (update::isSafeDownloadUrl (juce::String::fromUTF8 (c.url), "rindle.test", 8443), c.safe) << c.url;

    // The address does begin with the configured text here, so a plain prefix comparison would
    // accept it. The host setting itself has to be checked too.
    EXPECT_FALSE (update::isSafeDownloadUrl ("https://x.test/", "x.test/evil", 443))
        << "host setting must be a bare name";
    // The address is 20 + 3000 = 3020 characters long and otherwise acceptable, so length alone
    // must refuse it.
    EXPECT_FALSE (update::isSafeDownloadUrl ("https://rindle.test/" + juce::String::repeatedString ("a", 3000),
                                             "rindle.test", 443));
}

// A successful parse is not the same as a useful answer: {} succeeds with both fields empty, and
// it is left to the caller to find no version in it. Unknown keys are ignored, but a known key
// that is not a string fails the whole answer, even when the other key is good. Text after the
// closing brace, a truncated string and invalid UTF-8 fail as well.
TEST (UpdateAnswer, ReadsStringKeysAndRefusesEverythingElse)
{
    struct Case
    {
        const char* body;
        bool ok;
        const char* latest;
        const char* url;
    };
    const Case cases[] = {
        { R"({"latest":"1.3.2","url":"https://rindle.test/dl"})", true, "1.3.2", "https://rindle.test/dl" },
        { R"({"latest":"1.3.2"})", true, "1.3.2", "" },
        { R"({"url":"https://rindle.test/dl"})", true, "", "https://rindle.test/dl" },
        { R"({"latest":"1.4","extra":[1,{"x":null}]})", true, "1.4", "" },
        { R"({})", true, "", "" },
        { R"([])", false, "", "" },
        { R"("1.3.2")", false, "", "" },
        { "null", false, "", "" },
        { "not json", false, "", "" },
        { "", false, "", "" },
        { R"({"latest":1.4})", false, "", "" },
        { R"({"latest":"1.4","url":5})", false, "", "" },
        { R"({"latest":null})", false, "", "" },
        { "{\"latest\":\"1.4\"} // note", false, "", "" },
        { R"({"latest":"1.)", false, "", "" },
        { "{\"latest\":\"1.4\xff\"}", false, "", "" },
    };

    for (const auto& c : cases)
    {
        // A fresh Answer for each row, so a value from an earlier row cannot stand in for a key
        // that is missing in this one.
        update::Answer a;
        ASSERT_EQ (update::parseAnswer (c.body, a), c.ok) << c.body;
        // The fields are compared only after success; this test sets no rule for what a failed
        // parse leaves in them.
        if (c.ok)
        {
            EXPECT_EQ (a.latest, juce::String (c.latest)) << c.body;
            EXPECT_EQ (a.url, juce::String (c.url)) << c.body;
        }
    }

    // Deep nesting must not take the process down.
    update::Answer a;
    // 60000 bytes is below the 65536 that fetch accepts, so a body like this can arrive over the
    // network. The size limit does not help here; the parser has to refuse the depth itself.
    EXPECT_FALSE (update::parseAnswer (std::string (60000, '['), a));
}

//==================================================================================================
struct UpdateStamp : ::testing::Test
{
    // Declared before stamp, which is built from it; members are initialised in declaration order.
    juce::File folder = makeTempFolder ("rindle-stamp");
    // Only the top folder exists at the start. The two folders below it are missing until
    // writeStamp or a test creates them.
    juce::File stamp = folder.getChildFile ("Quorrel/Rindle/update_check.json");
    // juce::Time counts months from 0, so 4 is May. The last argument selects local time, which is
    // why expectations compare Time values or text made from them, not fixed strings.
    const juce::Time t0 { 2031, 4, 9, 12, 0, 0, 0, true };

    ~UpdateStamp() override { folder.deleteRecursively(); }

    // Moves a time by whole minutes, and backwards for negative hours: (23, 59) gives 1439
    // minutes, one short of the 1440 that end the throttle.
    static juce::Time plus (juce::Time t, int hours, int minutes = 0)
    {
        return t + juce::RelativeTime::minutes (hours * 60.0 + minutes);
    }
};

TEST_F (UpdateStamp, ThrottlesForTwentyFourHoursAfterAnAttempt)
{
    // A missing stamp means no throttle, so a first start may check at once.
    EXPECT_FALSE (update::isThrottled (stamp, t0)) << "no stamp yet";

    update::writeStamp (stamp, t0);
    ASSERT_TRUE (stamp.existsAsFile()) << "folder is created";

    EXPECT_TRUE (update::isThrottled (stamp, t0));
    EXPECT_TRUE (update::isThrottled (stamp, plus (t0, 23, 59)));
    // The end of the window is exclusive: 23:59 after the stamp still throttles, exactly 24:00
    // does not.
    EXPECT_FALSE (update::isThrottled (stamp, plus (t0, 24)));
    EXPECT_FALSE (update::isThrottled (stamp, plus (t0, 240)));

    // A clock that went back a little still throttles; a stamp days ahead is not trusted.
    EXPECT_TRUE (update::isThrottled (stamp, plus (t0, -2)));
    // At 48 hours before the stamp the file claims a time far in the future. Honouring it would
    // block checks until the clock caught up, so it is ignored.
    EXPECT_FALSE (update::isThrottled (stamp, plus (t0, -48)));
}

TEST_F (UpdateStamp, FileIsOneIsoTimeWithCrLfAndNoByteOrderMark)
{
    // Non-zero seconds and milliseconds make the round trip at the end show that no precision is
    // lost in the file.
    const juce::Time t { 2031, 4, 9, 12, 34, 56, 789, true };
    update::writeStamp (stamp, t);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (stamp.loadFileAsData (bytes));
    const auto text = bytes.toString();

    // A UTF-8 byte order mark starts with 0xEF, so the first raw byte is enough to rule it out.
    EXPECT_NE ((uint8_t) bytes[0], 0xef);
    EXPECT_TRUE (text.contains ("\r\n"));
    // Taking out each CR LF pair must leave neither character behind; a leftover one would be a
    // bare line end.
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << "every line end is CR LF";

    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
    const auto iso = parsed["lastCheck"].toString();
    // The argument true asks for the form with dividers, and the next check looks for them in the
    // text itself.
    EXPECT_EQ (iso, t.toISO8601 (true));
    EXPECT_TRUE (iso.containsChar ('-') && iso.containsChar (':') && iso.containsChar ('.')) << iso;
    EXPECT_EQ (juce::Time::fromISO8601 (iso), t);
}

// A damaged stamp behaves like no stamp: the check may run, and a later writeStamp can replace the
// file. The rows cover text that is not an object, a missing key, a value that is not a string and
// a string that is not a time.
TEST_F (UpdateStamp, UnusableStampsDoNotThrottle)
{
    const char* contents[] = {
        "",
        "not json",
        "{}",
        "[]",
        R"({"lastCheck": ""})",
        R"({"lastCheck": 5})",
        R"({"lastCheck": "yesterday"})",
        R"({"other": "2031-04-09T12:00:00.000+00:00"})",
    };

    // writeStamp has not run in this test, so the folders it would create have to be made by hand
    // before the file can be written.
    stamp.getParentDirectory().createDirectory();
    for (auto* c : contents)
    {
        stamp.replaceWithText (c);
        EXPECT_FALSE (update::isThrottled (stamp, t0)) << c;
    }

    // Large or deeply nested files are not parsed at all.
    stamp.replaceWithText (juce::String::repeatedString ("[", 200000));
    EXPECT_FALSE (update::isThrottled (stamp, t0));

    // A stamp written by hand in another valid ISO form still counts.
    stamp.replaceWithText (R"({"lastCheck": ")" + t0.toISO8601 (false) + R"("})");
    // toISO8601 (false) leaves out the dividers, so the reader accepts a form that writeStamp does
    // not produce.
    EXPECT_TRUE (update::isThrottled (stamp, plus (t0, 1)));
}

// The flag belongs to the process, not to an object, so it is reset first in case an earlier test
// claimed it, and again at the end so that later tests start unclaimed.
TEST (UpdateProcessFlag, OnlyTheFirstClaimOfAProcessWins)
{
    update::resetProcessCheckForTesting();
    std::atomic<int> wins { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back (
            [&]
            {
                // Eight threads race for one claim. Testing and setting the flag must be a single
                // atomic step; as two steps, two threads could both see it free and wins would
                // exceed 1.
                if (update::claimProcessCheck())
                    ++wins;
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (wins.load(), 1);
    // The claim is not released when the winning thread ends.
    EXPECT_FALSE (update::claimProcessCheck());
    update::resetProcessCheckForTesting();
}

//==================================================================================================
// Transport and whole attempts against a loopback server.

struct UpdateHttps : ::testing::Test
{
    // One server serves the whole suite. Its answer and its request list carry over from test to
    // test, so each test sets the answer it needs and compares request counts with a count taken
    // just before.
    static inline std::unique_ptr<test::LoopbackHttpsServer> server;

    static void SetUpTestSuite() { server = std::make_unique<test::LoopbackHttpsServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    juce::File folder = makeTempFolder ("rindle-upd");
    juce::Time fixedNow { 2031, 4, 9, 12, 0, 0, 0, true };
    update::Settings s;
    // Stays true in these tests. The cancel test uses a flag of its own.
    std::atomic<bool> keepGoing { true };

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE (server->isReady()) << "loopback HTTPS server did not start";
        s = server->settings (folder);
        // The lambda reads fixedNow at each call, so a test moves the clock by assigning to the
        // member. Copies of s keep pointing at this fixture and follow the same clock.
        s.now = [this] { return fixedNow; };
        s.overallTimeoutMs = 8000;
    }

    ~UpdateHttps() override { folder.deleteRecursively(); }

    // Includes the port because the server does not sit on 443; addresses meant to lead back to it
    // must name it.
    juce::String origin() const { return "https://rindle.test:" + juce::String (server->getPort()); }
};

TEST_F (UpdateHttps, GetsTheVersionFileOverVerifiedTls)
{
    server->setBody (R"({"latest":"1.3.2","url":"https://rindle.test/dl"})");
    const auto before = server->requests().size();

    const auto r = update::fetch (s, update::versionPath, keepGoing);
    EXPECT_EQ (r.status, Status::ok);
    EXPECT_EQ (r.httpCode, 200);
    EXPECT_EQ (r.body, R"({"latest":"1.3.2","url":"https://rindle.test/dl"})");

    const auto req = server->requests();
    // Fatal on purpose: the next line indexes the last entry, which needs at least one.
    ASSERT_EQ (req.size(), before + 1);
    EXPECT_EQ (req[req.size() - 1], "GET /api/rindle/version.json");
}

// Drives the whole attempt: fetch, parse, compare versions, check the address, write the stamp. An
// unacceptable address does not cancel the news of a version; it only leaves url empty. When there
// is nothing newer, or the attempt fails, both answer fields come back empty. A 404 or 500 counts
// as a failure even if its body is a perfect answer.
TEST_F (UpdateHttps, AnswersDecideTheOutcomeAndEveryAttemptRewritesTheStamp)
{
    const auto o = origin();
    struct Case
    {
        juce::String answerJson;
        bool newer;
        const char* latest;
        juce::String url;
    };
    // Wraps an answer in the server's own JSON description. The inner JSON becomes a string
    // property, and JSON::toString does the quoting, so the rows can be written unescaped.
    auto body = [] (const juce::String& b, int status = 200)
    {
        auto* obj = new juce::DynamicObject();
        // The var takes shared ownership of the object, so nothing has to be deleted.
        juce::var v (obj);
        obj->setProperty ("status", status);
        obj->setProperty ("body", b);
        return juce::JSON::toString (v, true);
    };

    const Case cases[] = {
        { body (R"({"latest":"1.3.2","url":"https://rindle.test/dl"})"), true, "1.3.2", "https://rindle.test/dl" },
        { body (R"({"latest":"1.10.0","url":")" + o + R"(/get?v=1.10.0"})"), true, "1.10.0", o + "/get?v=1.10.0" },
        { body (R"({"latest":"1.3.2"})"), true, "1.3.2", "" },
        { body (R"({"latest":"1.3.2","url":"https://evil.example/dl"})"), true, "1.3.2", "" },
        { body (R"({"latest":"1.3.2","url":"http://rindle.test/dl"})"), true, "1.3.2", "" },
        { body (R"({"latest":"1.3.2","url":"https://rindle.test/dl\";x"})"), true, "1.3.2", "" },
        { body (R"({"latest":"1.3.1","url":"https://rindle.test/dl"})"), false, "", "" },
        { body (R"({"latest":"1.3.0"})"), false, "", "" },
        { body (R"({"latest":"1.2.9"})"), false, "", "" },
        { body (R"({"latest":""})"), false, "", "" },
        { body (R"({"latest":"v9"})"), false, "", "" },
        { body (R"({"latest":"1.3.2"})", 404), false, "", "" },
        { body (R"({"latest":"1.3.2"})", 500), false, "", "" },
        { body ("{"), false, "", "" },
        { body ("[\"1.3.2\"]"), false, "", "" },
        { body (""), false, "", "" },
        { R"({"status":200,"body":" ","repeat_body":70000})", false, "", "" },
        { R"({"status":200,"body":" ","repeat_body":70000,"no_length":true})", false, "", "" },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answerJson);
        server->setAnswer (c.answerJson);
        // Each row runs one hour after the one before, the first at 13:00, so a stamp left by an
        // earlier row cannot match. It also shows that runCheck does not apply the throttle
        // itself: the second row comes an hour after a stamp and still has to find 1.10.0.
        fixedNow = juce::Time (2031, 4, 9, 12, 0, 0, 0, true) + juce::RelativeTime::hours (++n);

        const auto out = update::runCheck (s, keepGoing);
        EXPECT_EQ (out.newer, c.newer);
        EXPECT_EQ (out.answer.latest, juce::String (c.latest));
        EXPECT_EQ (out.answer.url, c.url);

        // Read back from disk after each row, the failing ones included. A server that is down or
        // answers badly therefore is not asked again at every start.
        const auto stampTime = juce::JSON::parse (update::stampFile (s).loadFileAsString())["lastCheck"].toString();
        EXPECT_EQ (juce::Time::fromISO8601 (stampTime), fixedNow);
    }
}

TEST_F (UpdateHttps, OversizedAnswersAreCutOff)
{
    server->setAnswer (R"({"status":200,"body":"x","repeat_body":70000})");
    EXPECT_EQ (update::fetch (s, update::versionPath, keepGoing).status, Status::tooLarge);

    // The limit must hold with no_length set as well, not only for the plain answer above.
    server->setAnswer (R"({"status":200,"body":"x","repeat_body":70000,"no_length":true})");
    EXPECT_EQ (update::fetch (s, update::versionPath, keepGoing).status, Status::tooLarge);

    // 65536 is 64 * 1024 and equals maxAnswerBytes, so the limit is inclusive. The 70000 above is
    // past it.
    server->setAnswer (R"({"status":200,"body":"x","repeat_body":65536})");
    const auto r = update::fetch (s, update::versionPath, keepGoing);
    EXPECT_EQ (r.status, Status::ok) << "exactly 64 KiB is still accepted";
    EXPECT_EQ (r.body.size(), update::maxAnswerBytes);
}

TEST_F (UpdateHttps, FollowsRedirectsOnlyToHttpsOnTheSameHost)
{
    const auto o = origin();
    const auto port = juce::String (server->getPort());
    // Sets the server to answer 302 with the given location, except on /moved.json, which returns
    // a valid answer. A followed redirect therefore ends in ok, and a refused one shows as the 302
    // itself.
    auto redirectTo = [&] (const juce::String& location)
    {
        server->setAnswer (R"({"status":302,"body":"","headers":{"Location":")" + location + R"("},
                               "paths":{"/moved.json":{"status":200,"body":"{\"latest\":\"1.4\"}"}}})");
    };

    redirectTo (o + "/moved.json");
    auto r = update::fetch (s, update::versionPath, keepGoing);
    EXPECT_EQ (r.status, Status::ok);
    EXPECT_EQ (r.body, R"({"latest":"1.4"})");

    redirectTo ("/moved.json"); // relative: same origin
    EXPECT_EQ (update::fetch (s, update::versionPath, keepGoing).status, Status::ok);

    const juce::String refused[] = {
        "http://rindle.test:" + port + "/moved.json",
        "https://other.test:" + port + "/moved.json",
        "https://127.0.0.1:" + port + "/moved.json",
        "https://rindle.test:1/moved.json",
        "file:///etc/passwd",
    };
    for (const auto& location : refused)
    {
        redirectTo (location);
        const auto before = server->requests().size();
        r = update::fetch (s, update::versionPath, keepGoing);
        EXPECT_EQ (r.status, Status::httpError) << location;
        EXPECT_EQ (r.httpCode, 302) << location;
        // One request more means that only the first address was asked.
        EXPECT_EQ (server->requests().size(), before + 1) << "not followed: " << location;
    }

    // A loop ends after three hops.
    server->setAnswer (R"({"status":301,"body":"","headers":{"Location":")" + o + R"(/api/rindle/version.json"}})");
    const auto before = server->requests().size();
    EXPECT_EQ (update::fetch (s, update::versionPath, keepGoing).status, Status::httpError);
    // The redirect points at its own path. The first request plus three followed hops make four;
    // the fourth 301 is then reported as an error.
    EXPECT_EQ (server->requests().size(), before + 4);
}

TEST_F (UpdateHttps, CertificateAndHostAreVerified)
{
    server->setBody (R"({"latest":"1.3.2"})");

    // No custom authority: the system store does not know ours.
    auto systemStore = s;
    // An empty File stands for no custom authority. The server is the one the other tests reach,
    // so the certificate check alone accounts for the failure.
    systemStore.caFile = juce::File();
    EXPECT_EQ (update::fetch (systemStore, update::versionPath, keepGoing).status, Status::noConnection);

    // A server whose certificate comes from an authority we do not trust.
    {
        test::LoopbackHttpsServer::Config c;
        c.rogueSigner = true;
        test::LoopbackHttpsServer rogue (c);
        ASSERT_TRUE (rogue.isReady());
        rogue.setBody (R"({"latest":"1.3.2"})");
        auto rs = rogue.settings (folder);
        rs.caFile = rogue.trustedCa(); // the trusted authority did not sign this server
        // Run through runCheck as well as fetch: a failed handshake must not lead to a reported
        // version, even though this server has a newer one ready.
        const auto out = update::runCheck (rs, keepGoing);
        EXPECT_FALSE (out.newer);
        EXPECT_EQ (update::fetch (rs, update::versionPath, keepGoing).status, Status::noConnection);
        EXPECT_TRUE (rogue.requests().isEmpty()) << "no request goes out over an untrusted connection";
    }

    // A trusted certificate for another name.
    {
        test::LoopbackHttpsServer::Config c;
        c.certHost = "other.test";
        test::LoopbackHttpsServer other (c);
        ASSERT_TRUE (other.isReady());
        other.setBody (R"({"latest":"1.3.2"})");
        EXPECT_EQ (update::fetch (other.settings (folder), update::versionPath, keepGoing).status,
                   Status::noConnection);
        // The name is checked during the handshake too, so the server never sees an HTTP request.
        EXPECT_TRUE (other.requests().isEmpty());
    }
}

TEST_F (UpdateHttps, HangingServerIsBoundedByDeadlineAndCancel)
{
    // The silence outlasts each time limit used below, so neither call can end because the server
    // answered.
    server->setAnswer (R"({"hang_seconds": 30})");

    auto quick = s;
    quick.overallTimeoutMs = 700;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ (update::fetch (quick, update::versionPath, keepGoing).status, Status::timedOut);
    // The bound is well above 700 ms to allow for slow machines, yet below the fixture's 8000 ms,
    // so it fails if the shorter limit is ignored.
    EXPECT_LT (secondsSince (t0), 5.0);

    // Cancelled from another thread while the server keeps quiet.
    std::atomic<bool> go { true };
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            // The time is stored before the flag. A fetch that returns because it saw false has
            // then also seen this write, so reading cancelledAt before the join is no data race.
            cancelledAt = std::chrono::steady_clock::now();
            go.store (false);
        });
    const auto r = update::fetch (s, update::versionPath, go);
    // Taken before join, so waiting for the thread to end does not count towards the delay.
    const auto afterCancel = secondsSince (cancelledAt);
    canceller.join();
    EXPECT_EQ (r.status, Status::cancelled);
    // The 8000 ms limit is still far off at this point, so returning this soon means the flag is
    // looked at during the wait and not only between steps.
    EXPECT_LT (afterCancel, 1.0);
}

TEST_F (UpdateHttps, UnreachableHostsFailAndStillStamp)
{
    // Nothing listens on this port.
    auto closed = s;
    {
        // Port 0 lets the system pick a free port. Leaving the block closes the listener, and its
        // number is then one where a connection is refused.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        closed.port = probe.getBoundPort();
    }
    // The override names the port as well, so it has to be rebuilt for the new one; it keeps
    // rindle.test pointing at the local machine.
    closed.resolveOverride = "rindle.test:" + juce::String (closed.port) + ":127.0.0.1";
    EXPECT_EQ (update::fetch (closed, update::versionPath, keepGoing).status, Status::noConnection);

    // The shipped default host never resolves, so the whole attempt runs offline.
    auto shipped = update::productSettings();
    EXPECT_TRUE (shipped.host.endsWith (".invalid"));
    EXPECT_TRUE (update::isPlainHostName (shipped.host));
    // Redirects the stamp into the temporary folder; the product settings would otherwise write to
    // the user's real one.
    shipped.productFolder = folder;
    shipped.now = [this] { return fixedNow; };
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = update::runCheck (shipped, keepGoing);
    EXPECT_FALSE (out.newer);
    EXPECT_LT (secondsSince (t0), 12.0);
    // The stamp records the attempt, not its success, so a machine without a network waits out the
    // throttle as well.
    EXPECT_EQ (juce::Time::fromISO8601 (
                   juce::JSON::parse (update::stampFile (shipped).loadFileAsString())["lastCheck"].toString()),
               fixedNow);

    // A host setting that is more than a name is never asked.
    auto bad = s;
    // The other settings still lead to the working server, so only the form of the host name can
    // cause the refusal.
    bad.host = "rindle.test/evil";
    EXPECT_EQ (update::fetch (bad, update::versionPath, keepGoing).status, Status::noConnection);
}

//==================================================================================================
struct UpdateOpen : ::testing::Test
{
    juce::File folder = makeTempFolder ("rindle-open");
    ~UpdateOpen() override
    {
        // The settings override is global to the process. Without this, a later test would still
        // use an opener inside the folder deleted on the next line.
        update::clearSettingsForTesting();
        folder.deleteRecursively();
    }

    // The started program runs on its own, so its file is polled for, up to 500 * 10 ms = 5
    // seconds. The extra 20 ms gives the writer time to fill the file, since a shell redirection
    // creates it before anything is written.
    static bool waitForFile (const juce::File& f)
    {
        for (int i = 0; i < 500 && ! f.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        juce::Thread::sleep (20);
        return f.existsAsFile();
    }
};

TEST_F (UpdateOpen, ArgumentsReachTheProgramLiterallyWithoutAShell)
{
    // The name holds separators, quotes, a command substitution, a pipe and a redirection. Passed
    // as one argument it is simply an odd file name. A shell would act on it, and touch pwned
    // would leave a file in the working directory.
    const auto name = juce::String ("a;b $(touch pwned) `x` 'q' \"z\" | & > c");
    ASSERT_TRUE (update::spawnDetached ("touch", { folder.getChildFile (name).getFullPathName() }));
    EXPECT_TRUE (waitForFile (folder.getChildFile (name)));
    EXPECT_FALSE (folder.getChildFile ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    // The start is detached, yet a program that cannot be found still has to be reported to the
    // caller.
    EXPECT_FALSE (update::spawnDetached ("rindle-no-such-program", {}));
}

TEST_F (UpdateOpen, OnlySafeAddressesReachTheOpener)
{
    // A stand-in for xdg-open that records its single argument.
    const auto recorder = folder.getChildFile ("opener.sh");
    const auto record = folder.getChildFile ("opened.txt");
    // printf '%s' adds no line end, so the record can be compared exactly. The explicit "\n"
    // matters: replaceWithText writes CR LF by default, which would break the script's first line.
    recorder.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.getFullPathName() + "\"\n", false, false,
                              "\n");
    ASSERT_TRUE (recorder.setExecutePermission (true));

    update::Settings s;
    s.host = "rindle.test";
    s.port = 443;
    s.opener = recorder.getFullPathName();
    update::setSettingsForTesting (s);

    EXPECT_FALSE (update::openDownloadPage ("https://evil.example/dl"));
    EXPECT_FALSE (update::openDownloadPage ("https://rindle.test/dl\"; touch x"));
    EXPECT_FALSE (update::openDownloadPage (""));
    // A program started by mistake would need a moment to write its record; checking at once could
    // miss it.
    juce::Thread::sleep (50);
    EXPECT_FALSE (record.exists());

    // Contains ? and &, which a shell would treat as a pattern and a separator. The whole address
    // must arrive as the first argument.
    ASSERT_TRUE (update::openDownloadPage ("https://rindle.test/dl?v=1.3.2&os=linux"));
    ASSERT_TRUE (waitForFile (record));
    EXPECT_EQ (record.loadFileAsString(), "https://rindle.test/dl?v=1.3.2&os=linux");
}

TEST_F (UpdateOpen, ProductPageOpensHttpsAddressesOnlyAndWithoutAShell)
{
    const auto recorder = folder.getChildFile ("opener.sh");
    const auto record = folder.getChildFile ("opened.txt");
    recorder.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.getFullPathName() + "\"\n", false, false,
                              "\n");
    ASSERT_TRUE (recorder.setExecutePermission (true));

    // Starts from the product settings and replaces only the opener, so the address being opened
    // is the real one while no browser starts.
    update::Settings s = update::productSettings();
    s.opener = recorder.getFullPathName();
    update::setSettingsForTesting (s);

    EXPECT_TRUE (update::productPageUrl().startsWith ("https://"));
    // openWebPage is not tied to the update host, so the form of the address decides. Besides
    // other schemes and shell characters, the rows cover a port above 65535, a port that is not a
    // number, a missing host and empty text.
    for (const char* bad : { "http://www.example.com/", "file:///etc/passwd", "https://www.example.com/$(touch x)",
                             "https://www.example.com/`id`", "https://www.example.com/a b", "https://a.b:99999/",
                             "https://a.b:x/", "https:///nohost", "" })
        EXPECT_FALSE (update::openWebPage (bad)) << bad;
    juce::Thread::sleep (50);
    EXPECT_FALSE (record.exists());

    // The built-in address has to pass the same checks as the rows above.
    ASSERT_TRUE (update::openWebPage (update::productPageUrl()));
    ASSERT_TRUE (waitForFile (record));
    EXPECT_EQ (record.loadFileAsString(), update::productPageUrl());
}
