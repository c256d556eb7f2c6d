// The C API: each entry point checks its arguments, takes the area
// (client_state.h) and does its work through the stream, the protocol or the
// audio output's library.
#include "kmx.h"

#include "area_mapping.h"
#include "audio_output_loader.h"
#include "call_checks.h"
#include "channel_protocol.h"
#include "channel_writer.h"
#include "client_message.h"
#include "client_state.h"
#include "client_stream.h"
#include "volume.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

namespace {

// Input is converted in pieces of this many bytes at most, so that a large
// block never needs a large buffer.
constexpr size_t kConvertPieceBytes = 6144;

} // namespace

extern "C" {

int32_t KMX_Init(void) { return AcquireArea("KMX_Init", true) != nullptr ? 0 : -1; }

// Takes the channel locks one at a time and lets each go before state.lock, so the two kinds are
// never held together here. state.reported is left as it is: a trouble already said is not said
// again merely because of an Uninit.
int32_t KMX_Uninit(void)
{
    ClientState &state = ClientProcessState();
    for (ClientChannel &client : state.channels) {
        std::lock_guard guard(client.lock);
        ResetPcmConverter(client.converter);
        client.watch = MixerWatch{};
    }
    std::lock_guard guard(state.lock);
    // Cleared before the unmapping, so that the lock-free path in AcquireArea does not find the
    // old address afterwards.
    state.usable.store(nullptr, std::memory_order_release);
    UnmapAudioArea(state.area);
    state.area = nullptr;
    return 0;
}

int32_t KMX_WritePCM(int32_t channel, int32_t nChannels, int32_t formatCode, int32_t sampleRate, const void *data,
                     int32_t size)
{
    const char *call = "KMX_WritePCM";
    if (!CheckChannel(call, channel))
        return -1;
    const PcmFormat input{formatCode, nChannels, sampleRate};
    if (!IsWritableFormat(input)) {
        ClientLine("%s: %s", call, DescribeBadFormat(input).c_str());
        return -1;
    }
    if (data == nullptr || size < 0) {
        ClientLine("%s: no data (address %p, %d bytes)", call, data, size);
        return -1;
    }
    // Comes after the argument checks but before the area is looked at: an empty block with a bad
    // format still fails, while a valid one succeeds even without a service and leaves the stream
    // as it was.
    if (size == 0)
        return 0;
    AudioArea *area = AcquireArea(call);
    AreaFormat output{};
    if (area == nullptr || !ReadAreaFormat(call, *area, output))
        return -1;

    ClientChannel &client = ClientProcessState().channels[channel];
    // Held until the call returns, also while it waits for room, since the converter and the mixer
    // watch belong to one writer at a time.
    std::lock_guard guard(client.lock);
    if (!ConverterMatches(client.converter, input, output)) {
        // Another format is another stream: the old one's tail goes first.
        FlushStream(call, *area, channel, client);
        // FlushStream has reset an active converter whether or not its tail went in, so the new
        // stream does not start on top of the old one's state.
        if (StartPcmConverter(client.converter, input, output) != 0) {
            ClientLine("%s: channel %d: %s", call, channel, client.converter.error.c_str());
            ResetPcmConverter(client.converter);
            return -1;
        }
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    // 15000 bytes go as pieces of 6144, 6144 and 2712. A piece may end inside a frame: with 5
    // channels of 16 bits a frame is 10 bytes, so 6144 bytes are 614 frames and 4 bytes over,
    // which the converter keeps for the next piece. Each piece is appended before the next is
    // converted; on a failure the earlier ones stay in the channel.
    for (size_t at = 0; at < static_cast<size_t>(size);) {
        const size_t piece = std::min(kConvertPieceBytes, static_cast<size_t>(size) - at);
        if (ConvertPcm(client.converter, {bytes + at, piece}) != 0) {
            ClientLine("%s: channel %d: %s", call, channel, client.converter.error.c_str());
            return -1;
        }
        if (AppendConverted(*area, channel, client) != 0)
            return -1;
        at += piece;
    }
    return 0;
}

int32_t KMX_GetStatus(int32_t channel)
{
    const char *call = "KMX_GetStatus";
    if (!CheckChannel(call, channel))
        return -1;
    AudioArea *area = AcquireArea(call);
    if (area == nullptr)
        return -1;
    // The byte is unsigned, so a stored 255 comes back as 255 and cannot be mistaken for the -1 of
    // a failure.
    return LoadStatus(area->channel[channel]);
}

int32_t KMX_SetStatus(int32_t channel, int32_t status)
{
    const char *call = "KMX_SetStatus";
    if (!CheckChannel(call, channel) || !CheckStatus(call, status))
        return -1;
    AudioArea *area = AcquireArea(call);
    if (area == nullptr)
        return -1;
    int32_t result = 0;
    // PAUSED and PLAYING leave the converter alone, so a stream goes on after a pause with its
    // resampler state intact.
    if (status == KMX_STATUS_STOPPING || status == KMX_STATUS_IDLE) {
        ClientChannel &client = ClientProcessState().channels[channel];
        // A write of another thread of this process that waits for room
        // holds the channel; the stop must not wait behind it.
        std::unique_lock guard(client.lock, std::try_to_lock);
        // Without the lock the converter is left to the thread that is writing, and only the
        // status is stored.
        if (guard.owns_lock()) {
            if (status == KMX_STATUS_STOPPING)
                result = FlushStream(call, *area, channel, client);
            else
                ResetPcmConverter(client.converter);
        }
    }
    // Stored after the flush, so that the tail is already in the channel when the mixer sees
    // STOPPING and plays it out. A failed flush does not hold the status back; it only makes the
    // result -1.
    StoreChannelStatus(*area, channel, static_cast<uint8_t>(status));
    return result;
}

int32_t KMX_WaitStatus(int32_t channel, int32_t status)
{
    const char *call = "KMX_WaitStatus";
    if (!CheckChannel(call, channel) || !CheckStatus(call, status))
        return -1;
    AudioArea *area = AcquireArea(call);
    if (area == nullptr)
        return -1;
    const WaitLimits limits{};
    // No client lock is held during the wait, so other threads can still write to the channel or
    // change its status.
    return WaitChannelStatus(*area, channel, static_cast<uint8_t>(status), limits);
}

// Works on the audio output alone and needs no mapped area. A volume of 150, for example, is
// clamped to 100 with a warning and set as 0 dB.
int32_t KMX_SetVolume(int32_t volume)
{
    const int32_t clamped = ClampVolume(volume);
    if (clamped != volume)
        ClientLine("KMX_SetVolume: [Warning]: volume %d is outside %d to %d; using %d", volume, kMinVolume,
                   kMaxVolume, clamped);
    const int32_t gainDb = VolumeToDb(clamped);
    const SetVolumeCall setVolume = LoadSetVolume();
    if (setVolume == nullptr)
        return -1;
    const int32_t result = setVolume(0, 0, gainDb, 0);
    if (result != 0) {
        ClientLine("KMX_SetVolume: MI_AO_SetVolume(0, 0, %d dB, 0) failed: 0x%X", gainDb,
                   static_cast<unsigned>(result));
        return -1;
    }
    return 0;
}

} // extern "C"
