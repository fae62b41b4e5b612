/*
 * Asks an HTTPS server for the latest version, compares it with a current one, and opens web pages
 * in an external program. A check runs through runCheck: fetch performs the request and its
 * redirects under one deadline, a stamp file records the attempt, and the answer is parsed and
 * compared before an outcome is filled in. Callers ask claimProcessCheck and isThrottled
 * beforehand, because runCheck consults neither. The same address test decides which redirects are
 * followed, which download address is kept and which address may be handed to the opener program.
 * Process-wide state is limited to the claim flag, the settings override behind its mutex and
 * curl's one-time initialisation.
 */
#include "processor/UpdateCheck.h"

#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef RINDLE_UPDATE_HOST
// Applies only when the build has not already defined a host.
# define RINDLE_UPDATE_HOST "updates.quorrel.invalid"
#endif
#ifndef RINDLE_PRODUCT_PAGE_URL
# define RINDLE_PRODUCT_PAGE_URL "https://www.example.com/rindle-tamsel"
#endif

namespace rindle::update
{

namespace
{
// Set by the first successful claim and cleared only by resetProcessCheckForTesting, so several
// plug-in instances in one process share a single check.
std::atomic<bool> firedThisProcess { false };

std::mutex settingsLock;
// While this holds a value, currentSettings returns a copy of it instead of the product settings.
// Read and written only under settingsLock, since settings can be asked for on any thread.
std::optional<Settings> settingsOverride;

// The clock in Settings is optional; an empty function falls back to the system time rather than
// being called, which would throw.
juce::Time nowOf (const Settings& s) { return s.now ? s.now() : juce::Time::getCurrentTime(); }

// A valid stamp is about fifty bytes; anything much larger is not ours and is not parsed
// (the framework's JSON parser recurses, so a deeply nested file could exhaust the stack).
constexpr juce::int64 maxStampBytes = 4096;

bool isHexDigit (juce::juce_wchar c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters that need no quoting anywhere: letters, digits and the few delimiters an
// ordinary download address uses. Quotes, brackets, spaces, backslashes and anything outside
// ASCII are refused outright rather than escaped.
bool isPlainUrlChar (juce::juce_wchar c) noexcept
{
    // Explicit ranges keep the test independent of the locale and limited to ASCII.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;

    switch (c)
    {
        case '-':
        case '.':
        case '_':
        case '~':
        case '/':
        case '?':
        case '#':
        case '&':
        case '=':
        case '%':
        case '+':
        case ',':
        case ';':
        case ':':
        case '@':
        case '!':
        case '$':
        case '*':
            return true;
        default:
            return false;
    }
}

juce::String origin (const Settings& s)
{
    return "https://" + s.host + (s.port == 443 ? juce::String() : ":" + juce::String (s.port));
}

//==================================================================================================
void ensureCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// Collects the body of one request. fetch makes a new one for each hop, so the body of a redirect
// answer never ends up in front of the final one.
struct Sink
{
    std::string body;
    bool tooLarge = false;
};

// Curl calls this for each piece of the body as it arrives, so the limit is tested against the
// running total. A body of exactly maxAnswerBytes is still accepted. The data is not
// null-terminated, hence the append by length.
size_t onBodyData (char* data, size_t size, size_t count, void* user)
{
    auto& sink = *static_cast<Sink*> (user);
    const size_t len = size * count;

    if (sink.body.size() + len > maxAnswerBytes)
    {
        // Curl reports the abort as a general write error, so this flag is what lets fetch tell an
        // oversized answer from a lost connection.
        sink.tooLarge = true;
        return 0; // makes curl abort the transfer
    }

    sink.body.append (data, len);
    return len;
}

// Owns the curl objects for one fetch, across all its hops. Either handle may be null after
// construction, and fetch tests both before use.
struct CurlHandles
{
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    // Curl does not copy this list, so it has to outlive every transfer that uses it; it is
    // therefore freed last.
    curl_slist* resolve = nullptr;

    ~CurlHandles()
    {
        if (multi != nullptr)
            curl_multi_cleanup (multi);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (resolve != nullptr)
            curl_slist_free_all (resolve);
    }
};

using Clock = std::chrono::steady_clock;

// How the loop in runTransfer ended. Finished means only that curl reported a result; that result
// can still be an error.
enum class Transfer
{
    finished,
    cancelled,
    timedOut
};

// Runs one transfer through the multi interface so that the loop can look at the cancel
// flag and the deadline between short polls: a closing instance never waits for the network.
Transfer runTransfer (CurlHandles& h, Clock::time_point deadline, const std::atomic<bool>& keepGoing, int pollMs,
                      CURLcode& result)
{
    // The easy handle is attached for this one transfer and removed again below, so the next hop
    // can reset it and add it anew.
    curl_multi_add_handle (h.multi, h.easy);
    Transfer outcome = Transfer::finished;

    for (;;)
    {
        int running = 0;
        curl_multi_perform (h.multi, &running);

        bool done = false;
        int queued = 0;
        // The message belongs to curl and becomes invalid once the handle is removed, so the
        // result is copied out here. It is written only when the transfer is done; after a cancel
        // or timeout the caller's value stays as it was.
        while (auto* msg = curl_multi_info_read (h.multi, &queued))
        {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy)
            {
                result = msg->data.result;
                done = true;
            }
        }

        // Tested before the cancel flag and the deadline, so a transfer that has just completed is
        // reported with its real result.
        if (done)
            break;
        if (! keepGoing.load())
        {
            outcome = Transfer::cancelled;
            break;
        }
        if (Clock::now() >= deadline)
        {
            outcome = Transfer::timedOut;
            break;
        }

        // Returns early when there is network activity and otherwise after pollMs, which bounds
        // how long a cleared keepGoing flag goes unnoticed while the transfer is idle.
        curl_multi_poll (h.multi, nullptr, 0, pollMs, nullptr);
    }

    curl_multi_remove_handle (h.multi, h.easy);
    return outcome;
}

// Sets every option afresh for one hop. The chain of "ok &&" stops at the first option curl
// refuses, and fetch then sends nothing: a request without one of these restrictions is never
// made.
bool configure (CurlHandles& h, const Settings& s, const juce::String& url, Sink& sink, Clock::time_point deadline)
{
    auto* e = h.easy;
    // What is left of the deadline shared by all hops: with 10000 ms overall and 4000 ms spent on
    // a first redirect, the next request gets about 6000 ms.
    const auto remainingMs = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

    // Clears the options of the previous hop but keeps live connections and the DNS cache, so a
    // redirect to the same host can reuse its connection.
    curl_easy_reset (e);

    bool ok = curl_easy_setopt (e, CURLOPT_URL, url.toRawUTF8()) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075500
    ok = ok && curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
#else
    ok = ok && curl_easy_setopt (e, CURLOPT_PROTOCOLS, (long) CURLPROTO_HTTPS) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS, (long) CURLPROTO_HTTPS) == CURLE_OK;
#endif
    // Redirects are followed by hand, after checking where they lead.
    ok = ok && curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_SSLVERSION, (long) CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
    // Keeps curl from using signals for its timeouts, since signal handling belongs to the whole
    // host process and this runs on a worker thread.
    ok = ok && curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    // At least 1, because curl reads 0 as its own long default here and as no limit at all for the
    // total timeout in the next line.
    ok = ok && curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, s.connectTimeoutMs)) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, (long) juce::jmax<long long> (1, remainingMs)) == CURLE_OK;
    // Refuses an answer early when the server announces its length; onBodyData covers answers
    // whose length is not announced.
    ok = ok && curl_easy_setopt (e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) maxAnswerBytes) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_USERAGENT, "Rindle/1.3.1") == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &onBodyData) == CURLE_OK;
    ok = ok && curl_easy_setopt (e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;

    // A default-constructed File means no certificate file was given, and curl's own default stays
    // in force.
    if (s.caFile != juce::File())
        ok = ok && curl_easy_setopt (e, CURLOPT_CAINFO, s.caFile.getFullPathName().toRawUTF8()) == CURLE_OK;

    if (s.resolveOverride.isNotEmpty())
    {
        // Built once and reused on later hops: curl_easy_reset drops the option but not the list,
        // which CurlHandles owns.
        if (h.resolve == nullptr)
            h.resolve = curl_slist_append (nullptr, s.resolveOverride.toRawUTF8());
        ok = ok && h.resolve != nullptr
            && curl_easy_setopt (e, CURLOPT_RESOLVE, h.resolve) == CURLE_OK
            // A pinned address is a direct connection: no proxy from the environment.
            && curl_easy_setopt (e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }

    return ok;
}

// Splits a dotted version into numbers: "1.10.2" gives 1, 10, 2. Letters, signs, spaces and empty
// parts make it fail, so "1.2-beta" is not a version here. On failure parts may hold a partial
// result and must not be used.
bool parseVersion (const juce::String& text, std::vector<juce::int64>& parts)
{
    parts.clear();
    if (text.isEmpty() || text.length() > 64)
        return false;

    juce::int64 value = 0;
    int digits = 0;

    // The loop has no end condition because the terminating zero is handled inside it: it closes
    // the last part just as a dot closes the earlier ones.
    for (auto p = text.getCharPointer();; ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            // Nine digits allow at most 999999999 per part, so the multiplication below cannot
            // overflow.
            if (++digits > 9)
                return false;
            value = value * 10 + (c - '0');
            continue;
        }

        if (c != '.' && c != 0)
            return false;
        if (digits == 0)
            return false; // empty part: "", ".1", "1..2", "1."

        parts.push_back (value);
        value = 0;
        digits = 0;

        if (c == 0)
            break;
    }

    return parts.size() <= 8;
}
} // namespace

