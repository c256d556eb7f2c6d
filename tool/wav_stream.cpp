#include "wav_stream.h"

#include "playback_interrupt.h"
#include "wav_format.h"

#include "kmx.h"

#include <algorithm>
#include <cstring>

namespace {

// The length of the next block when `left` bytes of data are still to be
// written: a whole block, or what is left, of whole float samples.
size_t BlockLength(const Playback &playback, uint64_t left)
{
    size_t length = static_cast<size_t>(std::min<uint64_t>(left, kBlockBytes));
    if (playback.floatBytes != 0)
        length -= length % playback.floatBytes;
    return length;
}

} // namespace

StreamEnd StreamData(Playback *playback, PlaybackProgress *progress)
{
    uint64_t sent = 0;
    size_t at = 0;      // the next block's first byte in the buffer
    size_t held = 0;    // bytes read and not yet written, from `at` on
    bool ended = false; // a read gave fewer bytes than it needed: the input's end, or a failure
    for (;;) {
        const size_t block = BlockLength(*playback, held + playback->remaining);
        if (block == 0)
            break;
        if (held < block && !ended) {
            // Only a pipe leaves part of a block behind: it goes to the front,
            // and the read completes it and takes what else has come.
            std::memmove(playback->buffer, playback->buffer + at, held);
            at = 0;
            const size_t least = block - held;
            const size_t most = static_cast<size_t>(
                std::min<uint64_t>(sizeof playback->buffer - held, playback->remaining));
            const size_t got = ReadWavInputAtLeast(&playback->input, playback->buffer + held, least, most);
            playback->remaining -= got;
            held += got;
            ended = got < least;
        }
        if (held == 0)
            return playback->input.error != 0 ? StreamEnd::ReadFailed : StreamEnd::Done;
        uint8_t *bytes = playback->buffer + at;
        const size_t got = std::min(held, block);
        at += got;
        held -= got;
        sent += got;
        size_t length = got;
        if (playback->floatBytes != 0)
            length = ConvertFloatBlock(bytes, got, playback->floatBytes);
        if (length == 0)
            break;
        if (KMX_WritePCM(playback->channel, playback->nChannels, playback->code, playback->sampleRate, bytes,
                         static_cast<int32_t>(length)) != 0)
            return StreamEnd::WriteFailed;
        ++playback->blocksTaken;
        int status = KMX_GetStatus(playback->channel);
        UpdateProgress(progress, sent, status);
        if (status == KMX_STATUS_STOPPING || status == KMX_STATUS_IDLE || Interrupted())
            break;
    }
    return StreamEnd::Done;
}
