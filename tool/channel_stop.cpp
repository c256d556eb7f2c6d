/*
 * Runs a channel's closing status calls in order and keeps each result, so that a failure is
 * reported without skipping the later calls, unless GiveUp applies.
 */
#include "channel_stop.h"

#include "kmx.h"

bool PlayOutChannel(int channel, WhenStopRefused whenRefused)
{
    const bool stopStored = KMX_SetStatus(channel, KMX_STATUS_STOPPING) == 0;
    if (!stopStored && whenRefused == WhenStopRefused::GiveUp)
        return false;
    const bool drained = KMX_WaitStatus(channel, KMX_STATUS_IDLE) == 0;
    const bool idleStored = KMX_SetStatus(channel, KMX_STATUS_IDLE) == 0;
    return stopStored && drained && idleStored;
}
