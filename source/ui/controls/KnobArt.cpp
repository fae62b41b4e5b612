/*
 * Chooses the filmstrip and shadow art for a knob and keeps the decoded strips, reduced to the
 * width they are drawn at, in one shared store. A request goes through get, which returns a held
 * strip, waits for a running decode or decodes on the calling thread, or through prefetch, which
 * only queues work for the worker threads. Both kinds of thread drive a job through run, which
 * hands out the frames of a first decode as they become ready, and finish then settles the entry.
 * One lock guards the entries, the queue and the counters, and one condition variable announces
 * every change to them.
 */
#include "ui/controls/KnobArt.h"

#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/FilmstripDecoder.h"
#include "ui/controls/ImageResample.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace rindle
{
namespace
{
// Geometry by kind of filmstrip (frame size, centre, body and top ratios).
constexpr FilmstripKind bigPlain (const char* r)
{
    return { r, 286, 300, 142.33f, 132.45f, 0.8584f, 0.5354f, false, 0 };
}
// The offset is the number of frames by which the strip is rotated; see filmstripFrameIndex.
constexpr FilmstripKind bigPointer (const char* r, int offset = 0)
{
    return { r, 340, 326, 168.25f, 157.77f, 0.7172f, 0.6429f, false, offset };
}
constexpr FilmstripKind smallPlain (const char* r)
{
    return { r, 166, 174, 82.61f, 76.82f, 0.8584f, 0.5354f, false, 0 };
}
constexpr FilmstripKind smallPointer (const char* r)
{
    return { r, 198, 190, 97.98f, 91.95f, 0.7172f, 0.6429f, false, 0 };
}

const FilmstripKind grey { "rindle_knob_grey_lit_64x384_png", 384, 384, 186.0f, 162.0f, 0.5977f, 0.5354f, true, 0 };

// Indexed by colour 1..10; null where the colour has no art of that kind.
const FilmstripKind bigPlainKinds[10] = {
    bigPlain ("knob_big_pink_plain_286x300_141f_png"),      bigPlain ("knob_big_black_plain_286x300_141f_png"),
    bigPlain ("knob_big_white_plain_286x300_141f_png"),     bigPlain ("knob_big_blue_plain_286x300_141f_png"),
    bigPlain ("knob_big_green_plain_286x300_141f_png"),     bigPlain ("knob_big_red_plain_286x300_141f_png"),
    bigPlain ("knob_big_orange_plain_286x300_141f_png"),    bigPlain ("knob_big_brown_plain_286x300_141f_png"),
    bigPlain ("knob_big_deep_blue_plain_286x300_141f_png"), bigPlain ("knob_big_deep_green_plain_286x300_141f_png"),
};
const FilmstripKind bigPointerPink = bigPointer ("knob_big_pink_pointer_340x326_141f_png");
// The black pointer strip is drawn one position earlier: the minimum shows its last frame.
const FilmstripKind bigPointerBlack = bigPointer ("knob_big_black_pointer_340x326_141f_png", 140);
const FilmstripKind bigPointerWhite = bigPointer ("knob_big_white_pointer_340x326_141f_png");
const FilmstripKind bigPointerRed = bigPointer ("knob_big_red_pointer_340x326_141f_png");
const FilmstripKind bigPointerOrange = bigPointer ("knob_big_orange_pointer_340x326_141f_png");
const FilmstripKind bigPointerBrown = bigPointer ("knob_big_brown_pointer_340x326_141f_png");
const FilmstripKind smallPlainWhite = smallPlain ("knob_small_white_plain_166x174_121f_png");
const FilmstripKind smallPlainOrange = smallPlain ("knob_small_orange_plain_166x174_121f_png");
const FilmstripKind smallPointerPink = smallPointer ("knob_small_pink_pointer_198x190_121f_png");
const FilmstripKind smallPointerWhite = smallPointer ("knob_small_white_pointer_198x190_121f_png");
const FilmstripKind smallPointerRed = smallPointer ("knob_small_red_pointer_198x190_121f_png");
const FilmstripKind smallPointerOrange = smallPointer ("knob_small_orange_pointer_198x190_121f_png");

// Held as pointers, unlike the plain big kinds, because some colours have none; filmstripFor turns
// a null into the grey knob.
const FilmstripKind* const bigPointerKinds[10] = {
    &bigPointerPink, &bigPointerBlack,  &bigPointerWhite, nullptr, nullptr,
    &bigPointerRed,  &bigPointerOrange, &bigPointerBrown, nullptr, nullptr
};
const FilmstripKind* const smallPlainKinds[10] = { nullptr, nullptr,           &smallPlainWhite, nullptr, nullptr,
                                                   nullptr, &smallPlainOrange, nullptr,          nullptr, nullptr };
const FilmstripKind* const smallPointerKinds[10] = { &smallPointerPink, nullptr,          &smallPointerWhite,  nullptr,
                                                     nullptr,           &smallPointerRed, &smallPointerOrange, nullptr,
                                                     nullptr,           nullptr };

const ShadowKind largeShadow { "knobs_shadow_small_244_360_png", 121.5f, 97.5f, 141.0f };
const ShadowKind smallShadow { "knobs_shadow_big_418_523_png", 209.0f, 136.5f, 254.0f };

// Counts four bytes a pixel whatever the image's format, and zero for an invalid image.
size_t bytesOf (const juce::Image& image)
{
    return image.isValid() ? (size_t) image.getWidth() * (size_t) image.getHeight() * 4u : 0u;
}
} // namespace

const FilmstripKind& greyFilmstrip() { return grey; }

// Falls back to the grey strip for a colour outside 1..10 and for a missing combination. Colour 4,
// large with a pointer cap, reads bigPointerKinds[3], which is null, so it gives grey; without the
// cap it gives the big blue strip.
const FilmstripKind& filmstripFor (int colourIndex, bool large, bool pointerCap)
{
    if (colourIndex < 1 || colourIndex > 10)
        return grey;
    const int i = colourIndex - 1;
    const FilmstripKind* kind = large ? (pointerCap ? bigPointerKinds[i] : &bigPlainKinds[i])
                                      : (pointerCap ? smallPointerKinds[i] : smallPlainKinds[i]);
    return kind != nullptr ? *kind : grey;
}

const ShadowKind& shadowFor (bool large) { return large ? largeShadow : smallShadow; }

// Maps a position in 0..1 to a frame; values outside that range stop at the end frames. With 141
// frames, 0.25 gives 0.25 * 140 = 35, or 105 when reversed.
int filmstripFrameIndex (float p, int frames, bool reversed, int frameOffset)
{
    if (frames <= 0)
        return 0;
    const float q = reversed ? 1.0f - p : p;
    int i = juce::jlimit (0, frames - 1, juce::roundToInt (q * (float) (frames - 1)));
    // The offset wraps round instead of stopping at the ends: with 141 frames and an offset of
    // 140, frame 0 becomes 140 and frame 35 becomes 34. Adding frames before the second remainder
    // keeps a negative offset in range.
    if (frameOffset != 0)
        i = ((i + frameOffset) % frames + frames) % frames;
    return i;
}

//==================================================================================================
/** One strip being decoded. Owned by one thread at a time: the one that took it from the queue
    (a worker, or a caller waiting for it), so its members need no lock; the entry it fills
    is only touched under the store's lock. */
struct FilmstripStore::Decoding
{
    // Only the address is kept, so the kind must outlive the job.
    const FilmstripKind* kind = nullptr;
    int width = 0;        // stored frame width asked for
    bool started = false; // rows inflated
    bool complete = false;
    bool first = false; // no strip was held when it started: frames are handed out as they are ready
    InflatedFilmstrip rows;
    // Remembered when the rows are added to inflatedBytes, so the same amount can be taken off
    // after they are freed.
    size_t rowBytes = 0;
    std::unique_ptr<FilmstripFrameReducer> reducer;
    // Write access to the pixels of `strip`, held open from the start of the decode until its last
    // frame.
    std::unique_ptr<juce::Image::BitmapData> out;
    Strip strip;
    // One flag per frame, private to the thread running the job; the entry's `ready` is the copy
    // other threads look at.
    std::vector<char> done;
    int next = 0; // frames below this one are reduced
};

FilmstripStore& FilmstripStore::instance()
{
    static FilmstripStore store;
    return store;
}

// A worker in the middle of a strip finishes it before it sees `stopping`, so this can block for
// the rest of that decode.
FilmstripStore::~FilmstripStore()
{
    {
        // Set under the lock so that a worker cannot test the flag, miss the change and then go to
        // sleep after the notification.
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        jobs.clear();
    }
    changed.notify_all();
    // Joined with the lock released, since a worker needs it to finish its strip and leave its
    // loop.
    for (auto& w : workers)
        w.join();
}

// Rounds up to a multiple of 32 so that knobs of nearly equal size share one strip, and never goes
// above the art's own width. 40 gives 64, 0 gives 32, and 286 would give 288 but is held to a
// frameW of 286.
int FilmstripStore::storedWidthFor (int pixelsWide, int frameW)
{
    const int rounded = ((juce::jmax (1, pixelsWide) + 31) / 32) * 32;
    return juce::jmin (frameW, rounded);
}

// Decodes nothing: a strip not yet tried counts as usable as long as its resource exists, and may
// still turn out to fail later.
bool FilmstripStore::usable (const FilmstripKind& kind)
{
    if (assets::imagesDisabledForTesting())
        return false;
    int size = 0;
    if (assets::findResource (kind.resource, size) == nullptr)
        return false;
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = entries.find (kind.resource);
    return found == entries.end() || ! found->second.failed;
}

// Touches no entry, so run calls it with the lock released. It reports the size of the full
// decoded image through transientBytes, for the peak count.
void FilmstripStore::decodeWithFramework (const FilmstripKind& kind, int storedWidth, Strip& strip, bool& failed,
                                          size_t& transientBytes)
{
    // Not the art generator's plain RGBA: decode whole with the framework and reduce.
    failed = true;
    transientBytes = 0;
    int size = 0;
    const void* data = assets::findResource (kind.resource, size);
    if (data == nullptr || kind.frameW <= 0 || kind.frameH <= 0)
        return;
    auto full = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    if (! full.isValid())
        return;
    transientBytes = bytesOf (full);

    // The frames lie side by side in a single row, so the image's width gives their number.
    strip.frames = juce::jmax (1, full.getWidth() / kind.frameW);
    failed = false;

    // At full width nothing is reduced and the decoded image itself becomes the strip.
    if (storedWidth >= kind.frameW)
    {
        strip.image = full;
        strip.frameW = kind.frameW;
        strip.frameH = kind.frameH;
        return;
    }

    strip.frameW = storedWidth;
    // Keeps the frame's proportions: 286 x 300 stored 64 wide is 300 * 64 / 286 = 67.1, so 67
    // high.
    strip.frameH = juce::jmax (1, juce::roundToInt ((float) kind.frameH * (float) storedWidth / (float) kind.frameW));
    strip.image =
        juce::Image (juce::Image::ARGB, strip.frameW * strip.frames, strip.frameH, true, juce::SoftwareImageType());
    // Frame by frame rather than the whole strip at once, so that no target pixel averages across
    // the border between two neighbouring frames.
    for (int i = 0; i < strip.frames; ++i)
        resampleArea (full, { i * kind.frameW, 0, kind.frameW, kind.frameH }, strip.image,
                      { i * strip.frameW, 0, strip.frameW, strip.frameH });
}

// An empty `ready` means no frame is outstanding, not that a strip exists, so the caller checks
// the image first. A negative position asks for the whole strip and stays unmet while any frame is
// being filled in.
bool FilmstripStore::frameReadyLocked (const FilmstripKind& kind, const Entry& e, float position) const
{
    if (e.ready.empty())
        return true;
    if (position < 0.0f)
        return false;
    const int i = filmstripFrameIndex (position, e.strip.frames, kind.reversed, kind.frameOffset);
    return e.ready[(size_t) i] != 0;
}

void FilmstripStore::run (const Job& job, std::unique_lock<std::mutex>& guard, const std::function<bool()>& enough)
{
    // Called with the lock held; returns with it held, the job complete or, once `enough`
    // says so, left for another thread to go on with.
    auto& d = *job;
    const auto& kind = *d.kind;
    // This reference is used across the unlocked stretches below. It stays good because the entry
    // is marked as decoding, and clear waits for that mark to go before it erases anything.
    auto& e = entries[kind.resource];

    // A job left by an earlier caller skips this block and goes on with the rows and flags it
    // already has.
    if (! d.started)
    {
        d.started = true;
        d.first = ! e.strip.image.isValid();
        // The width is fixed from here on: get and prefetch widen only jobs that have not started.
        const int width = d.width;
        // Inflating is slow, so other threads may use the store meanwhile.
        guard.unlock();

        int size = 0;
        const void* data = assets::findResource (kind.resource, size);
        Strip strip;
        strip.frameW = juce::jmin (width, kind.frameW);
        strip.frameH = strip.frameW >= kind.frameW
            ? kind.frameH
            : juce::jmax (1, juce::roundToInt ((float) kind.frameH * (float) strip.frameW / (float) kind.frameW));
        // The row reader is used only if it accepts the data and yields at least as many rows as
        // the reduced frame needs; otherwise the framework decodes the strip.
        const bool inflated = data != nullptr && kind.frameW > 0 && kind.frameH > 0
            && d.rows.read (data, (size_t) size, kind.frameW) && strip.frameH <= d.rows.rowCount();
        if (! inflated)
        {
            // Frees whatever was read before the framework allocates its full image.
            d.rows = {};
            bool failed = false;
            size_t transient = 0;
            decodeWithFramework (kind, width, strip, failed, transient);
            guard.lock();
            peak = juce::jmax (peak, transient + inflatedBytes + bytesHeldLocked());
            d.complete = true;
            finish (kind, std::move (strip), failed);
            return;
        }

        strip.frames = d.rows.frameCount();
        // Cleared, so a frame not yet reduced is transparent rather than random memory.
        strip.image =
            juce::Image (juce::Image::ARGB, strip.frameW * strip.frames, strip.frameH, true, juce::SoftwareImageType());
        d.out = std::make_unique<juce::Image::BitmapData> (strip.image, juce::Image::BitmapData::writeOnly);
        d.reducer = std::make_unique<FilmstripFrameReducer> (d.rows, strip.frameW, strip.frameH);
        d.done.assign ((size_t) strip.frames, 0);
        d.rowBytes = d.rows.bytes();
        // Copies of a juce::Image share their pixels, so d.strip, and e.strip on a first decode,
        // see what the reducer writes through d.out.
        d.strip = strip;

        guard.lock();
        inflatedBytes += d.rowBytes;
        peak = juce::jmax (peak, inflatedBytes + bytesHeldLocked() + (d.first ? 0u : bytesOf (strip.image)));
        // A first strip is published while still empty, with `ready` telling which frames may be
        // drawn. A larger replacement stays in the job until finish, so knobs go on drawing the
        // whole smaller one.
        if (d.first)
        {
            e.strip = strip;
            e.ready.assign ((size_t) strip.frames, 0);
        }
    }

    // The frames asked for first (a first decode only), then the rest in order, in runs of
    // neighbours that walk the rows once.
    constexpr int runLength = 8;
    const int frames = d.strip.frames;
    for (;;)
    {
        // Tested between runs with the lock held. Returning here leaves `complete` false, which
        // tells get to hand the job on.
        if (enough != nullptr && enough())
            return;
        int firstFrame = -1, count = 0;
        // Takes the latest request first and drops those whose frame is already done. Such a frame
        // is reduced alone, to be shown as soon as possible.
        while (d.first && firstFrame < 0 && ! e.wanted.empty())
        {
            const int i = filmstripFrameIndex (e.wanted.back(), frames, kind.reversed, kind.frameOffset);
            e.wanted.pop_back();
            if (d.done[(size_t) i] == 0)
            {
                firstFrame = i;
                count = 1;
            }
        }
        if (firstFrame < 0)
        {
            // Steps over frames done out of order. If only frame 3 is done, the first run covers 0
            // to 2, next moves on to 4, and the following run covers 4 to 11.
            while (d.next < frames && d.done[(size_t) d.next] != 0)
                ++d.next;
            if (d.next == frames)
                break;
            firstFrame = d.next;
            while (count < runLength && firstFrame + count < frames && d.done[(size_t) (firstFrame + count)] == 0)
                ++count;
        }

        // The pixels are written without the lock; other threads learn of these frames only from
        // the flags set after it is taken again.
        guard.unlock();
        d.reducer->reduce (firstFrame, count, *d.out);
        guard.lock();
        for (int i = firstFrame; i < firstFrame + count; ++i)
        {
            d.done[(size_t) i] = 1;
            if (d.first)
                e.ready[(size_t) i] = 1;
        }
        // Wakes callers in get that are waiting for one of these frames.
        if (d.first)
            changed.notify_all();
    }

    // Whole: the inflated rows (tens of megabytes) are freed outside the lock.
    d.out.reset();
    // The reducer was built on d.rows, so it goes before them.
    d.reducer.reset();
    guard.unlock();
    d.rows = {};
    guard.lock();
    inflatedBytes -= d.rowBytes;
    // Empty from now on means whole, to frameReadyLocked and holdsWholeStrip alike.
    e.ready.clear();
    e.wanted.clear();
    d.complete = true;
    finish (kind, d.strip, false);
}

// Ends the entry's decode and starts a wider one if it was asked for meanwhile. A failure is
// remembered, so get gives up at once on later calls until clear forgets the entry. A result no
// wider than the held strip is dropped; after a first decode that is the normal case, as the entry
// already holds the same image.
void FilmstripStore::finish (const FilmstripKind& kind, Strip strip, bool failed)
{
    // Called with the lock held.
    auto& e = entries[kind.resource];
    e.decoding = false;
    e.decodingWidth = 0;
    if (failed)
        e.failed = true;
    else if (! e.strip.image.isValid() || strip.frameW > e.strip.frameW)
        e.strip = std::move (strip);

    // Marks the entry as decoding again under the same lock, so the repaint below is put off until
    // the wider strip arrives, and waitUntilIdle sees no gap between the two.
    if (! e.failed && e.wantedAfter > e.strip.frameW)
        queueLocked (kind, e.wantedAfter);
    e.wantedAfter = 0;

    if (e.repaintWhenGrown && ! e.decoding)
    {
        e.repaintWhenGrown = false;
        // Knobs drew a smaller strip meanwhile: show the sharp frames.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync (
                []
                {
                    // This may have been asked for by a worker, but components belong to the
                    // message thread, so the repaint runs there later, without the store's lock.
                    auto& desktop = juce::Desktop::getInstance();
                    for (int i = 0; i < desktop.getNumComponents(); ++i)
                        if (auto* c = desktop.getComponent (i))
                            c->repaint();
                });
    }
    changed.notify_all();
}