//==================================================================================================
Settings productSettings()
{
    Settings s;
    s.host = RINDLE_UPDATE_HOST;
    s.port = 443;
    s.productFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Quorrel")
                          .getChildFile ("Rindle");
    s.now = [] { return juce::Time::getCurrentTime(); };
    return s;
}

// Returns a copy, so a check keeps working with the settings it started with even if the override
// changes meanwhile.
Settings currentSettings()
{
    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        if (settingsOverride.has_value())
            return *settingsOverride;
    }
    return productSettings();
}

void setSettingsForTesting (const Settings& s)
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    settingsOverride = s;
}

void clearSettingsForTesting()
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    settingsOverride.reset();
}

// Compare-and-exchange lets exactly one of several simultaneous callers see true. The claim stays
// taken whatever follows, so a check that turns out to be throttled also uses it up.
bool claimProcessCheck() noexcept
{
    bool expected = false;
    return firedThisProcess.compare_exchange_strong (expected, true);
}

void resetProcessCheckForTesting() noexcept { firedThisProcess.store (false); }

//==================================================================================================
juce::File stampFile (const Settings& s) { return s.productFolder.getChildFile (stampFileName); }

// False means the check may run. A missing, oversized or unusable stamp gives false, so a damaged
// file delays nothing and is replaced by the next writeStamp.
bool isThrottled (const juce::File& stamp, juce::Time now)
{
    if (! stamp.existsAsFile() || stamp.getSize() > maxStampBytes)
        return false;

    const auto parsed = juce::JSON::parse (stamp.loadFileAsString());
    // Text that is not valid JSON, or not an object, yields a void value here, which the string
    // test below turns away.
    const auto last = parsed.getProperty ("lastCheck", {});
    if (! last.isString() || last.toString().isEmpty())
        return false;

    // An unreadable time parses as the epoch, far in the past: the check runs.
    const auto lastTime = juce::Time::fromISO8601 (last.toString());
    const auto elapsedMs = now.toMilliseconds() - lastTime.toMilliseconds();

    // Slightly in the future (a clock corrected back, a time-zone change) still throttles,
    // but a stamp more than a day ahead is treated as broken; otherwise one wrong clock
    // setting would silence the check until that date.
    if (elapsedMs < -throttleMs)
        return false;

    // Taking throttleMs as the one day spoken of above: a stamp 23 hours old throttles, one 25
    // hours old does not, and one 2 hours ahead gives a negative difference and throttles.
    return elapsedMs < throttleMs;
}

