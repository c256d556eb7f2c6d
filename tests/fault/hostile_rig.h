// What the tests of hostile peers share: the service's CPU time, its lines
// read until one matches, and an ordered stop that is timed.
#pragma once

#include "process_rig.h"

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace fault {

// User plus system CPU time of a process so far, in milliseconds; of one of
// its threads when `thread` is given (the main thread's id is the pid).
int64_t CpuMs(pid_t pid, pid_t thread = 0);

// Reads the service's lines until one contains `text` (true) or `timeoutMs`
// passes; every line read is appended to `seen`.
bool ReadUntilLine(e2e::ServiceUnderTest &service, const std::string &text, int timeoutMs,
                   std::vector<std::string> &seen);

bool Contains(const std::vector<std::string> &lines, const std::string &text);

// Another user of this machine: nobody.
inline constexpr uid_t kOtherUser = 65534;

// Runs `body` in a child process as `uid`; true when it returned 0, false
// also when this machine cannot switch users (not root, or no such id in
// this user namespace).
bool AsUser(uid_t uid, const std::function<int()> &body);

using e2e::StopResult;

// SIGTERM, then the service's lines until it exits.
inline StopResult StopTimed(e2e::ServiceUnderTest &service) { return e2e::StopService(service, SIGTERM); }

} // namespace fault
