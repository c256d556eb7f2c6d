// A program under test, started as a child process: its stdout is read line
// by line with time limits, its stderr goes to a file read at the end.
// A ChildProcess kills (SIGKILL) and reaps a child that still runs when it is
// destroyed, so a failing test leaves no process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct ChildProcess {
    pid_t pid = -1;
    int stdoutFd = -1;       // read end of the child's stdout
    std::string stderrPath;  // the child's stderr, a temporary file
    std::string pending;     // stdout read but not yet returned as lines
    bool stdoutClosed = false;
    bool reaped = false;
    int waitStatus = 0;      // from waitpid, once reaped
    std::chrono::steady_clock::time_point started; // when Spawn started it

    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();
};

// What a child's descriptors 0, 1 and 2 are: by default the test's stdin,
// a pipe that ReadLine reads and a file that ReadStderr reads; or closed
// (kClosed); or a descriptor of the test's, which the child gets a copy of
// (the test closes its own when it likes).
inline constexpr int kClosed = -1;
inline constexpr int kInherited = -2; // stdin only: the test's own
inline constexpr int kCaptured = -3;  // stdout: the pipe; stderr: the file
struct Descriptors {
    int in = kInherited;
    int out = kCaptured;
    int err = kCaptured;
};

// Starts `path` with `args` (argv[1..]) and the test's environment, where
// each "NAME=VALUE" of `env` is added or replaces that NAME, and each "NAME="
// ... is set empty ("NAME" alone removes it). False when it could not start.
bool Spawn(ChildProcess &child, const std::string &path, const std::vector<std::string> &args,
           const std::vector<std::string> &env, const Descriptors &descriptors = {});

// The next line of stdout without its '\n'; nothing on end of file or when
// no whole line came within `timeoutMs`.
std::optional<std::string> ReadLine(ChildProcess &child, int timeoutMs);
// Lines until end of file (the child closed stdout, usually by exiting) or
// until `timeoutMs` has passed.
std::vector<std::string> ReadLinesUntilEof(ChildProcess &child, int timeoutMs);

void SendSignal(ChildProcess &child, int signalNumber);

// Waits for the child to end. Returns its exit status (0-255), or -N when
// signal N ended it, or -1000 when it still ran after `timeoutMs`.
int WaitExit(ChildProcess &child, int timeoutMs);
inline constexpr int kStillRunning = -1000;

// Milliseconds since Spawn started the child.
int64_t ElapsedMs(const ChildProcess &child);

// Everything the child wrote to stderr so far (nothing unless captured).
std::string ReadStderr(const ChildProcess &child);

// SIGKILL if still running, reap, close, remove the stderr file.
void Kill(ChildProcess &child);

// A fresh directory under $TMPDIR (or /tmp) for a test's files; removed by
// RemoveTree.
std::string MakeTempDir(const std::string &prefix);
void RemoveTree(const std::string &path);

} // namespace e2e
