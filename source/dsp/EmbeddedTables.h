#pragma once

#include "dsp/SoftSatLUT.h"

#include <array>
#include <string>

namespace rindle
{

/** One residual table compiled into the module, with the path and channel it serves. */
struct EmbeddedResidualTable
{
    const char* data;
    int size;
    SoftSatLUT::Path path;
    SoftSatLUT::Ch ch;

    std::string text() const { return std::string (data, (size_t) size); }
};

/** The six embedded residual tables (three paths, two channels), in the order they are loaded. */
const std::array<EmbeddedResidualTable, 6>& embeddedResidualTables() noexcept;

/** The embedded clipper fit as JSON text. */
std::string embeddedClipperFitText();

} // namespace rindle
