/*
 * Builds the service's command line and environment from the options, starts it through Spawn and
 * gathers its stdout in `service.lines`. Each function here that reads from the child also appends
 * what it got to that list, so Shown can give the whole conversation when a test fails. A line is
 * consumed once read: a later wait sees only what comes after it, so waits must follow the order
 * in which the service prints.
 */
#include "service_under_test.h"

#include <chrono>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An option left at its default adds no entry, so the child keeps what the test's own environment
// holds for that name.
std::vector<std::string> Environment(const ServiceOptions &options)
{
    std::vector<std::string> env;
    if (!options.sink.empty())
        env.push_back("MI_AO_SINK=" + options.sink);
    if (!options.played.empty())
        env.push_back("MI_AO_PLAYED=" + options.played);
    if (options.speed > 0)
        env.push_back("MI_AO_SPEED=" + std::to_string(options.speed));
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
}

// Reads lines into service.lines until one is `wanted` (true), the service
// closes its stdout or `timeoutMs` passes.
template <class Wanted>
bool ReadUntil(ServiceUnderTest &service, const Wanted &wanted, int timeoutMs)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        // `timeoutMs` bounds the whole search, not each line: with 10000 allowed and 9400 gone,
        // the next read gets 600. A chatty service thus can't stretch the wait.
        const int64_t left = timeoutMs - MsSince(start);
        if (left <= 0)
            return false;
        std::optional<std::string> line = ReadLine(service, static_cast<int>(left));
        if (!line.has_value())
            return false;
        service.lines.push_back(*line);
        if (wanted(*line))
            return true;
    }
}

} // namespace

bool StartService(ServiceUnderTest &service, const ServiceOptions &options)
{
    service.lines.clear();
    if (options.launcher.empty())
        return Spawn(service, KMX_SERVICE_PATH, options.args, Environment(options), options.descriptors);
    // The launcher becomes the program and the service's path one of its arguments: {"setpriv",
    // "X"} with args {"Y"} runs setpriv with X, the service path, Y.
    std::vector<std::string> args(options.launcher.begin() + 1, options.launcher.end());
    args.push_back(KMX_SERVICE_PATH);
    args.insert(args.end(), options.args.begin(), options.args.end());
    return Spawn(service, options.launcher.front(), args, Environment(options), options.descriptors);
}

std::vector<std::string> ReadLines(ServiceUnderTest &service, size_t count, int timeoutMs)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        // A missing line still takes its place, so the result has `count` entries and a comparison
        // shows which one is absent.
        lines.push_back(ReadLine(service, timeoutMs).value_or("<none>"));
        service.lines.push_back(lines.back());
    }
    return lines;
}

bool ReadUntilLine(ServiceUnderTest &service, const std::string &text, int timeoutMs)
{
    return ReadUntil(service, [&](const std::string &line) { return line.find(text) != std::string::npos; },
                     timeoutMs);
}

bool WaitReady(ServiceUnderTest &service, int timeoutMs)
{
    return ReadUntil(service, [](const std::string &line) { return line == kReadyLine; }, timeoutMs);
}

std::string Shown(const ServiceUnderTest &service)
{
    std::string shown;
    for (const std::string &line : service.lines)
        shown += line + "\n";
    return shown;
}

StopResult StopService(ServiceUnderTest &service, int signalNumber, int timeoutMs)
{
    const Clock::time_point sent = Clock::now();
    SendSignal(service, signalNumber);
    StopResult result{};
    // Stdout is drained before the wait for the exit, since a child blocked on a full pipe could
    // not end. Each of the two steps gets the full `timeoutMs`.
    result.lines = ReadLinesUntilEof(service, timeoutMs);
    service.lines.insert(service.lines.end(), result.lines.begin(), result.lines.end());
    result.status = WaitExit(service, timeoutMs);
    result.ms = MsSince(sent);
    return result;
}

int WaitServiceExit(ServiceUnderTest &service, int timeoutMs)
{
    const std::vector<std::string> lines = ReadLinesUntilEof(service, timeoutMs);
    service.lines.insert(service.lines.end(), lines.begin(), lines.end());
    return WaitExit(service, timeoutMs);
}

} // namespace e2e
