// Kept apart from the JUCE sources: Xlib's headers define macros that clash with JUCE's names.
#include "XPointer.h"

#include <X11/Xlib.h>

namespace rindle::uitest
{
void warpXPointer (int x, int y)
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    XWarpPointer (display, 0, DefaultRootWindow (display), 0, 0, 0, 0, x, y);
    XSync (display, False);
}
} // namespace rindle::uitest
