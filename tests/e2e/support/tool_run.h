// KMXTool as the e2e, fault and soak tests run it: in the background or to
// its end, with what it printed and how long it took.
#pragma once

#include "child_process.h"
#include "service_under_test.h"

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct ToolRun {
    int status;        // exit status, -signal, or kStillRunning
    std::string out;   // stdout
    std::string err;   // stderr
    int64_t elapsedMs; // from its start to its exit
};

// Starts KMXTool with `args` and the environment changes `env` (as Spawn
// takes them); false when it could not be started.
bool StartTool(ChildProcess &tool, const std::vector<std::string> &args, const std::vector<std::string> &env = {},
               const Descriptors &descriptors = {});

// Reads the tool's output until it exits (at most `timeoutMs`).
ToolRun FinishTool(ChildProcess &tool, int timeoutMs = kTimeoutMs);

// Starts KMXTool and waits for its end.
ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs = kTimeoutMs);

} // namespace e2e
