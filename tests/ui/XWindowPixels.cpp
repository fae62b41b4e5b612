// Kept apart from the JUCE sources: Xlib's headers define macros that clash with JUCE's names.
#include "XWindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace rindle::uitest
{
bool readXWindowPixels (unsigned long window, int width, int height, std::vector<std::uint32_t>& rgb)
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr || window == 0 || width <= 0 || height <= 0)
        return false;
    XSync (display, False);
    XImage* image = XGetImage (display, (Window) window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    rgb.resize ((size_t) width * (size_t) height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb[(size_t) y * (size_t) width + (size_t) x] = (std::uint32_t) (XGetPixel (image, x, y) & 0xffffff);
    XDestroyImage (image);
    return true;
}
} // namespace rindle::uitest