// The lock must be held and the entry must have no job yet. Setting `decoding` first is what keeps
// the store to one job per entry.
void FilmstripStore::queueLocked (const FilmstripKind& kind, int width)
{
    auto& e = entries[kind.resource];
    e.decoding = true;
    e.decodingWidth = width;
    auto job = std::make_shared<Decoding>();
    job->kind = &kind;
    job->width = width;
    pushJobLocked (std::move (job), false);
}

void FilmstripStore::pushJobLocked (Job job, bool front)
{
    // Once the store is going away no job is taken and no worker started: a worker finishing
    // its strip may still ask for more while the destructor joins the others, and a thread
    // added then would never be joined.
    if (stopping)
        return;
    // A strip a caller has started goes first: its inflated rows are held until it is whole.
    if (front)
        jobs.push_front (std::move (job));
    else
        jobs.push_back (std::move (job));
    // One strip decodes on one core; leave a core to the message thread and the host, and
    // hold at most a few inflated strips (about 50 MB each) at a time.
    const auto maxWorkers = (size_t) juce::jlimit (2, 4, juce::SystemStats::getNumCpus() - 1);
    // One worker is added per pushed job up to the limit, and it stays until the destructor. With
    // 4 CPUs the limit is 3, with 2 it is 2, and with 16 it is 4.
    if (workers.size() < maxWorkers)
        workers.emplace_back ([this] { workerLoop(); });
    // Everyone is woken because callers of get and waitUntilIdle sleep on the same condition;
    // waking a single thread could pick one that takes no jobs.
    changed.notify_all();
}

