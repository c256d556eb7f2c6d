/*
 * Puts the state of a channel claim into one phrase, cut to the caller's buffer by snprintf.
 */
#include "channel_claim.h"

#include <cstdio>

namespace {

const char *StatusWord(uint8_t status)
{
    switch (status) {
    case Paused: return "Paused";
    case Playing: return "Playing";
    case Stopping: return "Stopping";
    default: return nullptr;
    }
}

} // namespace

void DescribeLeftOver(const ChannelClaim &claim, int watchMs, char *text, size_t capacity)
{
    const char *status = StatusWord(claim.status);
    // A living writer is settled first; only then does a pid of 0 or less mean that none was
    // recorded, and any other pid a writer that is gone.
    if (claim.writerAlive)
        snprintf(text, capacity, "%s, process %d alive but nothing waiting and no write for %d ms", status,
                 static_cast<int>(claim.pid), watchMs);
    else if (claim.pid <= 0)
        snprintf(text, capacity, "%s, no writer recorded", status);
    else
        snprintf(text, capacity, "%s, its writer (process %d) gone", status, static_cast<int>(claim.pid));
}
