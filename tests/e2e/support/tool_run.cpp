/*
 * Runs the tool through the ChildProcess helpers and gathers its result in a ToolRun, stdout
 * first, then the exit status.
 */
#include "tool_run.h"

namespace e2e {

bool StartTool(ChildProcess &tool, const std::vector<std::string> &args, const std::vector<std::string> &env,
               const Descriptors &descriptors)
{
    return Spawn(tool, KMX_TOOL_PATH, args, env, descriptors);
}

ToolRun FinishTool(ChildProcess &tool, int timeoutMs)
{
    ToolRun run{};
    for (const std::string &line : ReadLinesUntilEof(tool, timeoutMs))
        run.out += line + "\n";
    run.status = WaitExit(tool, timeoutMs);
    // Time and stderr are taken after WaitExit, so for a tool that ended they cover its whole run.
    run.elapsedMs = ElapsedMs(tool);
    run.err = ReadStderr(tool);
    return run;
}

ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs)
{
    ChildProcess tool;
    if (!StartTool(tool, args))
        return {kStillRunning, "", "KMXTool could not be started", 0};
    return FinishTool(tool, timeoutMs);
}

} // namespace e2e
