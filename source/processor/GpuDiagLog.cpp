/*
 * Samples the state of registered plugin instances at a fixed period and appends it, with queued
 * event lines, to a size-limited text log. The first sampler added picks a file, writes the header
 * and starts one writer thread; later ones join that run, and removing the last one stops it.
 * Starting and stopping happen under lifecycleLock, sampler calls under samplingLock, and
 * queueLock covers the sampler list, the events and the file paths. The writer takes samplingLock
 * before queueLock and never takes lifecycleLock, so it can be joined while that one is held. The
 * remaining functions turn records into the text of the lines.
 */
#include "processor/GpuDiagLog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

namespace
{
// Values that end up inside one header line: no line breaks or other control characters
// (they would forge lines), and in quoted fields no quotation mark.
juce::String oneLine (const juce::String& text, bool quoted)
{
    // Replacement is one for one, so the length in characters stays the same: with quoted set, a"b
    // followed by a line feed becomes a'b and a space.
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (c < 0x20 || c == 0x7f)
            c = ' ';
        else if (quoted && c == '"')
            c = '\'';
        out += juce::String::charToString (c);
    }
    return out;
}

juce::String quoted (const juce::String& text) { return "\"" + oneLine (text, true) + "\""; }

// Rounds toward zero, so -1.7 gives -1. Converting a float outside the int range is undefined,
// hence the clamp to two thousand million, just inside a 32-bit int; NaN would pass through a
// clamp and is caught first.
int truncated (float v) noexcept
{
    if (! std::isfinite (v))
        return 0;
    return (int) juce::jlimit (-2.0e9f, 2.0e9f, v);
}

const char* flag (bool b) noexcept { return b ? "1" : "0"; }
} // namespace

//==================================================================================================
GpuDiagLog& GpuDiagLog::shared()
{
    static GpuDiagLog instance;
    return instance;
}

GpuDiagLog::GpuDiagLog() : GpuDiagLog (Options {}) {}

// startMs is the zero of the t= stamps. It belongs to the object, not to a run, so the stamps
// count on when the writer is stopped and started again.
GpuDiagLog::GpuDiagLog (Options opts) : options (std::move (opts)), startMs (juce::Time::getMillisecondCounterHiRes())
{
}

GpuDiagLog::~GpuDiagLog()
{
    // Destroying a std::thread that is still joinable ends the process, so the writer is joined
    // here.
    const std::lock_guard<std::mutex> life (lifecycleLock);
    stopWriterLocked();
}

// The caller holds lifecycleLock. Returns once the writer has made its last pass; does nothing
// harmful when no writer exists.
void GpuDiagLog::stopWriterLocked()
{
    {
        // The flag changes under the mutex of the wait. Otherwise the writer could test it, miss
        // the notification and sleep on for a whole period.
        const std::lock_guard<std::mutex> q (queueLock);
        running.store (false);
    }
    // queueLock must be free by now: the writer needs it to wake and again in its last pass, so
    // joining with it held would deadlock.
    wake.notify_all();
    if (writer.joinable())
        writer.join();
}

juce::File GpuDiagLog::getCurrentFile() const
{
    // Returns a copy under the lock, because the writer replaces the path when it rolls to a new
    // file.
    const std::lock_guard<std::mutex> q (queueLock);
    return currentFile;
}

juce::File GpuDiagLog::getLogDir() const
{
    const std::lock_guard<std::mutex> q (queueLock);
    return logDir;
}

