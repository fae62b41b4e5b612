#pragma once

#include <vector>

namespace rhost
{
/** Makes Xlib thread-safe and replaces its default error handler (which ends the process on any
    protocol error) by one that reports the error and carries on. Without a window manager, as
    under a bare Xvfb, several ordinary window requests fail harmlessly; the default handler
    would turn each of them into an exit. Call before anything opens an X display. */
void installLenientX11ErrorHandling();

/** Number of X protocol errors that the lenient handler has swallowed so far. */
int swallowedX11ErrorCount();

/** Synthesised input through the XTest extension, on a connection of its own, each call
    flushed to the server before it returns. Screen coordinates. False when there is no display
    or no XTest. */
bool xtestAvailable();
bool xtestMoveTo (int x, int y);
/** Button 1 left, 2 middle, 3 right, 4 and 5 the wheel. */
bool xtestButton (int button, bool down);
/** A key by its X keysym name ("Return", "Escape", "Control_L", "a", ...). */
bool xtestKey (const char* keysymName, bool down);
/** Types one Latin-1 character, with Shift when the character needs it. */
bool xtestTypeChar (unsigned int latin1);

/** The pixels of a screen area (ARGB, row by row) through XGetImage of the root window, so
    that a window's embedded child windows are included; empty when it fails. */
std::vector<unsigned int> grabScreenPixels (int x, int y, int width, int height);
} // namespace rhost
