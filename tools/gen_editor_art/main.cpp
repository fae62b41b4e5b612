// Draws every image of the editor.
//
//   gen_editor_art [--jobs N] <images dir>          write all images as PNG
//   gen_editor_art [--jobs N] --check <images dir>  draw them again and compare the decoded
//                                                   pixels with the files there; exit status 1
//                                                   when one differs, is missing, or when the
//                                                   folder holds a PNG that is not drawn here
//
// Run it after changing a recipe and commit what it writes (resources/images). The images
// depend only on their recipes: the same pixels come out whatever the number of jobs.
#include "EditorArt.h"
#include "Raster.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Result of one image, kept until all workers have finished so that the report follows catalogue
// order.
struct Outcome
{
    bool ok = false;
    std::string line;
};

std::string describe (const art::ArtImage& a, const char* what, double seconds)
{
    char text[256];
    // snprintf cuts the line at 255 characters, so a long name or reason cannot overrun the
    // buffer.
    std::snprintf (text, sizeof (text), "%-46s %5d x %4d  %s  (%.1f s)", a.file.c_str(), a.width, a.height, what,
                   seconds);
    return text;
}

// Compares what the generator draws with a decoded PNG, pixel by pixel.
std::string firstDifference (juce::Image drawn, const juce::Image& stored)
{
    // Tested first, because an invalid image would otherwise be reported as a size difference.
    if (! stored.isValid())
        return "missing or unreadable";
    if (stored.getWidth() != drawn.getWidth() || stored.getHeight() != drawn.getHeight())
        return "size differs";
    // The byte comparison below applies the drawn image's row length and pixel stride to both
    // images, so size and format must agree before it.
    if (stored.hasAlphaChannel() != drawn.hasAlphaChannel())
        return "alpha channel differs";

    // A juce::Image is a shared handle, so this changes the caller's pixels too; process does not
    // use them after the comparison.
    art::roundTripThroughPng (drawn);
    const juce::Image::BitmapData a (drawn, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (stored, juce::Image::BitmapData::readOnly);
    long differing = 0;
    int fx = -1, fy = -1;
    for (int y = 0; y < a.height; ++y)
    {
        // Equal rows are dismissed in one comparison; only a differing row is searched pixel by
        // pixel, and the first hit fixes fx and fy.
        if (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) == 0)
            continue;
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp (a.getPixelPointer (x, y), b.getPixelPointer (x, y), (size_t) a.pixelStride) != 0)
                if (differing++ == 0)
                    fx = x, fy = y;
    }
    if (differing == 0)
        return {};
    return std::to_string (differing) + " pixels differ, the first at (" + std::to_string (fx) + ", "
        + std::to_string (fy) + ")";
}

// Runs on several threads at once, so each catalogue entry needs its own file name: two entries
// sharing one could delete and write the same file together.
Outcome process (const art::ArtImage& a, const juce::File& dir, bool check)
{
    const auto start = std::chrono::steady_clock::now();
    const juce::Image image = a.render();
    auto seconds = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    // Checked before the file is touched, so a recipe that breaks its declared size leaves the
    // stored image in place.
    if (image.getWidth() != a.width || image.getHeight() != a.height)
        return { false, describe (a, "DRAWN AT THE WRONG SIZE", seconds()) };

    const juce::File file = dir.getChildFile (a.file);
    if (check)
    {
        const std::string diff = firstDifference (image, juce::ImageFileFormat::loadFrom (file));
        // The joined text is a temporary that lives until the end of the return statement, long
        // enough for describe to copy from it.
        return { diff.empty(), describe (a, diff.empty() ? "matches" : ("DIFFERS: " + diff).c_str(), seconds()) };
    }

    // FileOutputStream opens an existing file at its end, so the old image must go or the new one
    // would be appended to it.
    file.deleteFile();
    bool written = false;
    {
        // The inner scope closes the stream, flushing its buffer before the size is read below.
        juce::FileOutputStream stream (file);
        written = stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    const std::string size = std::to_string (file.getSize() / 1024) + " KB";
    return { written, describe (a, written ? size.c_str() : "CANNOT WRITE", seconds()) };
}
} // namespace

int main (int argc, char** argv)
{
    bool check = false;
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed
    // to draw anything.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    std::string dirName;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp (argv[i], "--jobs") == 0 && i + 1 < argc)
            jobs = std::max (1, std::atoi (argv[++i]));
        else
            dirName = argv[i];
    }
    if (dirName.empty())
    {
        std::fprintf (stderr, "usage: gen_editor_art [--jobs N] [--check] <images dir>\n");
        return 2;
    }
    // getChildFile also accepts an absolute path, so the folder may be given either way.
    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (dirName);
    if (! check && ! dir.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto all = art::catalogue();
    // Sized before the threads start: workers write to separate elements and the vector never
    // reallocates under them, so no lock is needed.
    std::vector<Outcome> outcomes (all.size());
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < jobs; ++t)
        workers.emplace_back (
            [&]
            {
                // The atomic increment hands out each index once. With 3 images and 2 workers, 0,
                // 1 and 2 are drawn, then 3 and 4 fail the test and end the threads.
                for (size_t i; (i = next++) < all.size();)
                    outcomes[i] = process (all[i], dir, check);
            });
    // The outcomes may be read only after every worker has been joined.
    for (auto& w : workers)
        w.join();

    int failures = 0;
    std::set<std::string> drawn;
    for (size_t i = 0; i < all.size(); ++i)
    {
        std::printf ("%s\n", outcomes[i].line.c_str());
        failures += outcomes[i].ok ? 0 : 1;
        drawn.insert (all[i].file);
    }
    auto present = dir.findChildFiles (juce::File::findFiles, false, "*.png");
    present.sort();
    for (const auto& f : present)
    {
        if (drawn.count (f.getFileName().toStdString()) == 0)
        {
            std::printf ("%-46s NOT DRAWN BY THIS GENERATOR\n", f.getFileName().toRawUTF8());
            // A leftover PNG is listed in both modes but fails the run only with --check.
            failures += check ? 1 : 0;
        }
    }
    return failures == 0 ? 0 : 1;
}