// Blocks until the strip can be used for this request, often by decoding on the calling thread,
// and returns an empty strip if the art is disabled or cannot be decoded. With a position, only
// that frame is sure to be filled in the returned strip; without one, the whole strip is. With
// acceptSmaller, a narrower strip will do for now.
FilmstripStore::Strip FilmstripStore::get (const FilmstripKind& kind, int pixelsWide, bool acceptSmaller,
                                           float position)
{
    if (assets::imagesDisabledForTesting())
        return {};
    position = position >= 0.0f ? juce::jmin (position, 1.0f) : -1.0f; // NaN asks for the whole strip
    const int want = storedWidthFor (pixelsWide, kind.frameW);
    const std::string name (kind.resource);

    std::unique_lock<std::mutex> guard (lock);
    auto& e = entries[name];
    // Reads the entry, so it needs the lock; run also calls it, between frames, to learn when to
    // stop.
    auto satisfied = [&]
    {
        return e.strip.image.isValid() && (e.strip.frameW >= want || acceptSmaller)
            && frameReadyLocked (kind, e, position);
    };
    auto askFirst = [&]
    {
        // A strip still filling reduces this frame next.
        if (position >= 0.0f && (! e.ready.empty() || ! e.strip.image.isValid())
            && std::find (e.wanted.begin(), e.wanted.end(), position) == e.wanted.end())
            e.wanted.push_back (position);
    };

    // Each wait or run gives up the lock for a while, so every condition is tested again from the
    // top.
    for (;;)
    {
        if (e.failed)
            return {};
        if (satisfied())
        {
            // A narrower strip is returned now and the wider one follows in the background.
            // Holding 64 with 128 wanted queues a 128 job; if a job for 96 is already under way,
            // 128 is noted in wantedAfter for finish to queue.
            if (e.strip.frameW < want)
            {
                if (! e.decoding)
                    queueLocked (kind, want);
                else if (e.decodingWidth < want)
                    e.wantedAfter = juce::jmax (e.wantedAfter, want);
                e.repaintWhenGrown = true;
            }
            return e.strip;
        }
        askFirst();

        Job job;
        if (e.decoding)
        {
            // Still waiting in the queue (or left there by another caller): go on with it here
            // rather than wait for a worker.
            const auto queued =
                std::find_if (jobs.begin(), jobs.end(), [&name] (const Job& j) { return name == j->kind->resource; });
            // Decoding but not in the queue means another thread is running the job; it notifies
            // after each run of a first decode and at the end.
            if (queued == jobs.end())
            {
                changed.wait (guard);
                continue;
            }
            job = *queued;
            jobs.erase (queued);
            // `parked` counts the started jobs lying in the queue, so it drops whenever one is
            // taken out, here and in workerLoop.
            if (job->started)
                --parked;
            else
                job->width = e.decodingWidth = juce::jmax (want, job->width);
        }
        else
        {
            // No job exists, so the caller runs its own without queueing it; the flags stop other
            // threads from beginning a second one.
            job = std::make_shared<Decoding>();
            job->kind = &kind;
            job->width = want;
            e.decoding = true;
            e.decodingWidth = want;
        }

        // Once the frame asked for is ready, a worker finishes the strip, unless two strips
        // are already waiting for one (each holds its inflated rows).
        constexpr int maxParked = 2;
        // With room to park, the run stops once this request is met. Otherwise the caller finishes
        // the whole strip itself, which takes longer but keeps the number of waiting inflated
        // strips at two.
        if (parked < maxParked)
            run (job, guard, satisfied);
        else
            run (job, guard, nullptr);
        // Counted before the push, so whoever takes the job can subtract it. The next pass of the
        // loop then returns the strip.
        if (! job->complete)
        {
            ++parked;
            pushJobLocked (std::move (job), true);
        }
    }
}

