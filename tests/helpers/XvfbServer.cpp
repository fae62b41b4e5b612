#include "XvfbServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rtest
{
Xvfb::Xvfb (const std::string& screen)
{
    // Display numbers well away from :0, which JUCE falls back to when DISPLAY is empty: a
    // server there would attract every other process of the test run, and its shutdown would
    // kill them. Xvfb refuses a number already in use, so try a few.
    for (int attempt = 0; attempt < 40 && display.empty(); ++attempt)
    {
        const int number = 100 + (int) ((getpid() * 7 + attempt * 131) % 800);
        int fds[2];
        if (pipe (fds) != 0)
        {
            problem = "pipe failed";
            return;
        }

        pid = fork();
        if (pid < 0)
        {
            problem = "fork failed";
            close (fds[0]);
            close (fds[1]);
            return;
        }

        if (pid == 0)
        {
            close (fds[0]);
            const int nullFd = open ("/dev/null", O_RDWR);
            dup2 (nullFd, 0);
            dup2 (nullFd, 1);
            dup2 (nullFd, 2);
            const auto displayArg = ":" + std::to_string (number);
            const auto fdText = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", displayArg.c_str(), "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
                    "-nolisten", "tcp", (char*) nullptr);
            _exit (127);
        }

        close (fds[1]);

        // Xvfb writes the display number once it accepts connections; it exits (closing the
        // pipe) when the number is taken.
        std::string text;
        pollfd p { fds[0], POLLIN, 0 };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (poll (&p, 1, 200) > 0)
            {
                char buf[32];
                const auto n = read (fds[0], buf, sizeof (buf));
                if (n <= 0)
                    break;
                text.append (buf, (size_t) n);
                if (text.find ('\n') != std::string::npos)
                    break;
            }
        }
        close (fds[0]);

        while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();

        if (! text.empty() && text.find_first_not_of ("0123456789") == std::string::npos)
        {
            display = ":" + text;
            return;
        }

        kill (pid, SIGKILL);
        int status = 0;
        const bool neverStarted = waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 127;
        pid = -1;
        if (neverStarted)
        {
            problem = "cannot run Xvfb (is the xvfb package installed?)";
            return;
        }
    }

    if (display.empty() && problem.empty())
        problem = "Xvfb did not start on any display number tried";
}

Xvfb::~Xvfb()
{
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i)
        {
            if (waitpid (pid, &status, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }
}
} // namespace rtest