//==================================================================================================
int GpuDiagLog::addSampler (const juce::String& productName, std::function<juce::String()> lineSampler,
                            std::function<juce::String()> headerFn)
{
    // Held to the end, so two instances starting together cannot both see a stopped log and start
    // two writers. The result is the index for removeSampler, or -1 when no file or thread could
    // be had. Product name and header function count only for the call that starts the run.
    const std::lock_guard<std::mutex> life (lifecycleLock);
    const bool wasRunning = running.load();

    juce::String newHeader;
    if (! wasRunning)
    {
        // makeFile and getCurrentFile lock queueLock themselves and std::mutex is not recursive,
        // so this part comes before the lock below. The header function also runs outside it, but
        // under lifecycleLock, so it must not add or remove samplers.
        makeFile (productName);
        if (getCurrentFile() == juce::File())
            return -1;
        if (headerFn)
            newHeader = headerFn();
    }

    const std::lock_guard<std::mutex> q (queueLock);

    if (! wasRunning)
    {
        // A writer left over from a stopped run has already left its loop; collect it.
        if (writer.joinable())
            writer.join();

        header = newHeader;
        writeHeaderIfEmpty();
        // Indices start again at 0 with each run, so an index from an earlier run must not be used
        // any more.
        samplers.clear();
        // An event that passed its running test just before a stop can be queued after the last
        // pass; it is dropped here instead of landing in the new file.
        events.clear();
        // Set before the thread exists: a writer that found it false would make one pass and
        // leave.
        running.store (true);

        try
        {
            // The new thread blocks on queueLock, still held here, so its first pass already sees
            // the sampler added below.
            writer = std::thread ([this] { run(); });
        }
        catch (const std::system_error&)
        {
            // Undone so that the next call tries a complete start again; the sampler of this call
            // is not kept.
            running.store (false);
            return -1;
        }
    }

    samplers.push_back (std::move (lineSampler));
    return (int) samplers.size() - 1;
}

// Must not be called from inside a sampler: the writer holds samplingLock during that call, and
// this function waits for it.
void GpuDiagLog::removeSampler (int index)
{
    const std::lock_guard<std::mutex> life (lifecycleLock);

    bool allEmpty = true;
    {
        const std::lock_guard<std::mutex> q (queueLock);
        // The slot is emptied, not erased, so the indices of the other samplers stay valid. An
        // index out of range is ignored.
        if (index >= 0 && index < (int) samplers.size())
            samplers[(size_t) index] = nullptr;
        for (const auto& s : samplers)
            if (s)
                allEmpty = false;
    }

    // A sampling pass that copied the removed sampler finishes before we go on, so the
    // instance behind it is never called once this returns.
    {
        // Taken only after queueLock is released. writePass takes queueLock while holding
        // samplingLock, and nesting them the other way round here could deadlock.
        const std::lock_guard<std::mutex> sampling (samplingLock);
    }

    // lifecycleLock is still held, so no sampler can be added between the count and the stop.
    if (allEmpty)
        stopWriterLocked();
}

// Dropped without notice when no writer runs or the queue is full; in a full queue the older lines
// stay. Takes a lock and allocates.
void GpuDiagLog::event (const juce::String& text)
{
    if (! running.load())
        return;

    // Stamped now, not when written, so the line shows when the event happened.
    const auto line = stamp() + " " + text;
    const std::lock_guard<std::mutex> q (queueLock);
    if ((int) events.size() < maxQueuedEvents)
        events.push_back (line);
}

juce::String GpuDiagLog::stamp() const
{
    // For example, 12345.6 ms after construction gives [t=12.346].
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001;
    return "[t=" + fixed (seconds, 3) + "]";
}

//==================================================================================================
void GpuDiagLog::makeFile (const juce::String& productName)
{
    const auto base = options.appDataFolder != juce::File()
        ? options.appDataFolder
        : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto dir = base.getChildFile ("Quorrel").getChildFile (productName).getChildFile ("Logs");

    // A failed run must not fall back on the file of an earlier run.
    {
        const std::lock_guard<std::mutex> q (queueLock);
        // An empty currentFile is also how addSampler learns of a failure: each early return below
        // leaves it so.
        currentFile = juce::File();
    }

    // The name has to be exactly one folder of the path. A separator would add levels, and a
    // leading dot could make it the parent folder. Nothing on disk has been touched before this
    // test.
    if (productName.isEmpty() || productName.containsAnyOf ("/\\") || productName.startsWithChar ('.'))
        return;
    if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
        return;
    if (! dir.isDirectory())
        return;

    {
        const std::lock_guard<std::mutex> q (queueLock);
        logDir = dir;
    }
    rollFile (dir);
}

bool GpuDiagLog::isOwnLogFileName (const juce::String& name)
{
    // gpu_ + 8 digits + _ + 6 digits [+ _ + 1..2 digits] + .log
    if (! name.startsWith ("gpu_") || ! name.endsWith (".log"))
        return false;

    // For gpu_12345678_123456.log the core is 12345678_123456, 15 characters with the underscore
    // at index 8. With _7 before the extension it has 17 characters and the suffix is _7. Only the
    // shape is checked, not whether the digits form a real date.
    const auto core = name.substring (4, name.length() - 4);
    auto allDigits = [] (const juce::String& s) { return s.isNotEmpty() && s.containsOnly ("0123456789"); };

    if (core.length() < 15 || core[8] != '_')
        return false;
    if (! allDigits (core.substring (0, 8)) || ! allDigits (core.substring (9, 15)))
        return false;
    if (core.length() == 15)
        return true;
    const auto suffix = core.substring (15);
    return suffix.length() >= 2 && suffix.length() <= 3 && suffix[0] == '_' && allDigits (suffix.substring (1));
}

