// SIGINT and SIGTERM during playwav: the stream ends after its current block.
// The handler runs while the stream may be waiting in KMX_WritePCM on a
// paused channel, which only a status change releases.
#pragma once

#include "audio_area.h"

#include <signal.h>

struct SavedHandlers {
    struct sigaction interrupt;
    struct sigaction terminate;
};

// Forgets the last signal and catches both; RestoreHandlers puts back what
// was there and forgets the channel.
SavedHandlers CatchInterrupts();
void RestoreHandlers(const SavedHandlers &saved);

// From now on a signal also asks the service to play out `channel` of
// `area`; one that arrived before is acted on at once.
void StopChannelOnInterrupt(AudioArea *area, int channel);

// True once SIGINT or SIGTERM arrived.
bool Interrupted();
