// Kept apart from the JUCE sources on purpose: Xlib's headers define macros (None, Bool, Status)
// that clash with JUCE's names.
#include "X11Lenient.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace rhost
{
namespace
{
    std::atomic<int> swallowed { 0 };

    int lenientErrorHandler (Display* display, XErrorEvent* event)
    {
        // Report only the first few: a missing window manager can make the same request fail
        // on every repaint.
        if (swallowed.fetch_add (1) < 8)
        {
            char text[128] = {};
            XGetErrorText (display, event->error_code, text, (int) sizeof (text));
            std::fprintf (stderr, "ignored X error %d (%s), request %d.%d\n",
                          (int) event->error_code, text, (int) event->request_code, (int) event->minor_code);
        }
        return 0;
    }
}

void installLenientX11ErrorHandling()
{
    XInitThreads();
    XSetErrorHandler (lenientErrorHandler);
}

int swallowedX11ErrorCount()
{
    return swallowed.load();
}
}
