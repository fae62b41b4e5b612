#include "ui/controls/EmbeddedAssets.h"

#include <BinaryData.h>

#include <map>
#include <mutex>
#include <string>

namespace rindle::assets
{
namespace
{
std::atomic<bool> imagesDisabled { false };
}

const void* findResource (const char* name, int& numBytes)
{
    numBytes = 0;
    const void* data = BinaryData::getNamedResource (name, numBytes);
    if (data == nullptr || numBytes <= 0)
    {
        numBytes = 0;
        return nullptr;
    }
    return data;
}

juce::Typeface::Ptr sharedTypeface (const char* name)
{
    // Typefaces live for the whole process: every look-and-feel of every instance shares them.
    static std::mutex lock;
    static std::map<std::string, juce::Typeface::Ptr> made;

    const std::lock_guard<std::mutex> guard (lock);
    const auto found = made.find (name);
    if (found != made.end())
        return found->second;

    juce::Typeface::Ptr face;
    int size = 0;
    if (const void* data = findResource (name, size))
        face = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);

    made.emplace (name, face);
    return face;
}

juce::Image sharedImage (const char* name)
{
    if (imagesDisabled.load())
        return {};

    // Never destroyed: the threads that decode art ahead of the first paint may have filled the
    // cache after it was first used, so an exit-time destructor would run unordered with them.
    static auto& lock = *new std::mutex;
    static auto& decoded = *new std::map<std::string, juce::Image>;

    const std::lock_guard<std::mutex> guard (lock);
    const auto found = decoded.find (name);
    if (found != decoded.end())
        return found->second;

    juce::Image image;
    int size = 0;
    if (const void* data = findResource (name, size))
        image = juce::ImageFileFormat::loadFrom (data, (size_t) size);

    decoded.emplace (name, image);
    return image;
}

void setImagesDisabledForTesting (bool disabled) { imagesDisabled.store (disabled); }
bool imagesDisabledForTesting() { return imagesDisabled.load(); }
} // namespace rindle::assets
