// Whether a channel is free for playwav's stream: the claim rule of the tool.
// libKMX itself lets any number of writers into a channel; two streams in one
// channel garble each other, so playwav keeps off a stream under way.
#pragma once

#include "audio_area.h"

#include <sys/types.h>

#include <cstdint>

// How long a channel with a live writer and nothing waiting is watched for a
// write before it is taken: a writer paced by playback writes more often.
inline constexpr int kClaimWatchMs = 1000;

struct ChannelClaim {
    bool inUse;      // another stream is under way: refuse the channel
    bool leftOver;   // the channel reads Paused, Playing or Stopping, but no stream is under way
    uint8_t status;  // as read
    pid_t pid;       // the writer recorded in the channel
    bool writerAlive;
};

// In use: the status reads Paused, Playing or Stopping, the recorded pid names
// a live process other than this one, and samples wait in the channel or a
// write comes within `watchMs` (the write total or the waiting count moves).
// Anything else is free: an Idle channel, a status left behind by a writer
// that has gone, or by one that is alive but writes nothing (a pid that the
// system gave to another process since, or an application that left its
// channel Playing). Reads the record only, each field once per decision, and
// takes no lock.
ChannelClaim FindChannelWriter(AudioArea &area, int channel, int watchMs = kClaimWatchMs);

// "Playing, process 1234 alive, nothing waiting and no write for 1 s": what
// was found in a left-over channel, for playwav's line before it takes it.
void DescribeLeftOver(const ChannelClaim &claim, int watchMs, char *text, size_t capacity);