// Never waits for a decode: it takes the lock, notes what is wanted and returns. A negative
// position asks for no frame in particular.
void FilmstripStore::prefetch (const FilmstripKind& kind, int pixelsWide, float position)
{
    if (assets::imagesDisabledForTesting())
        return;
    const int want = storedWidthFor (pixelsWide, kind.frameW);
    const std::lock_guard<std::mutex> guard (lock);
    auto& e = entries[kind.resource];
    if (e.failed)
        return;
    if (position >= 0.0f && (! e.ready.empty() || ! e.strip.image.isValid())
        && std::find (e.wanted.begin(), e.wanted.end(), position) == e.wanted.end())
        e.wanted.push_back (juce::jmin (position, 1.0f));
    // Nothing to queue if the held strip, or the one being decoded, is wide enough.
    if ((e.strip.image.isValid() && e.strip.frameW >= want) || (e.decoding && e.decodingWidth >= want))
        return;
    if (e.decoding)
    {
        // Still queued, the job grows; under way, a larger one follows it.
        for (auto& job : jobs)
            if (job->kind == &kind && ! job->started)
            {
                job->width = e.decodingWidth = juce::jmax (job->width, want);
                return;
            }
        // The job is already running or parked with its width fixed; finish reads this value and
        // queues the wider one.
        e.wantedAfter = juce::jmax (e.wantedAfter, want);
        return;
    }
    queueLocked (kind, want);
}

