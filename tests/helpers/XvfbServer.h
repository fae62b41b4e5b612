#pragma once
// A private X server for the tests that open windows (the host's editor test, the UI tests).
#include <string>
#include <sys/types.h>

namespace rtest
{
/** A private X server (Xvfb) on a free display number that Xvfb picks itself (-displayfd), so
    parallel tests never collide. Stopped by the destructor. */
class Xvfb
{
public:
    /** screen: the screen's size and depth, "WIDTHxHEIGHTxDEPTH". */
    explicit Xvfb (const std::string& screen = "1920x1200x24");
    ~Xvfb();
    Xvfb (const Xvfb&) = delete;
    Xvfb& operator= (const Xvfb&) = delete;

    bool running() const { return pid > 0 && ! display.empty(); }
    const std::string& displayName() const { return display; } // ":N"
    const std::string& error() const { return problem; }

private:
    pid_t pid = -1;
    std::string display, problem;
};
} // namespace rtest
