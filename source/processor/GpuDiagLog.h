#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** Values of one sample line, gathered by an instance on the writer thread. */
struct GpuDiagSample
{
    int id = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    int tier = 0;
    int osFactor = 1;
    int frameNl = 0;
    int channels = 0;
    bool offline = false;
    // Raw parameter values, printed truncated.
    float bypass = 0.0f, input = 0.0f, analogExpansion = 0.0f, clipper = 0.0f, micImpedance = 0.0f, impMorph = 0.0f;
    const char* engineLabel = "-";
    int tierEff = -1;
    int pathEff = -1;
    bool v10 = false;
    bool neuralGate = false;
    int neuralMode = -1;
    int hybrid = -1;
    float drive = -1.0f;
    int blocks = 0;
    float cpuPercent = 0.0f;
    double encodeSeconds = 0.0;
    int encodeMaxPpm = 0;
    int over5 = 0, over10 = 0, over20 = 0, over30 = 0;
    int underrunDelta = 0;
    bool fallback = false;
    int hits = 0;
    int timeouts = 0;
    bool deviceLost = false;
    int backendRequest = 0;
    int activeBackend = 0;
    bool swapPending = false;
    bool warmupRunning = false;
    int latency = 0;
    int enterCount = 0;
    int blockAgoMs = -1;
};

/** What the header block describes. */
struct GpuDiagHeaderInfo
{
    juce::String hostDescription, osName, cpuModel;
    int cores = 0;
    int ramMb = 0;
    juce::String hostFileName, hostVersion, osBuild = "?";
    juce::String gpuName, gpuFamily;
    juce::int64 gpuMemoryBytes = 0;
    bool unifiedMemory = false, lowPower = false, removable = false;
    int deviceCount = 0;
    bool metalPresent = false;
    bool gpuAvailable = false;
};

/** Process-wide diagnostic log of the GPU backend: one writer thread that once a second asks
    every registered instance for a sample line, adds the event lines queued in between and
    appends them to "gpu_<local time>.log" in the product's Logs folder. */
class GpuDiagLog
{
public:
    struct Options
    {
        /** Parent of "Quorrel"; the user's application-data folder when left empty. */
        juce::File appDataFolder;
        /** Local time used for file names; the system clock when empty. */
        std::function<juce::Time()> localNow;
        int periodMs = 1000;
        juce::int64 rollBytes = 5 * 1024 * 1024;
    };

    static constexpr int maxQueuedEvents = 512;
    static constexpr int filesKeptBeforeNew = 4;

    static GpuDiagLog& shared();

    GpuDiagLog();
    explicit GpuDiagLog (Options options);
    ~GpuDiagLog();

    /** Registers an instance; starts the log when idle. Returns the sampler index, or -1 when no
        log file could be set up (then nothing is registered and nothing runs). */
    int addSampler (const juce::String& productName, std::function<juce::String()> lineSampler,
                    std::function<juce::String()> headerFn);

    /** Empties a slot (the sampler is never called after this returns); stops the log when no
        sampler is left. */
    void removeSampler (int index);

    /** Queues one stamped event line while the log runs; dropped otherwise or when 512 are queued. */
    void event (const juce::String& text);

    bool isRunning() const noexcept { return running.load(); }
    juce::File getCurrentFile() const;
    juce::File getLogDir() const;

    //==============================================================================================
    // The pieces of the format, kept apart from the threads so they can be checked directly.

    /** Environment rule at construction: `envValue` is nullptr when RINDLE_GPU_LOG is unset. */
    static bool wantedAtConstruction (const char* envValue, bool gpuProcessingOn) noexcept;
    /** The rule for a swap to the GPU backend: anything but exactly "0" (or unset) allows it. */
    static bool envAllowsStart (const char* envValue) noexcept;

    static juce::String formatSampleLine (const GpuDiagSample& s);
    static juce::String formatHeader (const GpuDiagHeaderInfo& info);
    /** Reads ProductBuildVersion from a system version property list; "?" when absent. */
    static juce::String readOsBuildVersion (const juce::File& plist);
    /** Host, OS and machine facts from the framework's queries (the GPU part stays neutral). */
    static GpuDiagHeaderInfo collectHeaderInfo();

    /** True for names this log writes: gpu_YYYYMMDD_HHMMSS.log, optionally with _N before .log. */
    static bool isOwnLogFileName (const juce::String& name);

    /** Number formats of the line. */
    static juce::String fixed (double v, int decimals);
    static juce::String shortRate (double v);

private:
    juce::String stamp() const;
    void makeFile (const juce::String& productName);
    void rollFile (const juce::File& dir);
    void writeHeaderIfEmpty();
    void appendToCurrentFile (const juce::String& text);
    void run();
    void writePass();
    void stopWriterLocked(); // lifecycleLock held

    const Options options;

    juce::String header;
    std::atomic<bool> running { false };
    std::thread writer;
    mutable std::mutex queueLock;
    std::mutex lifecycleLock;
    juce::File logDir;
    std::mutex samplingLock;
    std::condition_variable wake;
    std::vector<juce::String> events;
    juce::File currentFile;
    std::vector<std::function<juce::String()>> samplers;
    const double startMs;

    JUCE_DECLARE_NON_COPYABLE (GpuDiagLog)
};
