#pragma once

#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rindle
{
/** One kind of knob filmstrip: its resource and the geometry of its frames. */
struct FilmstripKind
{
    const char* resource;
    int frameW, frameH;     // one frame in filmstrip pixels
    float centreX, centreY; // the knob's centre inside a frame
    float bodyRatio;        // knob-body diameter / frame width
    float topRatio;         // centre to the top of the art, in knob-body diameters
    bool reversed;          // frames run from the maximum to the minimum
    int frameOffset;        // added to the frame index, modulo the frame count
};

/** The filmstrip for an art colour (1 pink .. 10 deep green), size class and cap; the grey
    filmstrip where the colour has no art of that kind. */
const FilmstripKind& filmstripFor (int colourIndex, bool large, bool pointerCap);
const FilmstripKind& greyFilmstrip();

/** Shadow images by size class (small, decoded whole and shared). */
struct ShadowKind
{
    const char* resource;
    float centreX, centreY, diameter;
};
const ShadowKind& shadowFor (bool large);

/** The frame shown for a drawn position p (0..1) in a strip of `frames` frames. */
int filmstripFrameIndex (float p, int frames, bool reversed, int frameOffset);

/** Decoded knob filmstrips, one per resource for the whole process, kept at the largest frame
    size any knob has asked for rather than whole: a 141-frame strip is 40,000 pixels wide and
    48 MB decoded, while a knob on a 100 % editor shows its frames 70 pixels wide. When a
    knob needs larger frames (the editor grew, or moved to a denser screen) the strip is
    decoded again at the new size. Frames are reduced by area averaging, so what is drawn
    does not change visibly. Decoding can start on worker threads as soon as a knob knows its
    size (prefetch); get waits for a decode already under way.

    A strip's first decode hands out frames before the strip is whole: once its rows are
    inflated, the frames knobs have asked for (by position) are reduced first, and a caller
    waiting for one of them goes on as soon as it is ready, while the rest of the strip follows
    on a worker. A first editor thus paints after inflating each strip and reducing the one or
    two frames it shows, not the 141 of every strip. */
class FilmstripStore
{
public:
    struct Strip
    {
        juce::Image image; // frames side by side; invalid when the resource is missing or broken
        int frameW = 0, frameH = 0, frames = 0;
    };

    static FilmstripStore& instance();

    /** Frames at least `pixelsWide` wide (or the original frames when that is smaller),
        decoded here or waited for. With acceptSmaller, a strip already held at a smaller size
        is returned at once and the larger one decodes on a worker; every window repaints when
        it is ready (a resize of the editor does not stall on decoding). With a position
        (0..1), only the frame shown there is guaranteed in the strip returned (the others may
        still be reducing); without one, the whole strip is. */
    Strip get (const FilmstripKind& kind, int pixelsWide, bool acceptSmaller = false, float position = -1.0f);
    /** Starts decoding on a worker when the held frames are smaller than asked; a position
        (0..1) is a frame to reduce first. */
    void prefetch (const FilmstripKind& kind, int pixelsWide, float position = -1.0f);
    /** False when the resource is not embedded or did not decode (or images are switched off
        for a test). Never decodes. */
    bool usable (const FilmstripKind& kind);

    /** Frame width of the strip held now (0 when none). */
    int heldFrameWidth (const FilmstripKind& kind);
    /** True once every frame of the held strip is reduced (false when none is held). */
    bool holdsWholeStrip (const FilmstripKind& kind);

    /** Bytes of decoded pixels held now, and the most held at once by decoding (inflated
        strips included). */
    size_t bytesHeld();
    size_t peakBytes();
    /** A decode is queued or under way (benchmarks wait for the frames a paint asked for). */
    bool isDecoding();
    /** Drops every decoded strip (tests and benchmarks measure a first use). */
    void clear();
    /** Waits until no strip is decoding (benchmarks measure what is held afterwards). */
    void waitUntilIdle();

    /** The frame width a strip is kept at for a request: rounded up to a multiple of 32 pixels,
        never above the original. */
    static int storedWidthFor (int pixelsWide, int frameW);

    ~FilmstripStore();

private:
    FilmstripStore() = default;

    struct Decoding;
    using Job = std::shared_ptr<Decoding>;

    struct Entry
    {
        Strip strip;
        std::vector<char> ready;   // per frame while a first decode fills the strip; empty once whole
        std::vector<float> wanted; // positions asked for whose frames are not ready yet
        bool failed = false;
        bool decoding = false;
        int decodingWidth = 0;
        int wantedAfter = 0;           // a larger size asked for while a decode was under way
        bool repaintWhenGrown = false; // a smaller strip is on screen
    };

    void run (const Job& job, std::unique_lock<std::mutex>& guard, const std::function<bool()>& enough);
    bool frameReadyLocked (const FilmstripKind& kind, const Entry& e, float position) const;
    static void decodeWithFramework (const FilmstripKind& kind, int storedWidth, Strip& strip, bool& failed,
                                     size_t& transientBytes);
    void finish (const FilmstripKind& kind, Strip strip, bool failed);
    void queueLocked (const FilmstripKind& kind, int width);
    void pushJobLocked (Job job, bool front);
    size_t bytesHeldLocked() const;
    void waitUntilIdleLocked (std::unique_lock<std::mutex>& guard);
    void workerLoop();

    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, Entry> entries;
    std::deque<Job> jobs;
    std::vector<std::thread> workers;
    bool stopping = false;
    size_t inflatedBytes = 0; // rows of strips inflated now, held until their frames are reduced
    int parked = 0;           // strips inflated by a waiting caller and left to a worker to finish
    size_t peak = 0;
};
} // namespace rindle
