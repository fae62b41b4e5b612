// Kept apart from the JUCE sources on purpose: Xlib's headers define macros (None, Bool, Status)
// that clash with JUCE's names.
#include "X11Lenient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdio>

namespace rhost
{
namespace
{
// Counts the errors that are not printed as well; atomic because the handler runs on whichever
// thread is talking to the server.
std::atomic<int> swallowed { 0 };

int lenientErrorHandler (Display* display, XErrorEvent* event)
{
    // Report only the first few: a missing window manager can make the same request fail
    // on every repaint.
    if (swallowed.fetch_add (1) < 8)
    {
        char text[128] = {};
        XGetErrorText (display, event->error_code, text, (int) sizeof (text));
        std::fprintf (stderr, "ignored X error %d (%s), request %d.%d\n", (int) event->error_code, text,
                      (int) event->request_code, (int) event->minor_code);
    }
    // Xlib ignores the value; what counts is that the handler returns at all.
    return 0;
}
} // namespace

void installLenientX11ErrorHandling()
{
    // Has to precede the other Xlib calls, since it sets up the locking they rely on.
    XInitThreads();
    XSetErrorHandler (lenientErrorHandler);
}

int swallowedX11ErrorCount() { return swallowed.load(); }

namespace
{
// Opened on first use and kept for the life of the process. A failure is remembered too: once
// null, it stays null even if a display appears later.
Display* inputDisplay()
{
    static Display* display = []
    {
        Display* d = XOpenDisplay (nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (d != nullptr && ! XTestQueryExtension (d, &event, &error, &major, &minor))
        {
            XCloseDisplay (d);
            d = nullptr;
        }
        return d;
    }();
    return display;
}

// Waits until the server has handled the request. The constant true lets it end an && chain, so it
// says nothing about errors raised meanwhile.
bool flushed (Display* d)
{
    XSync (d, False);
    return true;
}
} // namespace

bool xtestAvailable() { return inputDisplay() != nullptr; }

bool xtestMoveTo (int x, int y)
{
    auto* d = inputDisplay();
    // Screen -1 means the one the pointer is on.
    return d != nullptr && XTestFakeMotionEvent (d, -1, x, y, CurrentTime) && flushed (d);
}

bool xtestButton (int button, bool down)
{
    auto* d = inputDisplay();
    return d != nullptr && XTestFakeButtonEvent (d, (unsigned int) button, down ? True : False, CurrentTime)
        && flushed (d);
}

bool xtestKey (const char* keysymName, bool down)
{
    auto* d = inputDisplay();
    if (d == nullptr)
        return false;
    const KeySym sym = XStringToKeysym (keysymName);
    // Keycode 0 is never a real key, so it stands for both an unknown name and a keysym missing
    // from the keyboard map.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode (d, sym);
    return code != 0 && XTestFakeKeyEvent (d, code, down ? True : False, CurrentTime) && flushed (d);
}

bool xtestTypeChar (unsigned int latin1)
{
    auto* d = inputDisplay();
    if (d == nullptr)
        return false;
    const KeySym sym = (KeySym) latin1; // Latin-1 keysyms are the characters' codes
    const KeyCode code = XKeysymToKeycode (d, sym);
    if (code == 0)
        return false;
    // Compares the key's plain and shifted levels: for 'A' the plain level is 'a' and the shifted
    // one 'A', so Shift is held; '1' on a US layout needs none.
    const bool shift = XkbKeycodeToKeysym (d, code, 0, 0) != sym && XkbKeycodeToKeysym (d, code, 0, 1) == sym;
    const KeyCode shiftCode = XKeysymToKeycode (d, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent (d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent (d, code, True, CurrentTime);
    XTestFakeKeyEvent (d, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent (d, shiftCode, False, CurrentTime);
    return flushed (d);
}

std::vector<unsigned int> grabScreenPixels (int x, int y, int width, int height)
{
    std::vector<unsigned int> pixels;
    auto* d = inputDisplay();
    if (d == nullptr || width <= 0 || height <= 0)
        return pixels;
    XSync (d, False);
    // An area reaching beyond the root window is a protocol error; with an error handler that
    // returns, it ends up as a null image and an empty result.
    XImage* image =
        XGetImage (d, DefaultRootWindow (d), x, y, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.resize ((size_t) width * (size_t) height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels[(size_t) row * (size_t) width + (size_t) col] =
                0xff000000u | (unsigned int) (XGetPixel (image, col, row) & 0xffffffu);
    XDestroyImage (image);
    return pixels;
}
} // namespace rhost
