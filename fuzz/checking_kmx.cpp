/*
 * Each KMX_ call appends one entry to a single process-wide recording and reports success at once;
 * only KMX_GetStatus answers from the recorded state. Entries, bytes and the write count pile up
 * until ResetRecording clears them, so it has to run before each new run that is to be judged
 * alone. Nothing here locks, so calls must come from one thread at a time.
 */
#include "checking_kmx.h"

#include "kmx.h"

#include <cstdlib>

KmxRecording &Recording()
{
    static KmxRecording recording;
    return recording;
}

void ResetRecording(int32_t stopAfterWrites)
{
    KmxRecording &recording = Recording();
    recording.calls.clear();
    recording.written.clear();
    recording.stopAfterWrites = stopAfterWrites;
    recording.writes = 0;
}

namespace {

void Record(char name, int32_t channel = 0, int32_t value = 0, int32_t nChannels = 0, int32_t formatCode = 0,
            int32_t sampleRate = 0)
{
    Recording().calls.push_back({name, channel, value, nChannels, formatCode, sampleRate});
}

} // namespace

extern "C" {

int32_t KMX_Init(void)
{
    Record('I');
    return 0;
}

int32_t KMX_Uninit(void)
{
    Record('U');
    return 0;
}

int32_t KMX_WritePCM(int32_t channel, int32_t nChannels, int32_t formatCode, int32_t sampleRate, const void *data,
                     int32_t size)
{
    Record('W', channel, size, nChannels, formatCode, sampleRate);
    // The block must be readable in full: ASan reports a short buffer here.
    if (size > 0) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        Recording().written.insert(Recording().written.end(), bytes, bytes + size);
    }
    // Empty blocks count too, so a write of size 0 still brings the stop nearer.
    ++Recording().writes;
    return 0;
}

int32_t KMX_GetStatus(int32_t channel)
{
    Record('G', channel);
    const KmxRecording &recording = Recording();
    // With stopAfterWrites at 2, the answer turns to 3 once the second write is counted; with 0 it
    // is 3 from the start.
    if (recording.stopAfterWrites >= 0 && recording.writes >= recording.stopAfterWrites)
        return 3;
    return 2;
}

int32_t KMX_SetStatus(int32_t channel, int32_t status)
{
    Record('S', channel, status);
    return 0;
}

int32_t KMX_WaitStatus(int32_t channel, int32_t status)
{
    Record('A', channel, status);
    return 0;
}

int32_t KMX_SetVolume(int32_t volume)
{
    Record('V', 0, volume);
    return 0;
}

} // extern "C"
