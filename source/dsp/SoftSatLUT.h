#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace rindle
{

// Static waveshaper residual tables of the input stage, one per input path and measured
// channel. A table maps an input sample x to the residual r(x) = shaped(x) - x, so the
// standard-mode non-linear stage adds (drive x residual) to the dry sample.
//
// The tables are written once (the processor's constructor) and only read afterwards, so
// lookups need no synchronisation. Lookups never allocate. Loaded tables are immutable and
// shared: copying a SoftSatLUT shares them instead of duplicating them, so every instance of
// the process can hold the same parsed tables.
class SoftSatLUT
{
public:
    enum Path : int
    {
        MicLo = 0, // mic input, low impedance
        MicHi = 1, // mic input, high impedance
        Line = 2
    };

    enum Ch : int
    {
        Left = 0,
        Right = 1
    };

    static constexpr int numPaths = 3;
    static constexpr int numChannels = 2;
    static constexpr const char* formatName = "standard_static_waveshaper_1d";

    struct LUTTable
    {
        double maxAbs = 0.0;          // largest |axis end|; > 0 means loaded
        std::vector<double> x;        // input axis, strictly ascending
        std::vector<double> residual; // residual at each axis point

        bool isLoaded() const noexcept { return maxAbs > 0.0; }
    };

    // Loads one table from the JSON text of a residual-table file. Returns false, and leaves
    // the table [path][ch] exactly as it was, when the text is not valid JSON, the format is
    // not "standard_static_waveshaper_1d", an array is missing or holds anything but finite
    // numbers, the two arrays differ in length, there are fewer than 2 points or the axis
    // does not strictly ascend.
    bool loadFromJsonString (const std::string& json, Path path, Ch ch);

    // Residual for x on a path, for channel ch: the mean of the path's two tables moved
    // toward ch's own table by expansion (0 = mean, 1 = own table; clamped to 0..1).
    // A table that is not loaded contributes 0; a path without tables returns 0.
    double lookupResidual (double x, Path path, Ch ch, double expansion) const noexcept;

    // One table's linearly interpolated residual. Held at the end values outside the axis;
    // 0 for a table that is not loaded or for a non-finite x.
    static double lookupSampledResidual (double x, const LUTTable& table) noexcept;

    const LUTTable& getTable (Path path, Ch ch) const noexcept;
    bool isLoaded (Path path, Ch ch) const noexcept { return getTable (path, ch).isLoaded(); }
    // A path has tables when either of its channel tables is loaded.
    bool pathHasTables (Path path) const noexcept { return isLoaded (path, Left) || isLoaded (path, Right); }

    // The block path's form of lookupResidual. It exists for a path whose loaded tables sit on
    // one evenly spaced axis (the shipped tables do): the two channel tables are then folded
    // into their mean and half difference per axis segment, so one segment read serves both
    // channels and the expansion, and the segment is found by one multiplication instead of a
    // search. ownWeight is the expansion, negated for Right. Agrees with lookupResidual to
    // rounding; non-finite x gives 0.
    bool hasFastPath (Path path) const noexcept { return fast[path] != nullptr; }
    double fastResidual (double x, Path path, double ownWeight) const noexcept
    {
        const FastPath& f = *fast[path];
        if (! (x - x == 0.0))
            return 0.0;
        const double pos = (std::clamp (x, f.first, f.last) - f.first) * f.invStep;
        const int j = std::min (static_cast<int> (pos), f.lastSegment);
        const double t = pos - static_cast<double> (j);
        const Segment& s = f.segments[static_cast<size_t> (j)];
        return s.mean + s.meanSlope * t + ownWeight * (s.half + s.halfSlope * t);
    }

    // The steady stage in one pass: d[i] += drive x fastResidual(d[i], path, ownWeight), the sum
    // in double precision, for n samples in place. Gives exactly the samples of that scalar loop
    // (same operations per sample, no fused multiply-adds), four samples at a time where the
    // processor has AVX2. Requires hasFastPath(path).
    void addFastResiduals (float* d, int n, Path path, double ownWeight, double drive) const noexcept;

private:
    // One axis segment: the mean of the two channel tables and half their difference
    // (Left minus Right) at the segment's start, with their rises over the segment.
    struct Segment
    {
        double mean, meanSlope, half, halfSlope;
    };
    struct FastPath
    {
        double first = 0.0, last = 0.0, invStep = 0.0;
        int lastSegment = 0;
        std::vector<Segment> segments;
    };

    std::shared_ptr<const LUTTable> tables[numPaths][numChannels];
    std::shared_ptr<const FastPath> fast[numPaths];

    void buildFastPath (Path path);
};

} // namespace rindle
