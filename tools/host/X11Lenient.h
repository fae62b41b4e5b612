#pragma once

namespace rhost
{
/** Makes Xlib thread-safe and replaces its default error handler (which ends the process on any
    protocol error) by one that reports the error and carries on. Without a window manager, as
    under a bare Xvfb, several ordinary window requests fail harmlessly; the default handler
    would turn each of them into an exit. Call before anything opens an X display. */
void installLenientX11ErrorHandling();

/** Number of X protocol errors that the lenient handler has swallowed so far. */
int swallowedX11ErrorCount();
}
