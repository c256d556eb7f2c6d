// Processes and files for the tool's end-to-end tests: start KMXService and
// KMXTool as children, wait with a limit, read what they printed, read the
// service's WAV capture.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct Child {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
};

// Starts `argv` with NAME=VALUE pairs added to the environment; stdin is
// /dev/null, stdout and stderr go to files in `dir`, stderr to `stderrFd`
// instead when it is not -1.
Child StartChild(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir,
                 int stderrFd = -1);

// The exit status, or -1 when the child did not end within `timeoutMs` (it is
// then killed) or ended by a signal.
int WaitChild(Child *child, int timeoutMs);

// SIGKILL and reap, if still running.
void KillChild(Child *child);

bool IsRunning(const Child &child);

std::string ReadText(const std::string &path);

// Waits until the file holds `text`; false after `timeoutMs`.
bool WaitForText(const std::string &path, const std::string &text, int timeoutMs);

// The 16-bit samples of the first data chunk of a WAV file (empty when none).
std::vector<int16_t> ReadWavSamples(const std::string &path);

// A 16-bit PCM WAV file of interleaved samples.
void WriteWav16(const std::string &path, uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples);

void SleepMs(int ms);