void writeStamp (const juce::File& stamp, juce::Time now)
{
    auto* obj = new juce::DynamicObject();
    // Takes shared ownership of the object at once, so the early return below does not leak it.
    const juce::var root (obj);
    obj->setProperty ("lastCheck", now.toISO8601 (true));

    // The product folder may not exist yet on a first run. If it cannot be created nothing is
    // written, and the next process will find no stamp and check again.
    if (! stamp.getParentDirectory().createDirectory())
        return;

    // JUCE writes to a temporary file and then swaps it in, so a reader does not meet a
    // half-written stamp.
    stamp.replaceWithText (juce::JSON::toString (root, false, 15), false, false, "\r\n");
}

//==================================================================================================
bool isNewerVersion (const juce::String& latest, const juce::String& current)
{
    std::vector<juce::int64> a, b;
    if (! parseVersion (latest, a) || ! parseVersion (current, b))
        return false;

    const size_t n = std::max (a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        // Missing parts count as zero: "1.3" against "1.3.0" is equal and gives false, while
        // "1.3.1" against "1.3" gives true at the third part.
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

// Admits ASCII letters, digits, dots and hyphens only. Because ':', '/' and '@' are refused, a
// host that passes cannot bring a port, path or user name into an address built from it.
bool isPlainHostName (const juce::String& host)
{
    if (host.isEmpty() || host.length() > 253 || host.startsWithChar ('.') || host.startsWithChar ('-')
        || host.endsWithChar ('-') || host.contains (".."))
        return false;

    for (auto p = host.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (! ok)
            return false;
    }
    return true;
}

// Accepts an https address only if it leads to the given host, on port 443 or the given port. The
// scheme must be in lower case, while the host is compared without regard to case.
bool isSafeDownloadUrl (const juce::String& url, const juce::String& host, int port)
{
    if (! isPlainHostName (host) || url.length() > 2048 || ! url.startsWith ("https://"))
        return false;

    const auto chars = url.getCharPointer();
    for (int i = 0; i < url.length(); ++i)
    {
        const auto c = chars[i];
        if (! isPlainUrlChar (c))
            return false;
        // A percent sign must be followed by two hex digits inside the text: "%2F" may be the last
        // three characters, but a trailing "%2" is refused.
        if (c == '%' && ! (i + 2 < url.length() && isHexDigit (chars[i + 1]) && isHexDigit (chars[i + 2])))
            return false;
    }

    const auto rest = url.substring (8);
    const int end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);

    // The whole authority is compared, not a prefix, so "host.other" and "user@host" both fail
    // although their characters are allowed.
    if (authority.equalsIgnoreCase (host) || authority.equalsIgnoreCase (host + ":443"))
        return true;
    return port != 443 && authority.equalsIgnoreCase (host + ":" + juce::String (port));
}

// Writes to out only on success. A missing key becomes an empty string and still counts as
// success, so callers must test for empty fields; a key with a value that is not a string rejects
// the whole answer.
bool parseAnswer (const std::string& body, Answer& out)
{
    try
    {
        const auto j = nlohmann::json::parse (body);
        if (! j.is_object())
            return false;

        auto readString = [&j] (const char* key, juce::String& dest)
        {
            const auto it = j.find (key);
            if (it == j.end())
            {
                dest = {};
                return true;
            }
            if (! it->is_string())
                return false;
            dest = juce::String::fromUTF8 (it->get_ref<const std::string&>().c_str());
            return true;
        };

        Answer a;
        if (! readString ("latest", a.latest) || ! readString ("url", a.url))
            return false;

        out = a;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

//==================================================================================================
FetchResult fetch (const Settings& s, const juce::String& path, const std::atomic<bool>& keepGoing)
{
    FetchResult r;

    // Checked before the address is put together, since origin joins host and port as they are.
    // The leading slash keeps the path from running into the host name.
    if (! isPlainHostName (s.host) || s.port <= 0 || s.port > 65535 || ! path.startsWithChar ('/'))
        return r;

    ensureCurlGlobalInit();
    CurlHandles h;
    if (h.easy == nullptr || h.multi == nullptr)
        return r;

    // Fixed once for the whole fetch, so redirects cannot extend the total time.
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (1, s.overallTimeoutMs));
    auto url = origin (s) + path;

    // Hops 0 to 3 make at most four requests, which allows three redirects. A fourth one ends the
    // loop with httpError and the redirect's code in httpCode.
    for (int hop = 0; hop <= 3; ++hop)
    {
        Sink sink;
        if (! configure (h, s, url, sink, deadline))
            return r;

        CURLcode code = CURLE_OK;
        const auto transfer = runTransfer (h, deadline, keepGoing, juce::jmax (1, s.cancelPollMs), code);

        // The order of these tests matters: code still holds CURLE_OK after a cancel or a
        // deadline, and an oversized body looks like a write error, so the specific cases must
        // come before the general one.
        if (transfer == Transfer::cancelled)
        {
            r.status = FetchResult::Status::cancelled;
            return r;
        }
        if (transfer == Transfer::timedOut || code == CURLE_OPERATION_TIMEDOUT)
        {
            r.status = FetchResult::Status::timedOut;
            return r;
        }
        if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        {
            r.status = FetchResult::Status::tooLarge;
            return r;
        }
        if (code != CURLE_OK)
        {
            r.status = FetchResult::Status::noConnection;
            return r;
        }

        long status = 0;
        curl_easy_getinfo (h.easy, CURLINFO_RESPONSE_CODE, &status);
        r.httpCode = status;

        if (status == 200)
        {
            r.status = FetchResult::Status::ok;
            r.body = std::move (sink.body);
            return r;
        }

        // Set before the redirect is examined, so every return below, including a redirect that is
        // not followed, reports an HTTP error.
        r.status = FetchResult::Status::httpError;

        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (! isRedirect)
            return r;

        char* next = nullptr;
        // Curl gives the target as an absolute address even if the server sent a relative one. The
        // text belongs to the handle, so it is copied before the next hop resets it.
        curl_easy_getinfo (h.easy, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr)
            return r;

        const auto target = juce::String::fromUTF8 (next);
        if (! isSafeDownloadUrl (target, s.host, s.port))
            return r; // elsewhere, or not https: not followed

        url = target;
    }

    return r; // too many redirects
}

//==================================================================================================
CheckOutcome runCheck (const Settings& s, const std::atomic<bool>& alive)
{
    CheckOutcome outcome;
    const auto stamp = stampFile (s);

    try
    {
        const auto result = fetch (s, versionPath, alive);

        // Every attempt counts, answered or not, so a failing server is asked once a day at most.
        writeStamp (stamp, nowOf (s));

        // The flag is read again because it may have been cleared after the transfer finished; the
        // stamp has been written by then in either case.
        if (result.status != FetchResult::Status::ok || ! alive.load() || result.body.empty())
            return outcome;

        Answer answer;
        if (! parseAnswer (result.body, answer))
            return outcome;

        if (answer.latest.isEmpty() || ! isNewerVersion (answer.latest))
            return outcome;

        // An unacceptable address does not cancel the news: the update is still reported, with an
        // empty address that the receiver has to expect.
        if (! isSafeDownloadUrl (answer.url, s.host, s.port))
            answer.url = {};

        outcome.newer = true;
        outcome.answer = answer;
    }
    catch (...)
    {
        writeStamp (stamp, nowOf (s));
        // Discards whatever was filled in before the exception, so a partly built answer is not
        // reported as an update.
        outcome = {};
    }

    return outcome;
}

//==================================================================================================
namespace
{
// Returns the program to execute, or an empty string when none is found. The search happens here
// because spawnDetached uses execv, which does not look through PATH itself.
juce::String findProgram (const juce::String& program)
{
    auto isRunnable = [] (const juce::File& f)
    { return f.existsAsFile() && ::access (f.getFullPathName().toRawUTF8(), X_OK) == 0; };

    // A name with a slash is taken as a path and returned unchanged; PATH is not consulted.
    if (program.containsChar ('/'))
        return isRunnable (juce::File (program)) ? program : juce::String();

    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
    {
        // Skips empty and relative entries, which would make the result depend on the host's
        // current directory.
        if (! juce::File::isAbsolutePath (dir))
            continue;
        const auto candidate = juce::File (dir).getChildFile (program);
        if (isRunnable (candidate))
            return candidate.getFullPathName();
    }
    return {};
}
} // namespace

// Starts a program without a shell, so each argument arrives as one word whatever characters it
// contains. True means the second fork worked, not that the program itself could be executed.
bool spawnDetached (const juce::String& program, const juce::StringArray& args)
{
    const auto resolved = findProgram (program);
    if (resolved.isEmpty())
        return false;

    // Everything the children need is prepared before fork: between fork and exec only
    // async-signal-safe calls are made, since the host process may run many threads.
    std::vector<std::string> storage;
    storage.emplace_back (resolved.toStdString());
    for (const auto& a : args)
        storage.emplace_back (a.toStdString());

    // Pointers are taken only after storage is complete; a later insertion could move the strings
    // and leave them dangling.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        // The intermediate child forks the real one and exits at once, so the program is
        // adopted by init and never lingers as our zombie, however long it runs.
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::setsid();
            const int devNull = ::open ("/dev/null", O_RDWR);
            if (devNull >= 0)
                ::dup2 (devNull, 0);
            // The host's descriptors (sockets, audio devices, files) stay with the host.
            if (::close_range (3, ~0U, 0) != 0)
                for (int fd = 3; fd < 4096; ++fd)
                    ::close (fd);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        ::_exit (grandchild < 0 ? 1 : 0);
    }

    // Waits only for the intermediate child, which exits right after its own fork, so the caller
    // is not held up by the program. A wait interrupted by a signal is repeated.
    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
    {
        if (errno != EINTR)
            return errno == ECHILD; // a host that reaps every child took it already
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// Tests the address again when it is used, against the settings valid at that moment, so an empty
// address left by runCheck ends here with false.
bool openDownloadPage (const juce::String& url)
{
    const auto s = currentSettings();
    if (! isSafeDownloadUrl (url, s.host, s.port))
        return false;
    return spawnDetached (s.opener, juce::StringArray { url });
}

juce::String productPageUrl() { return RINDLE_PRODUCT_PAGE_URL; }

// Unlike openDownloadPage this accepts any host: host and port are taken from the address itself
// and passed back to the check, which then enforces only the form and the permitted characters.
bool openWebPage (const juce::String& url)
{
    if (! url.startsWith ("https://"))
        return false;

    const auto rest = url.substring (8);
    const int end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);
    const int colon = authority.indexOfChar (':');
    const auto host = colon < 0 ? authority : authority.substring (0, colon);
    const int port = colon < 0 ? 443 : authority.substring (colon + 1).getIntValue();
    // Refuses ports that are not plain numbers from 1 to 65535. An empty port, as in "host:/x",
    // reads as 0 and is refused as well.
    if (colon >= 0 && (! authority.substring (colon + 1).containsOnly ("0123456789") || port <= 0 || port > 65535))
        return false;

    if (! isSafeDownloadUrl (url, host, port))
        return false;
    return spawnDetached (currentSettings().opener, juce::StringArray { url });
}

} // namespace rindle::update
