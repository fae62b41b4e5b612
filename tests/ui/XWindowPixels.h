#pragma once

#include <cstdint>
#include <vector>

namespace rindle::uitest
{
/** The pixels an X window shows (what its last paints left there), row by row as 0xRRGGBB, read
    back from the server. False when the window cannot be read. */
bool readXWindowPixels (unsigned long window, int width, int height, std::vector<std::uint32_t>& rgb);
} // namespace rindle::uitest
