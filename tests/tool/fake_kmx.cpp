/*
 * Implements the KMX_* functions against one global FakeKmx, so code linked with it runs without a
 * service. A call first logs itself, then returns its scripted result, and the status and write
 * calls also update the stored state. Tests reset the state, script it through Fake(), run the
 * code and read CallLog(). Nothing here locks, so calls must come from one thread at a time.
 */
#include "fake_kmx.h"

#include "kmx.h"

#include <cstdio>

namespace {

FakeKmx gFake;

// Formats that use fewer than five numbers are fine: snprintf ignores surplus arguments.
void Log(const char *format, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0)
{
    char text[96];
    snprintf(text, sizeof text, format, a, b, c, d, e);
    gFake.calls.emplace_back(text);
}

bool ValidChannel(int32_t channel) { return channel >= 0 && channel < 4; }

} // namespace

FakeKmx &Fake() { return gFake; }

void ResetFake() { gFake = FakeKmx{}; }

std::string CallLog()
{
    std::string joined;
    for (const std::string &call : gFake.calls) {
        if (!joined.empty())
            joined += ' ';
        joined += call;
    }
    return joined;
}

extern "C" {

int32_t KMX_Init(void)
{
    Log("Init");
    // Counts down, so with initFailures at 3 the fourth call is the first to return initResult.
    if (gFake.initFailures > 0) {
        --gFake.initFailures;
        return -1;
    }
    return gFake.initResult;
}

int32_t KMX_Uninit(void)
{
    Log("Uninit");
    return gFake.uninitResult;
}

int32_t KMX_WritePCM(int32_t channel, int32_t nChannels, int32_t formatCode, int32_t sampleRate, const void *data,
                     int32_t size)
{
    Log("W(%d,%d,%d,%d,%d)", channel, nChannels, formatCode, sampleRate, size);
    int index = static_cast<int>(gFake.blocks.size());
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The block is kept before any failure is decided, so a refused write also appears in blocks.
    gFake.blocks.emplace_back(bytes, bytes + size);
    if (index == gFake.failWriteAt)
        return -1;
    // Not reached for a write that fails.
    if (index == gFake.externalStatusAfterWrite && ValidChannel(channel))
        gFake.status[channel] = gFake.externalStatus;
    return 0;
}

int32_t KMX_GetStatus(int32_t channel)
{
    Log("Get(%d)", channel);
    if (gFake.getStatusResult != 0)
        return gFake.getStatusResult;
    return ValidChannel(channel) ? gFake.status[channel] : -1;
}

int32_t KMX_SetStatus(int32_t channel, int32_t status)
{
    Log("Set(%d,%d)", channel, status);
    if (gFake.setStatusResult == 0 && ValidChannel(channel))
        gFake.status[channel] = status;
    return gFake.setStatusResult;
}

int32_t KMX_WaitStatus(int32_t channel, int32_t status)
{
    Log("Wait(%d,%d)", channel, status);
    // A wait that gives up leaves the status as it was.
    if (gFake.waitResult == 0 && ValidChannel(channel))
        gFake.status[channel] = status;
    return gFake.waitResult;
}

int32_t KMX_SetVolume(int32_t volume)
{
    Log("Vol(%d)", volume);
    return gFake.volumeResult;
}

} // extern "C"
