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

size_t bytesOf (const juce::Image& image)
{
    return image.isValid() ? (size_t) image.getWidth() * (size_t) image.getHeight() * 4u : 0u;
}
} // namespace

const FilmstripKind& greyFilmstrip() { return grey; }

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

//==================================================================================================
FilmstripStore& FilmstripStore::instance()
{
    static FilmstripStore store;
    return store;
}

FilmstripStore::~FilmstripStore()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        jobs.clear();
    }
    changed.notify_all();
    for (auto& w : workers)
        w.join();
}

int FilmstripStore::storedWidthFor (int pixelsWide, int frameW)
{
    const int rounded = ((juce::jmax (1, pixelsWide) + 31) / 32) * 32;
    return juce::jmin (frameW, rounded);
}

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

FilmstripStore::Strip FilmstripStore::decode (const FilmstripKind& kind, int storedWidth, bool& failed,
                                              size_t& transientBytes)
{
    failed = true;
    transientBytes = 0;
    int size = 0;
    const void* data = assets::findResource (kind.resource, size);
    if (data == nullptr)
        return {};

    if (kind.frameW <= 0 || kind.frameH <= 0)
        return {};

    Strip strip;
    strip.frameW = juce::jmin (storedWidth, kind.frameW);
    strip.frameH = strip.frameW >= kind.frameW
        ? kind.frameH
        : juce::jmax (1, juce::roundToInt ((float) kind.frameH * (float) strip.frameW / (float) kind.frameW));
    if (decodeFilmstripPng (data, (size_t) size, kind.frameW, strip.frameW, strip.frameH, strip.image, strip.frames))
    {
        failed = false;
        // The inflated rows of the whole strip are held while it decodes.
        transientBytes = (size_t) strip.frames * (size_t) kind.frameW * (size_t) kind.frameH * 4u;
        return strip;
    }

    // Not the art generator's plain RGBA: decode whole with the framework and reduce.
    auto full = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    if (! full.isValid())
        return {};
    transientBytes = bytesOf (full);

    strip.frames = juce::jmax (1, full.getWidth() / kind.frameW);
    failed = false;

    if (storedWidth >= kind.frameW)
    {
        strip.image = full;
        strip.frameW = kind.frameW;
        strip.frameH = kind.frameH;
        return strip;
    }

    strip.frameW = storedWidth;
    strip.frameH = juce::jmax (1, juce::roundToInt ((float) kind.frameH * (float) storedWidth / (float) kind.frameW));
    strip.image =
        juce::Image (juce::Image::ARGB, strip.frameW * strip.frames, strip.frameH, true, juce::SoftwareImageType());
    for (int i = 0; i < strip.frames; ++i)
        resampleArea (full, { i * kind.frameW, 0, kind.frameW, kind.frameH }, strip.image,
                      { i * strip.frameW, 0, strip.frameW, strip.frameH });
    return strip;
}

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
                    auto& desktop = juce::Desktop::getInstance();
                    for (int i = 0; i < desktop.getNumComponents(); ++i)
                        if (auto* c = desktop.getComponent (i))
                            c->repaint();
                });
    }
    changed.notify_all();
}

void FilmstripStore::queueLocked (const FilmstripKind& kind, int width)
{
    auto& e = entries[kind.resource];
    e.decoding = true;
    e.decodingWidth = width;
    jobs.emplace_back (&kind, width);
    // One strip decodes on one core; leave a core to the message thread and the host, and
    // hold at most a few inflated strips (about 50 MB each) at a time.
    const auto maxWorkers = (size_t) juce::jlimit (2, 4, juce::SystemStats::getNumCpus() - 1);
    if (workers.size() < maxWorkers)
        workers.emplace_back ([this] { workerLoop(); });
    changed.notify_all();
}

FilmstripStore::Strip FilmstripStore::get (const FilmstripKind& kind, int pixelsWide, bool acceptSmaller)
{
    if (assets::imagesDisabledForTesting())
        return {};
    const int want = storedWidthFor (pixelsWide, kind.frameW);
    const std::string name (kind.resource);

    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        auto& e = entries[name];
        if (e.failed)
            return {};
        if (e.strip.image.isValid() && e.strip.frameW >= want)
            return e.strip;
        if (acceptSmaller && e.strip.image.isValid())
        {
            if (! e.decoding)
                queueLocked (kind, want);
            else if (e.decodingWidth < want)
                e.wantedAfter = juce::jmax (e.wantedAfter, want);
            e.repaintWhenGrown = true;
            return e.strip;
        }
        if (e.decoding)
        {
            // Still waiting in the queue: decode it here rather than wait for a worker.
            const auto queued = std::find_if (jobs.begin(), jobs.end(),
                                              [&name] (const auto& job) { return name == job.first->resource; });
            if (queued == jobs.end())
            {
                changed.wait (guard);
                continue;
            }
            jobs.erase (queued);
        }

        const int width = juce::jmax (want, e.decodingWidth);
        e.decoding = true;
        e.decodingWidth = width;
        guard.unlock();
        bool failed = false;
        size_t full = 0;
        auto strip = decode (kind, width, failed, full);
        guard.lock();
        peak = juce::jmax (peak, full + bytesHeldLocked());
        finish (kind, std::move (strip), failed);
    }
}

void FilmstripStore::prefetch (const FilmstripKind& kind, int pixelsWide)
{
    if (assets::imagesDisabledForTesting())
        return;
    const int want = storedWidthFor (pixelsWide, kind.frameW);
    const std::lock_guard<std::mutex> guard (lock);
    auto& e = entries[kind.resource];
    if (e.failed || (e.strip.image.isValid() && e.strip.frameW >= want) || (e.decoding && e.decodingWidth >= want))
        return;
    if (e.decoding)
    {
        // Still queued, the job grows; under way, a larger one follows it.
        bool grown = false;
        for (auto& job : jobs)
            if (job.first == &kind)
            {
                job.second = juce::jmax (job.second, want);
                e.decodingWidth = job.second;
                grown = true;
            }
        if (! grown)
            e.wantedAfter = juce::jmax (e.wantedAfter, want);
        return;
    }
    queueLocked (kind, want);
}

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

        guard.unlock();
        bool failed = false;
        size_t full = 0;
        auto strip = decode (*job.first, job.second, failed, full);
        guard.lock();
        peak = juce::jmax (peak, full + bytesHeldLocked());
        finish (*job.first, std::move (strip), failed);
    }
}

size_t FilmstripStore::bytesHeldLocked() const
{
    size_t total = 0;
    for (const auto& [name, e] : entries)
        total += bytesOf (e.strip.image);
    return total;
}

int FilmstripStore::heldFrameWidth (const FilmstripKind& kind)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = entries.find (kind.resource);
    return found == entries.end() ? 0 : found->second.strip.frameW;
}

size_t FilmstripStore::bytesHeld()
{
    const std::lock_guard<std::mutex> guard (lock);
    return bytesHeldLocked();
}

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

size_t FilmstripStore::peakBytes()
{
    const std::lock_guard<std::mutex> guard (lock);
    return peak;
}

void FilmstripStore::clear()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard,
                  [this]
                  {
                      for (const auto& [name, e] : entries)
                          if (e.decoding)
                              return false;
                      return true;
                  });
    entries.clear();
    peak = 0;
}
} // namespace rindle
