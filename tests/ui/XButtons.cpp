// Kept apart from the JUCE sources: Xlib's headers define macros that clash with JUCE's names.
#include "XButtons.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace rindle::uitest
{
void fakeXButton (int button, bool down)
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    XTestFakeButtonEvent (display, (unsigned int) button, down ? True : False, CurrentTime);
    XSync (display, False);
}
} // namespace rindle::uitest
