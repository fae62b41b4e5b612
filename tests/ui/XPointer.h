#pragma once

namespace rindle::uitest
{
/** Moves the X pointer to a position on the screen (root window) and waits for the server. */
void warpXPointer (int x, int y);
} // namespace rindle::uitest