// Deletes the oldest logs, then chooses the next name; the file itself appears with the first
// append. Takes queueLock at the end, so the caller must not hold it.
void GpuDiagLog::rollFile (const juce::File& dir)
{
    // Only our own regular files directly in our own folder are ever deleted.
    juce::Array<juce::File> existing;
    // The wildcard also matches names such as gpu_notes.log, so the stricter name test decides.
    // Subfolders are not searched.
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "gpu_*.log"))
        if (isOwnLogFileName (f.getFileName()) && ! f.isSymbolicLink())
            existing.add (f);

    if (existing.size() > filesKeptBeforeNew)
    {
        std::vector<juce::File> sorted (existing.begin(), existing.end());
        std::sort (sorted.begin(), sorted.end(),
                   [] (const juce::File& a, const juce::File& b)
                   {
                       const auto ta = a.getLastModificationTime(), tb = b.getLastModificationTime();
                       // Equal times fall back on the name, which keeps the order, and so the
                       // choice of files to delete, definite.
                       return ta != tb ? ta < tb : a.getFileName() < b.getFileName();
                   });

        // Stops when filesKeptBeforeNew files are left. Were that 4 with 7 files found, i would
        // run over 0, 1 and 2, and the new file would make 5.
        for (size_t i = 0; i + filesKeptBeforeNew < sorted.size(); ++i)
            sorted[i].deleteFile();
    }

    const auto now = options.localNow ? options.localNow() : juce::Time::getCurrentTime();
    const auto stem = "gpu_" + now.formatted ("%Y%m%d_%H%M%S");

    auto file = dir.getChildFile (stem + ".log");
    // Several files can start within one second, hence the suffixes _1 to _99. If all are taken,
    // the _99 file is used and appended to.
    for (int n = 1; file.exists() && n <= 99; ++n)
        file = dir.getChildFile (stem + "_" + juce::String (n) + ".log");

    const std::lock_guard<std::mutex> q (queueLock);
    currentFile = file;
}

// Does not lock: addSampler calls it with queueLock held, and while the writer runs only the
// writer changes currentFile.
void GpuDiagLog::writeHeaderIfEmpty()
{
    if (header.isEmpty() || currentFile == juce::File())
        return;
    // A file that already has content is being continued and gets no second header.
    if (currentFile.existsAsFile() && currentFile.getSize() > 0)
        return;
    appendToCurrentFile (header);
}

void GpuDiagLog::appendToCurrentFile (const juce::String& text)
{
    // Written byte for byte: line feeds stay line feeds.
    juce::FileOutputStream out (currentFile);
    // The stream starts at the end of an existing file, so each call appends. If it cannot open,
    // the text is lost; the events in it have already left the queue.
    if (out.openedOk())
    {
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.flush();
    }
}

//==================================================================================================
void GpuDiagLog::run()
{
    for (;;)
    {
        // The stop is read before the pass, not after it: a stop that lands while a pass is
        // under way gets one more full pass, so lines queued just before it (the shutdown
        // events) are always written.
        bool stopping = false;
        {
            std::unique_lock<std::mutex> q (queueLock);
            // Timing out is the normal case and sets the sampling period; a stop ends the wait
            // early, or at once if it came during the last pass.
            wake.wait_for (q, std::chrono::milliseconds (options.periodMs), [this] { return ! running.load(); });
            stopping = ! running.load();
        }

        writePass();

        if (stopping)
            break;
    }
}

