#include "channel_claim.h"

#include "channel_protocol.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kWatchStepMs = 20;

bool IsLiveProcess(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

const char *StatusWord(uint8_t status)
{
    switch (status) {
    case Paused: return "Paused";
    case Playing: return "Playing";
    case Stopping: return "Stopping";
    default: return nullptr;
    }
}

// True when a write shows within `watchMs`: samples waiting, or the write
// total moving.
bool WriteComes(ChannelRecord &record, int watchMs)
{
    const uint32_t startTotal = LoadWriteTotal(record);
    const int64_t endMs = MonotonicNowMs() + watchMs;
    for (;;) {
        if (LoadSampleCount(record) != 0 || LoadWriteTotal(record) != startTotal)
            return true;
        if (MonotonicNowMs() >= endMs)
            return false;
        timespec step{0, kWatchStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
}

} // namespace

ChannelClaim FindChannelWriter(AudioArea &area, int channel, int watchMs)
{
    ChannelRecord &record = area.channel[channel];
    ChannelClaim claim{};
    claim.status = LoadStatus(record);
    if (StatusWord(claim.status) == nullptr)
        return claim; // Idle, or a value no stream stores: nobody claims it
    claim.pid = LoadPid(record);
    claim.writerAlive = claim.pid != getpid() && IsLiveProcess(claim.pid);
    claim.inUse = claim.writerAlive && WriteComes(record, watchMs);
    claim.leftOver = !claim.inUse && claim.pid != getpid();
    return claim;
}

void DescribeLeftOver(const ChannelClaim &claim, int watchMs, char *text, size_t capacity)
{
    const char *status = StatusWord(claim.status);
    if (claim.writerAlive)
        snprintf(text, capacity, "%s, process %d alive but nothing waiting and no write for %d ms", status,
                 static_cast<int>(claim.pid), watchMs);
    else if (claim.pid <= 0)
        snprintf(text, capacity, "%s, no writer recorded", status);
    else
        snprintf(text, capacity, "%s, its writer (process %d) gone", status, static_cast<int>(claim.pid));
}
