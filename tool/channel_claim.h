// playwav's words for the claim rule of the protocol (FindChannelWriter in
// channel_protocol.h): what it found in a channel that it takes.
#pragma once

#include "channel_protocol.h"

#include <cstddef>

// "Playing, process 1234 alive, nothing waiting and no write for 1 s": what
// was found in a left-over channel, for playwav's line before it takes it.
void DescribeLeftOver(const ChannelClaim &claim, int watchMs, char *text, size_t capacity);