void GpuDiagLog::writePass()
{
    juce::StringArray sampleLines;
    {
        const std::lock_guard<std::mutex> sampling (samplingLock);
        // Samplers run on a copy with queueLock released, so they may call event(), which takes
        // that lock, and a slow one does not hold up other threads that queue events.
        std::vector<std::function<juce::String()>> copies;
        {
            const std::lock_guard<std::mutex> q (queueLock);
            copies = samplers;
        }

        for (auto& sampler : copies)
        {
            if (! sampler)
                continue;
            // An empty result means the sampler has nothing to report this time.
            const auto result = sampler();
            if (result.isNotEmpty())
                sampleLines.add (stamp() + " " + result);
        }
    }

    std::vector<juce::String> eventLines;
    {
        const std::lock_guard<std::mutex> q (queueLock);
        // The swap empties the queue in one step; events arriving during the file write wait for
        // the next pass.
        eventLines.swap (events);
    }

    if (eventLines.empty() && sampleLines.isEmpty())
        return;

    // The size is tested before writing, so a file may exceed rollBytes by up to one pass of text.
    if (currentFile == juce::File() || currentFile.getSize() > options.rollBytes)
    {
        // logDir is read without the lock because it is set only before the writer starts.
        rollFile (logDir);
        if (currentFile == juce::File())
            return;
        writeHeaderIfEmpty();
    }

    // One string means one file open per pass. Events go first, so one queued while the samplers
    // ran can stand above a sample with an earlier stamp.
    juce::String text;
    for (const auto& l : eventLines)
        text << l << "\n";
    for (const auto& l : sampleLines)
        text << l << "\n";
    appendToCurrentFile (text);
}

//==================================================================================================
bool GpuDiagLog::wantedAtConstruction (const char* envValue, bool gpuProcessingOn) noexcept
{
    // When the variable is set it overrides the setting: exactly 0 means no, any other text, even
    // an empty one, means yes.
    if (envValue != nullptr)
        return std::strcmp (envValue, "0") != 0;
    return gpuProcessingOn;
}

bool GpuDiagLog::envAllowsStart (const char* envValue) noexcept
{
    // Unlike above, an unset variable allows the start whatever the setting; only 0 forbids it.
    return envValue == nullptr || std::strcmp (envValue, "0") != 0;
}

juce::String GpuDiagLog::fixed (double v, int decimals)
{
    if (! std::isfinite (v))
        v = 0.0;
    std::ostringstream os;
    // The classic locale keeps the decimal point a point whatever global locale the host has set.
    os.imbue (std::locale::classic());
    os.setf (std::ios::fixed, std::ios::floatfield);
    os.precision (decimals);
    os << v;
    return os.str();
}

juce::String GpuDiagLog::shortRate (double v)
{
    if (! std::isfinite (v))
        v = 0.0;
    std::ostringstream os;
    os.imbue (std::locale::classic());
    // Without the fixed flag this means six significant digits and no trailing zeros: 44100.0
    // gives 44100, while 2822400.0 gives 2.8224e+06.
    os.precision (6);
    os << v;
    return os.str();
}

juce::String GpuDiagLog::formatSampleLine (const GpuDiagSample& s)
{
    double encAvg = 0.0;
    // Encoding time as a percentage of the audio time covered: 0.01 s over 100 blocks of 480
    // samples at 48000 Hz, which is one second, gives 1. The tests avoid dividing by zero, and the
    // product is formed in double so it cannot overflow an int.
    if (s.blocks > 0 && s.sampleRate > 0.0 && s.blockSize > 0)
        encAvg = s.encodeSeconds * 100.0 * s.sampleRate / ((double) s.blockSize * s.blocks);

    juce::String l;
    l.preallocateBytes (512);
    // Fields are key=value pairs separated by spaces. The encode maximum arrives in parts per
    // million, so 25000 prints as 2.50 percent.
    l << "id=" << s.id << " SR=" << shortRate (s.sampleRate) << " BS=" << s.blockSize << " tier=" << s.tier
      << " osF=" << s.osFactor << " frameNl=" << s.frameNl << " nCh=" << s.channels << " offline=" << flag (s.offline)
      << " byp=" << truncated (s.bypass) << " in=" << truncated (s.input) << " aexp=" << truncated (s.analogExpansion)
      << " clip=" << truncated (s.clipper) << " imp=" << truncated (s.micImpedance)
      << " morph=" << truncated (s.impMorph) << " eng=" << (s.engineLabel != nullptr ? s.engineLabel : "-")
      << " tierEff=" << s.tierEff << " pathEff=" << s.pathEff << " v10=" << flag (s.v10)
      << " wnGate=" << flag (s.neuralGate) << " mode=" << s.neuralMode << " hyb=" << s.hybrid
      << " drive=" << fixed (s.drive, 3) << " blocks=" << s.blocks << " cpu%=" << fixed (s.cpuPercent, 2)
      << " encAvg%=" << fixed (encAvg, 2) << " encMax%=" << fixed (s.encodeMaxPpm * 0.0001, 2) << " >5%=" << s.over5
      << " >10%=" << s.over10 << " >20%=" << s.over20 << " >30%=" << s.over30 << " dUnder=" << s.underrunDelta
      << " fallback=" << flag (s.fallback) << " hits=" << s.hits << " timeouts=" << s.timeouts
      << " devLost=" << flag (s.deviceLost) << " bkReq=" << s.backendRequest << " bkAct=" << s.activeBackend
      << " swapPend=" << flag (s.swapPending) << " warm=" << flag (s.warmupRunning) << " lat=" << s.latency
      << " enter=" << s.enterCount << " blockAgoMs=" << s.blockAgoMs;
    return l;
}