// Holds the lock except while waiting and where run releases it. `stopping` is tested before the
// queue, so no new job is begun once the store is closing.
void FilmstripStore::workerLoop()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        changed.wait (guard, [this] { return stopping || ! jobs.empty(); });
        if (stopping)
            return;
        const auto job = jobs.front();
        jobs.pop_front();
        if (job->started)
            --parked;
        // Without a stopping condition, a worker carries the strip through to its end.
        run (job, guard, nullptr);
    }
}

// Counts the strips in the entries only; inflated rows and a wider strip still being filled are
// not included. The lock must be held.
size_t FilmstripStore::bytesHeldLocked() const
{
    size_t total = 0;
    for (const auto& [name, e] : entries)
        total += bytesOf (e.strip.image);
    return total;
}

// Zero if the kind was never asked for. The width alone does not say that the frames are filled
// in; holdsWholeStrip does.
int FilmstripStore::heldFrameWidth (const FilmstripKind& kind)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = entries.find (kind.resource);
    return found == entries.end() ? 0 : found->second.strip.frameW;
}

// False while a first decode is still filling frames, but true while a wider strip is being made
// to replace a whole one.
bool FilmstripStore::holdsWholeStrip (const FilmstripKind& kind)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = entries.find (kind.resource);
    return found != entries.end() && found->second.strip.image.isValid() && found->second.ready.empty();
}

