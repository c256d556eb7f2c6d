/*
 * Tests a client's channel and status arguments and the format held in the audio area. A failed
 * test prints one line starting with the name of the call and returns false.
 */
#include "call_checks.h"

#include "client_message.h"
#include "kmx.h"

#include <string>

bool CheckChannel(const char *call, int32_t channel)
{
    if (channel >= 0 && channel < kChannelCount)
        return true;
    ClientLine("%s: channel %d is not 0 to %d", call, channel, kChannelCount - 1);
    return false;
}

bool CheckStatus(const char *call, int32_t status)
{
    if (status >= KMX_STATUS_IDLE && status <= KMX_STATUS_STOPPING)
        return true;
    ClientLine("%s: status %d is not %d (Idle), %d (Paused), %d (Playing) or %d (Stopping)", call, status,
               KMX_STATUS_IDLE, KMX_STATUS_PAUSED, KMX_STATUS_PLAYING, KMX_STATUS_STOPPING);
    return false;
}

bool ReadAreaFormat(const char *call, AudioArea &area, AreaFormat &format)
{
    // Both tests below judge this one load. The caller's format is filled in even when the result
    // is false.
    const AreaFormatWords found = LoadAreaFormat(area.header);
    format.sampleRate = found.sampleRate;
    format.nChannels = found.nChannels;
    if (IsWritableAreaFormat(format))
        return true;
    const std::string bad = DescribeBadAreaFormat(format);
    // An empty description means nothing to object to, so the format is accepted.
    if (bad.empty())
        return true;
    ClientLine("%s: %s", call, bad.c_str());
    return false;
}
