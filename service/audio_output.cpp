// The service's whole use of MI_AO: device 0, channel 0.
#include "audio_service.h"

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
AoPubAttr BuildPubAttr(const AudioAreaHeader &header)
{
    AoPubAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.sampleRate = header.sampleRate;
    attr.soundMode = header.nChannels == 1 ? 0u : 1u;
    attr.frameCount = 4;
    attr.samplesPerFrame = kFrameSamples;
    attr.channelCount = header.nChannels;
    return attr;
}

} // namespace

void AudioService::InitAO()
{
    ServiceLine("InitAO");
    MI_AO_InitDev(nullptr);
    AoPubAttr attr = BuildPubAttr(area->header);
    MI_AO_SetPubAttr(kDevice, &attr);
    AoPubAttr readBack;
    std::memset(&readBack, 0, sizeof readBack);
    MI_AO_GetPubAttr(kDevice, &readBack);
    MI_AO_Enable(kDevice);
    MI_AO_EnableChn(kDevice, kChannel);
    MI_AO_SetVolume(kDevice, 0, kInitialVolumeDb, 0);
    int32_t volume = 0;
    MI_AO_GetVolume(kDevice, 0, &volume);
    outputEnabled = 1;
}

void AudioService::EnableAO()
{
    if (outputEnabled != 0)
        return;
    MI_AO_Enable(kDevice);
    MI_AO_EnableChn(kDevice, kChannel);
    outputEnabled = 1;
}

// Hands `length` bytes to the device in chunks of at most 2048 bytes; the
// frame record points into the caller's buffer. A busy device gets the same
// chunk again at once; any other refusal drops the chunk with a warning.
void AudioService::SendAO(const void *data, int32_t length)
{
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
}

void AudioService::DisableAO()
{
    if (outputEnabled == 0)
        return;
    MI_AO_DisableChn(kDevice, kChannel);
    MI_AO_Disable(kDevice);
    outputEnabled = 0;
}

void AudioService::UninitAO()
{
    ServiceLine("UninitAO");
    MI_AO_DisableChn(kDevice, kChannel);
    MI_AO_Disable(kDevice);
    MI_AO_DeInitDev();
}
