#pragma once

namespace rindle::uitest
{
/** Presses (down = true) or releases an X pointer button (1 left, 2 middle, 3 right) through
    the XTEST extension, as a press in another application's window would; waits for the server. */
void fakeXButton (int button, bool down);
} // namespace rindle::uitest
