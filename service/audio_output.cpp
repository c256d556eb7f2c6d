// The service's whole use of MI_AO: device 0, channel 0.
#include "audio_output.h"

#include "channel_protocol.h"
#include "mi_ao.h"
#include "service_output.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kDevice = 0;
constexpr int32_t kChannel = 0;
constexpr int32_t kInitialVolumeDb = -10;
constexpr int32_t kLargestChunkBytes = 2048;
constexpr int32_t kWaitForRoom = -1;

// The attributes built from the area's header: the header is taken at its
// word, a sample rate or channel count of 0 included; the device judges them.
AoPubAttr BuildPubAttr(const AreaFormatWords &format)
{
    AoPubAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.sampleRate = format.sampleRate;
    attr.soundMode = format.nChannels == 1 ? 0u : 1u;
    attr.frameCount = 4;
    attr.samplesPerFrame = kFrameSamples;
    attr.channelCount = format.nChannels;
    return attr;
}

// Start-up goes on after a refused call, as it always has: the device may
// still play (a refused volume read), and frames sent to a device that is
// not open fail with their own warning line.
void SayIfRefused(const char *call, int32_t result)
{
    if (result != 0)
        ServiceLine("vemo InitAO: %s failed, error is 0x%x; going on", call, static_cast<unsigned>(result));
}

} // namespace

void InitAO(AudioOutput &output, const AudioAreaHeader &header)
{
    ServiceLine("InitAO");
    SayIfRefused("MI_AO_InitDev", MI_AO_InitDev(nullptr));
    // One load of each field: the device's attributes and the output's pace agree.
    const AreaFormatWords format = LoadAreaFormat(header);
    AoPubAttr attr = BuildPubAttr(format);
    SayIfRefused("MI_AO_SetPubAttr", MI_AO_SetPubAttr(kDevice, &attr));
    AoPubAttr readBack;
    std::memset(&readBack, 0, sizeof readBack);
    SayIfRefused("MI_AO_GetPubAttr", MI_AO_GetPubAttr(kDevice, &readBack));
    SayIfRefused("MI_AO_Enable", MI_AO_Enable(kDevice));
    SayIfRefused("MI_AO_EnableChn", MI_AO_EnableChn(kDevice, kChannel));
    SayIfRefused("MI_AO_SetVolume", MI_AO_SetVolume(kDevice, 0, kInitialVolumeDb, 0));
    int32_t volume = 0;
    SayIfRefused("MI_AO_GetVolume", MI_AO_GetVolume(kDevice, 0, &volume));
    output.enabled = true;
    output.samplesPerSecond = format.sampleRate * (format.nChannels == 0 ? 1u : format.nChannels);
    output.playedOutNs = 0;
}

int64_t QueuedAONs(const AudioOutput &output, int64_t nowNs)
{
    return output.playedOutNs > nowNs ? output.playedOutNs - nowNs : 0;
}

void EnableAO(AudioOutput &output)
{
    if (output.enabled)
        return;
    MI_AO_Enable(kDevice);
    MI_AO_EnableChn(kDevice, kChannel);
    output.enabled = true;
}

void SendAO(AudioOutput &output, const void *data, int32_t length)
{
    const int32_t bytes = length;
    AoFrame frame;
    std::memset(&frame, 0, sizeof frame);
    const auto *cursor = static_cast<const unsigned char *>(data);
    while (length > 0) {
        int32_t chunk = length < kLargestChunkBytes ? length : kLargestChunkBytes;
        frame.data = cursor;
        frame.length = static_cast<uint32_t>(chunk);
        cursor += chunk;
        length -= chunk;
        int32_t result = MI_AO_SendFrame(kDevice, kChannel, &frame, kWaitForRoom);
        while (static_cast<uint32_t>(result) == MI_AO_ERR_BUSY)
            result = MI_AO_SendFrame(kDevice, kChannel, &frame, kWaitForRoom);
        if (result != 0)
            ServiceLine("[Warning]: MI_AO_SendFrame fail, error is 0x%x: ", static_cast<unsigned>(result));
    }
    if (output.samplesPerSecond == 0 || bytes <= 0)
        return;
    const int64_t now = MonotonicNowNs();
    if (output.playedOutNs < now)
        output.playedOutNs = now; // it had run dry: this frame starts now
    output.playedOutNs += int64_t{bytes / 2} * 1000000000 / output.samplesPerSecond;
}

void DisableAO(AudioOutput &output)
{
    if (!output.enabled)
        return;
    MI_AO_DisableChn(kDevice, kChannel);
    MI_AO_Disable(kDevice);
    output.enabled = false;
    output.playedOutNs = 0;
}

void UninitAO(AudioOutput &)
{
    ServiceLine("UninitAO");
    MI_AO_DisableChn(kDevice, kChannel);
    MI_AO_Disable(kDevice);
    MI_AO_DeInitDev();
}
