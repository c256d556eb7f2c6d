/*
 * Spawn starts a program with chosen standard streams and records its pid, pipe and stderr file in
 * a ChildProcess, which the other functions then work on. Captured stdout arrives through a pipe
 * and is buffered in `pending` until whole lines can be handed out; captured stderr goes to a
 * temporary file that can be read at any time before Kill. WaitExit and Kill both reap the process
 * and set `reaped`, after which no signal is sent to that pid. The destructor calls Kill, so a
 * child does not outlive its object.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

extern char **environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll takes a negative timeout as waiting without end.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Later changes win over earlier ones and over the inherited environment. "MODE=b" replaces
// "MODE=a", and a bare "MODE" removes it; the test for '=' after the name keeps "MODEL=x" from
// matching.
std::vector<std::string> MergedEnvironment(const std::vector<std::string> &changes)
{
    std::vector<std::string> merged;
    for (char **entry = environ; *entry != nullptr; ++entry)
        merged.emplace_back(*entry);
    for (const std::string &change : changes) {
        const size_t equals = change.find('=');
        const std::string name = change.substr(0, equals);
        std::erase_if(merged, [&](const std::string &entry) {
            return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() && entry[name.size()] == '=';
        });
        if (equals != std::string::npos)
            merged.push_back(change);
    }
    return merged;
}

void CloseIfOpen(int fd)
{
    if (fd >= 0)
        close(fd);
}

// The child's 0, 1 and 2 are made from copies above them, so that no dup2
// of the spawn overwrites a source that is still to come. Copies `sources`
// that are descriptors into `copies` and keeps the rest (kClosed,
// kInherited); false, with nothing left open, when one cannot be copied.
bool CopyAboveStandardStreams(const int sources[3], int copies[3])
{
    for (int i = 0; i < 3; ++i) {
        // Takes the lowest free descriptor from 10 up. The copy closes on exec, so the child keeps
        // only the 0, 1 or 2 that dup2 makes from it.
        copies[i] = sources[i] >= 0 ? fcntl(sources[i], F_DUPFD_CLOEXEC, 10) : sources[i];
        if (sources[i] >= 0 && copies[i] < 0) {
            for (int j = 0; j < i; ++j)
                CloseIfOpen(copies[j]);
            return false;
        }
    }
    return true;
}

// argv or envp over `strings`, which must outlive it.
std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &entry : strings)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Moves whole lines from the pipe into child.pending; false on timeout.
bool FillUntilLine(ChildProcess &child, Clock::time_point deadline)
{
    // True also means end of output, perhaps with no whole line, so callers look in `pending`
    // themselves.
    while (child.pending.find('\n') == std::string::npos && !child.stdoutClosed) {
        pollfd ready{child.stdoutFd, POLLIN, 0};
        int polled = poll(&ready, 1, RemainingMs(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char buffer[4096];
        // One read may bring several lines or a part of one; what is not handed out stays in
        // `pending` for later calls.
        ssize_t got = read(child.stdoutFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            child.stdoutClosed = true;
        else
            child.pending.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

} // namespace

ChildProcess::~ChildProcess() { Kill(*this); }

// `child` should hold no running process or open pipe, as its pid and descriptor are overwritten
// on success.
bool Spawn(ChildProcess &child, const std::string &path, const std::vector<std::string> &args,
           const std::vector<std::string> &env, const Descriptors &descriptors)
{
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe out of other children; a write end held there would keep this
    // child's end of output from being seen.
    if (descriptors.out == kCaptured && pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    int stderrFd = -1;
    if (descriptors.err == kCaptured) {
        char stderrTemplate[] = "/tmp/kmx-e2e-stderr-XXXXXX";
        stderrFd = mkstemp(stderrTemplate);
        if (stderrFd < 0) {
            CloseIfOpen(pipeFds[0]);
            CloseIfOpen(pipeFds[1]);
            return false;
        }
        // Recorded before the spawn, so that Kill removes the file even when a later step fails.
        child.stderrPath = stderrTemplate;
    }
    const int sources[3] = {descriptors.in, descriptors.out == kCaptured ? pipeFds[1] : descriptors.out,
                            descriptors.err == kCaptured ? stderrFd : descriptors.err};
    int copies[3];
    if (!CopyAboveStandardStreams(sources, copies)) {
        CloseIfOpen(pipeFds[0]);
        CloseIfOpen(pipeFds[1]);
        CloseIfOpen(stderrFd);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
        // A stream that is neither a descriptor nor kClosed gets no action, so the child shares
        // the parent's.
        if (copies[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, copies[i], i);
        else if (copies[i] == kClosed)
            posix_spawn_file_actions_addclose(&actions, i);
    }
    // The child starts with no signal blocked and default dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv = Pointers(argStrings);
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char *> envp = Pointers(envStrings);

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int copy : copies)
        CloseIfOpen(copy);
    // The parent must drop its own write end, or reading would never reach end of file after the
    // child exits.
    CloseIfOpen(pipeFds[1]);
    CloseIfOpen(stderrFd);
    if (spawned != 0) {
        CloseIfOpen(pipeFds[0]);
        return false;
    }
    child.pid = pid;
    // This is -1 when stdout was not captured, which makes ReadLine return at once.
    child.stdoutFd = pipeFds[0];
    child.pending.clear();
    child.stdoutClosed = false;
    child.reaped = false;
    child.started = Clock::now();
    return true;
}

int64_t ElapsedMs(const ChildProcess &child)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - child.started).count();
}

std::optional<std::string> ReadLine(ChildProcess &child, int timeoutMs)
{
    if (child.stdoutFd < 0)
        return std::nullopt;
    // The result is not needed: on a timeout and at end of output alike, the search below finds no
    // newline.
    FillUntilLine(child, Clock::now() + std::chrono::milliseconds(timeoutMs));
    const size_t newline = child.pending.find('\n');
    if (newline == std::string::npos)
        return std::nullopt;
    std::string line = child.pending.substr(0, newline);
    child.pending.erase(0, newline + 1);
    return line;
}

std::vector<std::string> ReadLinesUntilEof(ChildProcess &child, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> lines;
    for (;;) {
        std::optional<std::string> line = ReadLine(child, RemainingMs(deadline));
        if (!line)
            break;
        lines.push_back(*line);
    }
    // After a timeout an unfinished line stays in `pending`, because the rest of it may still
    // come.
    if (child.stdoutClosed && !child.pending.empty()) {
        lines.push_back(child.pending); // a last line without '\n'
        child.pending.clear();
    }
    return lines;
}

void SendSignal(ChildProcess &child, int signalNumber)
{
    // Once reaped, the pid may belong to another process.
    if (child.pid > 0 && !child.reaped)
        kill(child.pid, signalNumber);
}

// An exit with 3 gives 3 and a death by SIGKILL gives -9. The status is kept in `child`, so asking
// again after the exit gives the same answer without another waitpid.
int WaitExit(ChildProcess &child, int timeoutMs)
{
    if (child.pid <= 0)
        return kStillRunning;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!child.reaped) {
        pid_t done = waitpid(child.pid, &child.waitStatus, WNOHANG);
        if (done == child.pid) {
            child.reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            return kStillRunning;
        if (Clock::now() >= deadline)
            return kStillRunning;
        usleep(2000);
    }
    if (WIFEXITED(child.waitStatus))
        return WEXITSTATUS(child.waitStatus);
    if (WIFSIGNALED(child.waitStatus))
        return -WTERMSIG(child.waitStatus);
    return kStillRunning;
}

std::string ReadStderr(const ChildProcess &child)
{
    std::ifstream in(child.stderrPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Kill(ChildProcess &child)
{
    if (child.pid > 0 && !child.reaped) {
        kill(child.pid, SIGKILL);
        // Blocks until the killed process is collected, so no zombie is left; a signal to the test
        // itself only restarts the wait.
        while (waitpid(child.pid, &child.waitStatus, 0) < 0 && errno == EINTR) {
        }
        child.reaped = true;
    }
    if (child.stdoutFd >= 0)
        close(child.stdoutFd);
    // Cleared so that a second Kill, such as the destructor's, does not close a descriptor number
    // that has been reused.
    child.stdoutFd = -1;
    if (!child.stderrPath.empty())
        unlink(child.stderrPath.c_str());
    child.stderrPath.clear();
}

std::string MakeTempDir(const std::string &prefix)
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so `pattern` becomes the
    // directory's real path.
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

void RemoveTree(const std::string &path)
{
    std::error_code ignored;
    // An empty path is what MakeTempDir returns on failure, and there is nothing to remove then.
    // Removal errors are dropped so that cleanup does not throw.
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

} // namespace e2e