size_t FilmstripStore::bytesHeld()
{
    const std::lock_guard<std::mutex> guard (lock);
    return bytesHeldLocked();
}

// A job being run is no longer in the queue, so the entries' flags are checked as well.
bool FilmstripStore::isDecoding()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (! jobs.empty())
        return true;
    for (const auto& entry : entries)
        if (entry.second.decoding)
            return true;
    return false;
}

// The highest total noted since the start or the last clear, decoding memory included.
size_t FilmstripStore::peakBytes()
{
    const std::lock_guard<std::mutex> guard (lock);
    return peak;
}

// Watches the entries' flags rather than the queue, because a running job has already left the
// queue.
void FilmstripStore::waitUntilIdleLocked (std::unique_lock<std::mutex>& guard)
{
    changed.wait (guard,
                  [this]
                  {
                      for (const auto& [name, e] : entries)
                          if (e.decoding)
                              return false;
                      return true;
                  });
}

void FilmstripStore::waitUntilIdle()
{
    std::unique_lock<std::mutex> guard (lock);
    waitUntilIdleLocked (guard);
}

// Waits first, since a running job holds a reference to its entry. Erasing the entries also
// forgets failures, so those strips are tried again. Strips handed out earlier keep their pixels,
// because they share ownership of the image.
void FilmstripStore::clear()
{
    std::unique_lock<std::mutex> guard (lock);
    waitUntilIdleLocked (guard);
    entries.clear();
    peak = 0;
}
} // namespace rindle
