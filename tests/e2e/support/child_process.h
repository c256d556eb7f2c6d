// A program under test, started as a child process: its stdout is read line
// by line with time limits, its stderr goes to a file read at the end.
// A ChildProcess kills (SIGKILL) and reaps a child that still runs when it is
// destroyed, so a failing test leaves no process behind.
#pragma once

#include <sys/types.h>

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

    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();
};

// Starts `path` with `args` (argv[1..]) and the test's environment, where
// each "NAME=VALUE" of `env` is added or replaces that NAME, and each "NAME="
// ... is set empty ("NAME" alone removes it). False when it could not start.
bool Spawn(ChildProcess &child, const std::string &path, const std::vector<std::string> &args,
           const std::vector<std::string> &env);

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

// Everything the child wrote to stderr so far.
std::string ReadStderr(const ChildProcess &child);

// SIGKILL if still running, reap, close, remove the stderr file.
void Kill(ChildProcess &child);

// A fresh directory under $TMPDIR (or /tmp) for a test's files; removed by
// RemoveTree.
std::string MakeTempDir(const std::string &prefix);
void RemoveTree(const std::string &path);

} // namespace e2e