juce::String GpuDiagLog::formatHeader (const GpuDiagHeaderInfo& i)
{
    auto orNa = [] (const juce::String& s) { return s.isEmpty() ? juce::String ("n/a") : s; };

    juce::String h;
    h << "=== Rindle GPU diag ===\n";
    h << "plugin=Rindle ver=1.3.1 build=532 host=" << oneLine (i.hostDescription, false) << "\n";
    h << "os=" << oneLine (i.osName, false) << " cpu=" << quoted (i.cpuModel) << " cores=" << i.cores
      << " ram_mb=" << i.ramMb << "\n";
    h << "hostPath=" << quoted (i.hostFileName) << " hostVer=" << quoted (i.hostVersion) << "\n";
    h << "osBuild=" << (i.osBuild.isEmpty() ? juce::String ("?") : oneLine (i.osBuild, false)) << "\n";
    // The shift turns bytes into whole mebibytes: 8589934592 gives 8192. Empty names become n/a
    // before they are quoted.
    h << "gpu=" << quoted (orNa (i.gpuName)) << " family=" << oneLine (orNa (i.gpuFamily), false)
      << " vram_mb=" << (i.gpuMemoryBytes >> 20) << " uma=" << flag (i.unifiedMemory)
      << " lowpower=" << flag (i.lowPower) << " removable=" << flag (i.removable) << " devices=" << i.deviceCount
      << " metal=" << (i.metalPresent ? "ok" : "ng") << " d3d12=n/a gpuAvail=" << flag (i.gpuAvailable) << "\n";
    return h;
}

juce::String GpuDiagLog::readOsBuildVersion (const juce::File& plist)
{
    // The size limit of 1 MiB is checked before the parser reads the whole file into memory. Every
    // failure in this function gives the same question mark.
    if (! plist.existsAsFile() || plist.getSize() > 1024 * 1024)
        return "?";

    const auto root = juce::XmlDocument::parse (plist);
    if (root == nullptr)
        return "?";

    const auto* dict = root->getChildByName ("dict");
    if (dict == nullptr)
        return "?";

    for (auto* e = dict->getFirstChildElement(); e != nullptr; e = e->getNextElement())
    {
        if (e->hasTagName ("key") && e->getAllSubText() == "ProductBuildVersion")
        {
            // In a property list the value is the sibling element after its key, not a child of
            // it.
            auto* next = e->getNextElement();
            if (next != nullptr && next->hasTagName ("string"))
                return next->getAllSubText();
        }
    }
    return "?";
}

GpuDiagHeaderInfo GpuDiagLog::collectHeaderInfo()
{
    GpuDiagHeaderInfo i;
    i.hostDescription = juce::PluginHostType().getHostDescription();
    i.osName = juce::SystemStats::getOperatingSystemName();
    i.cpuModel = juce::SystemStats::getCpuModel();
    i.cores = juce::SystemStats::getNumCpus();
    i.ramMb = juce::SystemStats::getMemorySizeInMegabytes();

    // Only the file name: the full path would carry the user's folder names into the log.
    const auto hostApp = juce::File::getSpecialLocation (juce::File::hostApplicationPath);
    i.hostFileName = hostApp.getFileName();
    i.hostVersion = hostApp.getVersion();
    // Where this file does not exist the result is a question mark, so the call needs no platform
    // test.
    i.osBuild = readOsBuildVersion (juce::File ("/System/Library/CoreServices/SystemVersion.plist"));
    // The GPU backend does not exist on this platform: its device record stays empty.
    return i;
}
