/*
 * Lets the fault tests measure, read and act on processes from outside, keeping no state of its
 * own: results come from /proc, the service's record of lines or a forked child's exit status.
 */
#include "hostile_rig.h"

#include <sys/wait.h>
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
    // Skipping ") " makes the first field read number 3, where the loop starts counting; 14 and 15
    // are user and system time in clock ticks.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    // At 100 ticks a second, 150 ticks give 150 * 1000 / 100 = 1500 ms.
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

bool ReadUntilLine(e2e::ServiceUnderTest &service, const std::string &text, int timeoutMs,
                   std::vector<std::string> &seen)
{
    // Marks where this call's lines begin, so earlier ones are not copied to seen again.
    const size_t before = service.lines.size();
    const bool found = e2e::ReadUntilLine(service, text, timeoutMs);
    seen.insert(seen.end(), service.lines.begin() + static_cast<long>(before), service.lines.end());
    return found;
}

bool Contains(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

bool AsUser(uid_t uid, const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child == 0) {
        // The group changes first, because a process that has given up root may no longer change
        // it.
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace fault
