// KMXService as every e2e, fault and soak test runs it: started with the
// host MI_AO stand-in's environment, its stdout lines collected as they are
// read, ready once its mixer runs, and stopped by a signal with its exit
// status and last lines. Tests that start it in an odd way (other
// arguments, a launcher such as setpriv, closed or stuck descriptors, an
// environment without a sink) say so in its options.
#pragma once

#include "child_process.h"

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// How long a test waits for a line, an exit or a state of the area.
inline constexpr int kTimeoutMs = 10000;
// The line after which the mixer runs.
inline constexpr char kReadyLine[] = "vemo KMX service started...";
// What it says as it starts, when nothing goes wrong.
inline const std::vector<std::string> kStartLines = {"vemo KMXService started", "InitAO", kReadyLine};

struct ServiceOptions {
    std::string sink;    // MI_AO_SINK ("null", "wav:PATH", "alsa:PCM"); empty: the test's own
    std::string played;  // MI_AO_PLAYED, the capture of what the device played; empty: none
    int speed = 0;       // MI_AO_SPEED; 0: real time
    std::vector<std::string> env;      // further changes, as Spawn takes them ("MI_AO_SINK" alone unsets it)
    std::vector<std::string> args;     // KMXService's arguments
    std::vector<std::string> launcher; // a program and its arguments that run KMXService (setpriv ...)
    Descriptors descriptors;           // its 0, 1 and 2
};

// A ChildProcess, so that every helper of a child applies to it too.
struct ServiceUnderTest : ChildProcess {
    std::vector<std::string> lines; // its stdout, as far as the functions below have read it
};

// Starts KMXService; false when it could not be started.
bool StartService(ServiceUnderTest &service, const ServiceOptions &options);

// Reads its lines until the ready line; false when it ended or `timeoutMs`
// passed first.
bool WaitReady(ServiceUnderTest &service, int timeoutMs = kTimeoutMs);

// Reads its next `count` lines, each within `timeoutMs`; "<none>" stands for
// one that did not come.
std::vector<std::string> ReadLines(ServiceUnderTest &service, size_t count, int timeoutMs = kTimeoutMs);

// Reads its lines until one contains `text` (true), it ends or `timeoutMs`
// passes.
bool ReadUntilLine(ServiceUnderTest &service, const std::string &text, int timeoutMs = kTimeoutMs);

// Every line read so far, one "\n" after each: for failure messages.
std::string Shown(const ServiceUnderTest &service);

struct StopResult {
    int status;                     // as WaitExit returns it
    int64_t ms;                     // from the signal to the exit
    std::vector<std::string> lines; // the lines read after the signal
};

// Sends `signalNumber`, reads its lines until it exits and reaps it.
StopResult StopService(ServiceUnderTest &service, int signalNumber = SIGTERM, int timeoutMs = kTimeoutMs);

// Reads its lines until it exits by itself (a refused start, a lost area)
// and returns its exit status as WaitExit does.
int WaitServiceExit(ServiceUnderTest &service, int timeoutMs = kTimeoutMs);

} // namespace e2e
