#include "hostile_rig.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fault {

int64_t CpuMs(pid_t pid, pid_t thread)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::ifstream stat(thread > 0 ? process + "/task/" + std::to_string(thread) + "/stat" : process + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

bool ReadUntilLine(e2e::ChildProcess &child, const std::string &text, int timeoutMs, std::vector<std::string> &seen)
{
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        std::optional<std::string> line = e2e::ReadLine(child, static_cast<int>(left));
        if (!line.has_value())
            return false;
        seen.push_back(*line);
        if (line->find(text) != std::string::npos)
            return true;
    }
}

bool Contains(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

StopResult StopTimed(e2e::ChildProcess &service)
{
    const int64_t sent = NowMs();
    e2e::SendSignal(service, SIGTERM);
    StopResult result{};
    result.lines = e2e::ReadLinesUntilEof(service, kTimeoutMs);
    result.status = e2e::WaitExit(service, kTimeoutMs);
    result.ms = NowMs() - sent;
    return result;
}

} // namespace fault
