/*
 * Runs a program as a child process and turns its exit status and captured output into a
 * RunResult. runHost puts the bundle arguments in front and hands over to runProgram, which forks,
 * sends both output streams to files, polls until the child ends or the deadline passes, and then
 * reads the files back. The RunResult methods work on those captured strings afterwards, picking
 * out JSON lines or composing a failure message.
 */
#include "HostRunner.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace itest
{
std::vector<nlohmann::json> RunResult::records (const std::string& kind) const
{
    std::vector<nlohmann::json> found;
    std::istringstream lines (out);
    std::string line;
    while (std::getline (lines, line))
    {
        if (line.empty() || line.front() != '{')
            continue;
        // With exceptions turned off, a malformed line yields a discarded value, so stray text
        // that starts with a brace is skipped.
        auto j = nlohmann::json::parse (line, nullptr, false);
        if (! j.is_discarded() && j.is_object() && j.value ("record", "") == kind)
            found.push_back (std::move (j));
    }
    return found;
}

nlohmann::json RunResult::first (const std::string& kind) const
{
    auto all = records (kind);
    return all.empty() ? nlohmann::json::object() : all.front();
}

std::string RunResult::describe() const
{
    std::ostringstream s;
    s << "exit code " << exitCode << (timedOut ? " (timed out)" : "") << "\n--- stdout ---\n"
      << out.substr (0, 20000) << "\n--- stderr ---\n"
      << err.substr (0, 20000);
    return s.str();
}

namespace
{
// Returns an empty string when the file cannot be opened, as when the child ended before creating
// it.
std::string slurp (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string scratchDir()
{
    // The test's own HOME (set by the test main) keeps the captured output private to it.
    const char* home = std::getenv ("HOME");
    std::filesystem::path dir = home != nullptr ? home : "/tmp";
    dir /= "itest-run";
    std::filesystem::create_directories (dir);
    return dir.string();
}
} // namespace

RunResult runProgram (const std::string& program, const std::vector<std::string>& args, const EnvList& env,
                      int timeoutSeconds)
{
    // Tests may run several programs at once from threads of their own.
    static std::atomic<int> counter { 0 };
    // The paths are fixed before the fork, so a HOME in env changes the child's environment but
    // not where its output is captured.
    const auto base = scratchDir() + "/run" + std::to_string (++counter);
    const auto outPath = base + ".out", errPath = base + ".err";

    RunResult result;
    const pid_t pid = fork();
    if (pid < 0)
    {
        result.err = std::string ("fork failed: ") + std::strerror (errno);
        return result;
    }

    if (pid == 0)
    {
        // Files, unlike pipes, never fill up and block the child while the parent only polls for
        // its exit.
        const int outFd = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nullFd = open ("/dev/null", O_RDONLY);
        if (outFd < 0 || errFd < 0 || nullFd < 0)
            _exit (126);
        dup2 (nullFd, 0);
        dup2 (outFd, 1);
        dup2 (errFd, 2);
        // Set after the fork, so the test process keeps its own environment; execvp below already
        // searches a PATH given here.
        for (auto& [k, v] : env)
            setenv (k.c_str(), v.c_str(), 1);

        std::vector<char*> argv;
        argv.push_back (const_cast<char*> (program.c_str()));
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        execvp (program.c_str(), argv.data());
        _exit (127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
    int status = 0;
    for (;;)
    {
        const pid_t r = waitpid (pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (pid, SIGKILL);
            // Reaps the killed child so that no zombie remains; exitCode stays at -1.
            waitpid (pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    if (! result.timedOut)
    {
        // A signal death follows the shell's convention: SIGSEGV (11) gives 139.
        if (WIFEXITED (status))
            result.exitCode = WEXITSTATUS (status);
        else if (WIFSIGNALED (status))
            result.exitCode = 128 + WTERMSIG (status);
    }

    result.out = slurp (outPath);
    result.err = slurp (errPath);
    return result;
}

std::string hostExecutable() { return RINDLE_HOST_EXE; }
std::string builtBundle() { return RINDLE_VST3_BUNDLE; }

RunResult runHost (const std::string& command, const std::vector<std::string>& args, const EnvList& env,
                   int timeoutSeconds)
{
    // The command must come first: "process" with { "--json" } becomes process --plugin <bundle>
    // --json.
    std::vector<std::string> all { command, "--plugin", builtBundle() };
    all.insert (all.end(), args.begin(), args.end());
    return runProgram (hostExecutable(), all, env, timeoutSeconds);
}

std::uint32_t vst3IdFor (const std::string& parameterId)
{
    // JUCE's String::hashCode over the characters (all IDs here are ASCII), with the top bit
    // cleared as JUCE's VST3 client does.
    std::uint32_t h = 0;
    // Unsigned arithmetic wraps modulo 2^32 on long IDs. For "ab": 31 * 97 + 98 = 3105.
    for (unsigned char c : parameterId)
        h = 31u * h + (std::uint32_t) c;
    return h & 0x7fffffffu;
}
} // namespace itest
