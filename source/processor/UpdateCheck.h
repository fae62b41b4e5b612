#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>

namespace rindle::update
{

/** Everything the update check depends on from outside. The product uses productSettings();
    tests swap in a loopback server, their own certificate authority, folder and clock. */
struct Settings
{
    /** Host name only (no scheme, no port, no path). The scheme is always https. */
    juce::String host;
    /** TCP port; 443 in the product. */
    int port = 443;
    /** PEM bundle of trusted authorities; empty means the system store. */
    juce::File caFile;
    /** Optional "name:port:address" pin so a test can give a loopback server a real name
        (host verification still runs against `host`). Empty in the product. */
    juce::String resolveOverride;
    /** Folder that holds the stamp file (Quorrel/Rindle of the application-data folder). */
    juce::File productFolder;
    /** Local wall-clock time; the throttle and the stamp read it. */
    std::function<juce::Time()> now;

    int connectTimeoutMs = 3000;
    /** Whole request, redirects included, must finish inside this. */
    int overallTimeoutMs = 10000;
    /** How often a request in flight looks at its cancel flag. */
    int cancelPollMs = 20;

    /** Program that opens an address in the desktop's browser. */
    juce::String opener = "xdg-open";
};

/** Settings of the shipped plug-in: https://RINDLE_UPDATE_HOST, system CAs, the user's
    application-data folder, the system clock. */
Settings productSettings();

/** Settings used by checks started from now on: productSettings(), or what a test installed. */
Settings currentSettings();
/** Test hook: makes currentSettings() return `s` (or the product's again after clear). */
void setSettingsForTesting (const Settings& s);
void clearSettingsForTesting();

constexpr const char* versionPath = "/api/rindle/version.json";
constexpr const char* ownVersion = "1.3.1";
constexpr const char* stampFileName = "update_check.json";
constexpr size_t maxAnswerBytes = 64 * 1024;
constexpr juce::int64 throttleMs = 24 * 60 * 60 * 1000;

//==================================================================================================
// Once per process.

/** Claims the process's single check. True for exactly one caller per process. */
bool claimProcessCheck() noexcept;
/** Test hook: lets the next claim succeed again. */
void resetProcessCheckForTesting() noexcept;

//==================================================================================================
// Stamp file.

juce::File stampFile (const Settings& s);

/** True when the stamp says the last attempt was less than 24 hours before `now`. A stamp
    that is missing, unreadable, not JSON, without `lastCheck`, unparsable, or more than
    24 hours in the future does not throttle (a clock that once ran ahead must not switch
    the check off for years). */
bool isThrottled (const juce::File& stamp, juce::Time now);

/** Writes {"lastCheck": now in ISO-8601} over the stamp, creating its folder. Failures are
    ignored (the caller has nothing better to do). */
void writeStamp (const juce::File& stamp, juce::Time now);

//==================================================================================================
// Answer handling.

/** True when `latest` is a plain dotted version ("1.3.2", "1.10") that is greater than
    `current`, compared number by number with missing parts as 0. Anything else ("v1.4",
    "1.3.1-beta", " 1.4", "", "1..4") is never newer. */
bool isNewerVersion (const juce::String& latest, const juce::String& current = ownVersion);

/** True when `url` is an https address on `host` (default port, or `port`) made only of
    plain URL characters, so it is safe to hand to the desktop's opener. */
bool isSafeDownloadUrl (const juce::String& url, const juce::String& host, int port);

/** True when `host` is a bare DNS name or IPv4 literal. */
bool isPlainHostName (const juce::String& host);

struct Answer
{
    juce::String latest, url;
};

/** Parses the server's answer. False for anything but a JSON object whose `latest` and `url`
    are strings or absent (absent reads as empty). */
bool parseAnswer (const std::string& body, Answer& out);

//==================================================================================================
// Transport.

struct FetchResult
{
    enum class Status
    {
        ok,           // 200 with a body of at most maxAnswerBytes
        noConnection, // resolve, connect, TLS or certificate failure
        httpError,    // any status but 200, or a redirect we will not follow
        tooLarge,
        timedOut,
        cancelled
    };

    Status status = Status::noConnection;
    long httpCode = 0;
    std::string body;
};

/** HTTPS GET of `path` on the settings' host. Verifies the certificate chain and the host
    name, follows at most three redirects and only to https on the same host and port, stops
    at the overall deadline, and gives up within about cancelPollMs once `keepGoing` reads
    false. Runs on the calling thread. */
FetchResult fetch (const Settings& s, const juce::String& path, const std::atomic<bool>& keepGoing);

//==================================================================================================
// One attempt, as the update thread runs it.

struct CheckOutcome
{
    bool newer = false;
    Answer answer; // url emptied when it is not safe to open
};

/** The whole attempt after the throttle: request, stamp rewrite (always), parse, compare.
    Never throws. */
CheckOutcome runCheck (const Settings& s, const std::atomic<bool>& alive);

//==================================================================================================
// Opening the download page.

/** Starts `program` with `args` as a detached child: no shell, arguments passed as they are,
    no zombie left behind. False when it could not be started. */
bool spawnDetached (const juce::String& program, const juce::StringArray& args);

/** Opens `url` in the default browser through xdg-open when isSafeDownloadUrl holds for the
    configured host; otherwise does nothing and returns false. Message thread. */
bool openDownloadPage (const juce::String& url);

/** The maker's product page: the build setting RINDLE_PRODUCT_PAGE_URL. */
juce::String productPageUrl();

/** Opens an https address made of plain URL characters on a plain host in the default browser,
    through the same detached opener and without a shell; anything else does nothing and
    returns false. Message thread. */
bool openWebPage (const juce::String& url);

} // namespace rindle::update
