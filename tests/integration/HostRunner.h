#pragma once

// Helpers shared by the integration tests: run rindle_host (or any program) as a child process,
// parse its JSON-lines output, and run a private Xvfb server.
#include <nlohmann/json.hpp>

#include "../helpers/XvfbServer.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace itest
{
struct RunResult
{
    int exitCode = -1; // -1: killed after the time-out or failed to start
    bool timedOut = false;
    std::string out, err;

    /** Every JSON line of stdout whose "record" field equals kind. */
    std::vector<nlohmann::json> records (const std::string& kind) const;
    /** The first such record, or an empty object. */
    nlohmann::json first (const std::string& kind) const;
    /** Everything a failing assertion should show. */
    std::string describe() const;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

/** Runs a program with the given arguments and extra environment and waits for it (at most
    timeoutSeconds, after which it is killed). */
RunResult runProgram (const std::string& program, const std::vector<std::string>& args, const EnvList& env = {},
                      int timeoutSeconds = 180);

/** Runs rindle_host against the bundle built in this tree: {command, "--plugin", bundle, args...}. */
RunResult runHost (const std::string& command, const std::vector<std::string>& args = {}, const EnvList& env = {},
                   int timeoutSeconds = 180);

std::string hostExecutable();
std::string builtBundle();

/** The VST3 parameter ID that JUCE's VST3 client derives from a string parameter ID. */
std::uint32_t vst3IdFor (const std::string& parameterId);

using Xvfb = rtest::Xvfb;
} // namespace itest
