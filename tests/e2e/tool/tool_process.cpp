/*
 * Starts programs with their output sent to files, waits for them with a time limit, and reads and
 * writes 16-bit WAV files. StartChild fills in a Child whose `pid` the other functions go by: it
 * is -1 after a failed start and again once WaitChild or KillChild has reaped the process, so
 * later calls leave it alone. The waits poll with short sleeps, and output is examined by reading
 * the files again.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char **environ;

void SleepMs(int ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
}

Child StartChild(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir,
                 int stderrFd)
{
    // Numbers the output files, so that children sharing a directory do not overwrite each
    // other's.
    static int counter = 0;
    Child child;
    std::string stem = dir + "/child" + std::to_string(++counter);
    child.outPath = stem + ".out";
    child.errPath = stem + ".err";

    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (std::string &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, child.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With a descriptor given, no file is made at `errPath`, and ReadText on it gives an empty
    // string.
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // No search through PATH: the first argument must be the program's path.
    if (posix_spawn(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Returns the exit status, or -1 for a child that was not running, died from a signal or had to be
// killed at the time limit.
int WaitChild(Child *child, int timeoutMs)
{
    if (child->pid <= 0)
        return -1;
    for (int waited = 0;; waited += 5) {
        int status = 0;
        pid_t done = waitpid(child->pid, &status, WNOHANG);
        if (done == child->pid) {
            // The system may give a reaped pid to another process, so it is forgotten at once.
            child->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (waited >= timeoutMs) {
            KillChild(child);
            return -1;
        }
        SleepMs(5);
    }
}

void KillChild(Child *child)
{
    if (child->pid <= 0)
        return;
    kill(child->pid, SIGKILL);
    waitpid(child->pid, nullptr, 0);
    child->pid = -1;
}

bool IsRunning(const Child &child)
{
    if (child.pid <= 0)
        return false;
    // waitid returns 0 whether the child has ended or still runs; only a `si_pid` still at 0 tells
    // that it runs.
    siginfo_t info{};
    // WNOWAIT: a child that ended stays to be reaped by WaitChild.
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitForText(const std::string &path, const std::string &text, int timeoutMs)
{
    // With <= the file is read at least once, even for a timeout of 0.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (ReadText(path).find(text) != std::string::npos)
            return true;
        SleepMs(10);
    }
    return false;
}

namespace {

// The top byte is widened first, because shifting 0x80 or more by 24 does not fit an int.
uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void PutLe(std::string *out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

} // namespace

std::vector<int16_t> ReadWavSamples(const std::string &path)
{
    std::string file = ReadText(path);
    std::vector<int16_t> samples;
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
    // Skips the RIFF header, 12 bytes, without checking it; chunks follow.
    size_t at = 12;
    while (file.size() >= 12 && at + 8 <= file.size()) {
        uint32_t size = Le32(bytes + at + 4);
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            // Stops at the end of the file when the header promises more data than there is. An
            // odd last byte is dropped.
            size_t end = std::min(file.size(), at + 8 + static_cast<size_t>(size));
            for (size_t i = at + 8; i + 1 < end; i += 2)
                samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
            break;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + static_cast<size_t>(size) + (size % 2);
    }
    return samples;
}

void WriteWav16(const std::string &path, uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples)
{
    std::string file = "RIFF";
    auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    PutLe(&file, 36 + dataBytes, 4);
    file += "WAVEfmt ";
    PutLe(&file, 16, 4);
    PutLe(&file, 1, 2);
    PutLe(&file, nChannels, 2);
    PutLe(&file, rate, 4);
    PutLe(&file, rate * nChannels * 2, 4);
    PutLe(&file, nChannels * 2u, 2);
    PutLe(&file, 16, 2);
    file += "data";
    PutLe(&file, dataBytes, 4);
    for (int16_t s : samples)
        PutLe(&file, static_cast<uint16_t>(s), 2);
    std::ofstream(path, std::ios::binary) << file;
}
